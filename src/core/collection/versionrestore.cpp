// The restore of a version as one step of the history: the store does the
// file work on a thread of its own, as one FileStep; the step keeps what it
// replaced (the old pictures in the trash or the kept folder, the old data
// file and save.ini in memory), so that undo and redo swap the two states,
// each as one FileStep too.

#include "core/collection/collection.h"
#include "core/collection/history.h"
#include "core/collection/offloop.h"
#include "core/collection/versions.h"
#include "core/storage/versionstore.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QDir>
#include <QPointer>

ChangeResult<VersionRestored> Collection::restoreVersion(const QString& name,
                                                         const WorkProgress& carryOn) {
    if (changing())
        return changeFailed(ChangeError::Status::Cancelled);
    History::Recording step(*m_history, QStringLiteral("恢复以前的版本"));
    // The thread holds what it uses: `carryOn` runs other handlers, which
    // may destroy the collection, and the restore then still finishes or
    // goes back on its own. The changes of the step for the pictures are
    // made there too.
    struct Work {
        VersionStore::Restored restored;
        std::vector<PictureSwap> pictures;
    };
    const QPointer<Collection> self(this);
    Work work = runOffLoop<Work>(
        [folder = m_folder, kept = m_history->keptFolder(), name,
         images = m_pictures.folder()](const WorkProgress& progress) {
            Work work{VersionStore(folder).restore(name, *kept, progress), {}};
            for (VersionStore::PictureChange& picture : work.restored.pictures) {
                const QString fileName = QFile::decodeName(picture.fileName);
                const QString path = images + u'/' + fileName;
                work.pictures.push_back({path, gbk::fromUnicode(fileName.chopped(4)), false,
                                         KeptCopy(std::move(picture.replaced)),
                                         identityOf(path, Links::NotFollowed)});
            }
            return work;
        },
        carryOn);
    VersionStore::Restored& restored = work.restored;
    if (!self)
        return changeFailed(ChangeError::Status::Cancelled);

    ChangeResult<VersionRestored> result;
    using Outcome = VersionStore::Restored::Outcome;
    switch (restored.outcome) {
    case Outcome::Damaged:
        result.status = ChangeError::Status::VersionDamaged;
        result.done.damage = restored.damage.reason();
        return result;
    case Outcome::NotKept:
        result.status = ChangeError::Status::VersionNotKept;
        result.error = restored.error;
        return result;
    case Outcome::Stopped:
        return changeFailed(ChangeError::Status::Cancelled);
    case Outcome::Failed:
        result.error = restored.error;
        result.file = restored.file;
        if (restored.file == dataFile())
            result.status = ChangeError::Status::DataFileNotSaved;
        else if (restored.file == settingsFile())
            result.status = ChangeError::Status::SettingNotSaved;
        else
            result.status = ChangeError::Status::PictureFailed;
        return result;
    case Outcome::Restored:
        break;
    }

    std::vector<QByteArray> changed;
    for (PictureSwap& change : work.pictures) {
        changed.push_back(change.name);
        step.add(std::move(change));
    }
    if (restored.settingsBefore != restored.settingsAfter) {
        step.add(
            SettingsRestore{std::move(restored.settingsBefore), std::move(restored.settingsAfter)});
        emit settingsChanged();
    }
    if (restored.dataBefore != restored.dataAfter) {
        const auto stateOf = [](std::optional<QByteArray>& bytes) {
            FileState state;
            state.kind = FileState::Kind::Bytes;
            state.exists = bytes.has_value();
            state.bytes = std::move(bytes).value_or(QByteArray());
            return state;
        };
        DataFileRestore data{stateOf(restored.dataBefore), stateOf(restored.dataAfter)};
        showInBook(m_book, data.fileAfter.bytes);
        m_history->forgetFileState();
        step.add(std::move(data));
        emit recordsChanged();
    }
    for (const QByteArray& picture : changed)
        emit pictureChanged(picture);
    return result;
}

QString restoreNotDoneMessage(const ChangeResult<VersionRestored>& result) {
    const QString tail = QStringLiteral("\r\n一切保持原样。");
    switch (result.status) {
    case ChangeError::Status::VersionDamaged:
        return QStringLiteral("这个版本已损坏（%1），不能恢复。").arg(result.done.damage);
    case ChangeError::Status::VersionNotKept:
        return QStringLiteral("无法恢复：现在的内容不能先保存为一个版本：%1。")
                   .arg(fileErrorReason(result.error)) +
               tail;
    case ChangeError::Status::DataFileNotSaved:
    case ChangeError::Status::SettingNotSaved:
    case ChangeError::Status::PictureFailed:
        return QStringLiteral("无法恢复：文件“%1”不能写入：%2。")
                   .arg(QDir::toNativeSeparators(result.file), fileErrorReason(result.error)) +
               tail;
    default:
        return {};
    }
}
