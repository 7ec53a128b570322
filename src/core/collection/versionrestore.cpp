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

namespace {

// The book as the data file's bytes give it; nothing selected.
void showInBook(RecordBook& book, const QByteArray& data) {
    std::optional<IndexedRecordFile> file = indexRecordFile(data);
    if (!file) {
        book.clear();
        return;
    }
    book.resetToFile(std::make_shared<const IndexedRecordFile>(std::move(*file)));
    book.setSelectedIndex(-1);
}

} // namespace

// The data file of a restore, before and after it; the book follows it.
// Another program's change of the data file stops undo and redo as it stops
// those of any records change. The book changes once the files have.
struct Collection::VersionData : RecordsChange {
    void changeBook(RecordBook& book, bool back) const override {
        showInBook(book, (back ? fileBefore : fileAfter).bytes);
    }
    ChangeResult plan(Collection& collection, bool back, FileStep& files) override {
        const FileState& target = back ? fileBefore : fileAfter;
        if (target.exists)
            files.replaceData(collection.dataFile(), target.bytes);
        else
            files.removeData(collection.dataFile());
        return {};
    }
    void unplan(Collection&, bool) override {}
    bool plansOffLoop() const override { return true; }
    void done(Collection& collection, bool back) override {
        changeBook(collection.m_book, back);
        // Read again when next needed: the bytes may be the book's.
        collection.m_file = {};
        emit collection.recordsChanged();
    }
};

// save.ini of a restore, before and after it.
struct Collection::VersionSettings : Change {
    std::optional<QByteArray> before, after;

    ChangeResult plan(Collection& collection, bool back, FileStep& files) override {
        errno = 0;
        if (!planFileReplacement(files, collection.settingsFile(), back ? before : after))
            return failedAt(ChangeResult::Status::SettingNotSaved, collection.settingsFile(),
                            errno ? errno : EIO);
        return {};
    }
    void done(Collection& collection, bool) override { emit collection.settingsChanged(); }
    bool plansOffLoop() const override { return true; }
};

ChangeResult Collection::restoreVersion(const QString& name,
                                        const std::function<bool(qint64, qint64)>& carryOn) {
    ChangeResult result;
    if (changing()) {
        result.status = ChangeResult::Status::Cancelled;
        return result;
    }
    Recorder step(*this, QStringLiteral("恢复以前的版本"));
    // The thread holds what it uses: `carryOn` runs other handlers, which
    // may destroy the collection, and the restore then still finishes or
    // goes back on its own.
    // The changes of the step for the pictures are made there too.
    struct Work {
        VersionStore::Restored restored;
        std::vector<std::unique_ptr<PictureSwap>> pictures;
    };
    const QPointer<Collection> self(this);
    Work work = runOffLoop<Work>(
        [folder = m_folder, kept = m_kept, name,
         images = m_pictures.folder()](const WorkProgress& progress) {
            Work work{VersionStore(folder).restore(name, *kept, progress), {}};
            for (VersionStore::PictureChange& picture : work.restored.pictures) {
                auto change = std::make_unique<PictureSwap>();
                const QString fileName = QFile::decodeName(picture.fileName);
                change->path = images + u'/' + fileName;
                change->name = gbk::fromUnicode(fileName.chopped(4));
                change->kept = std::move(picture.replaced);
                change->expected = identityOf(change->path);
                work.pictures.push_back(std::move(change));
            }
            return work;
        },
        carryOn);
    VersionStore::Restored& restored = work.restored;
    if (!self) {
        result.status = ChangeResult::Status::Cancelled;
        return result;
    }

    using Outcome = VersionStore::Restored::Outcome;
    switch (restored.outcome) {
    case Outcome::Damaged:
        result.status = ChangeResult::Status::VersionDamaged;
        result.reason = restored.damage.reason();
        return result;
    case Outcome::NotKept:
        result.status = ChangeResult::Status::VersionNotKept;
        result.error = restored.error;
        return result;
    case Outcome::Stopped:
        result.status = ChangeResult::Status::Cancelled;
        return result;
    case Outcome::Failed:
        result.error = restored.error;
        result.file = restored.file;
        if (restored.file == dataFile()) {
            result.status = ChangeResult::Status::DataFileNotSaved;
            result.dataFile = restored.file;
        } else if (restored.file == settingsFile()) {
            result.status = ChangeResult::Status::SettingNotSaved;
        } else {
            result.status = ChangeResult::Status::PictureFailed;
        }
        return result;
    case Outcome::Restored:
        break;
    }

    std::vector<QByteArray> changed;
    for (std::unique_ptr<PictureSwap>& change : work.pictures) {
        changed.push_back(change->name);
        step.add(std::move(change));
    }
    if (restored.settingsBefore != restored.settingsAfter) {
        auto settings = std::make_unique<VersionSettings>();
        settings->before = std::move(restored.settingsBefore);
        settings->after = std::move(restored.settingsAfter);
        step.add(std::move(settings));
        emit settingsChanged();
    }
    if (restored.dataBefore != restored.dataAfter) {
        auto data = std::make_unique<VersionData>();
        data->kind = RecordsChange::Kind::Import;
        const auto stateOf = [](std::optional<QByteArray>& bytes) {
            FileState state;
            state.kind = FileState::Kind::Bytes;
            state.exists = bytes.has_value();
            state.bytes = std::move(bytes).value_or(QByteArray());
            return state;
        };
        data->fileBefore = stateOf(restored.dataBefore);
        data->fileAfter = stateOf(restored.dataAfter);
        data->changeBook(m_book, false);
        m_file = {};
        step.add(std::move(data));
        emit recordsChanged();
    }
    for (const QByteArray& picture : changed)
        emit pictureChanged(picture);
    return result;
}

QString restoreNotDoneMessage(const ChangeResult& result) {
    const QString tail = QStringLiteral("\r\n一切保持原样。");
    switch (result.status) {
    case ChangeResult::Status::VersionDamaged:
        return QStringLiteral("这个版本已损坏（%1），不能恢复。").arg(result.reason);
    case ChangeResult::Status::VersionNotKept:
        return QStringLiteral("无法恢复：现在的内容不能先保存为一个版本：%1。")
                   .arg(fileErrorReason(result.error)) +
               tail;
    case ChangeResult::Status::DataFileNotSaved:
    case ChangeResult::Status::SettingNotSaved:
    case ChangeResult::Status::PictureFailed:
        return QStringLiteral("无法恢复：文件“%1”不能写入：%2。")
                   .arg(QDir::toNativeSeparators(result.file), fileErrorReason(result.error)) +
               tail;
    default:
        return {};
    }
}
