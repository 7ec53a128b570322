// The restore of a version as one step of the history: the store does the
// file work on a thread of its own; the step keeps what it replaced (the
// old pictures in the trash, the old data file and save.ini in memory), so
// that undo and redo swap the two states.

#include "core/collection/collection.h"
#include "core/collection/history.h"
#include "core/collection/versions.h"
#include "core/files/paths.h"
#include "core/storage/versionstore.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QDir>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <future>

namespace {

// Puts `bytes` in place of the file, or removes it for nothing.
bool putFile(const QString& path, const std::optional<QByteArray>& bytes, bool dataFile) {
    if (!bytes)
        return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
    return dataFile ? replaceFileContent(path, *bytes) : replaceFileAtomically(path, *bytes);
}

// The book as the data file's bytes give it; nothing selected.
void showInBook(RecordBook& book, const std::optional<QByteArray>& data) {
    std::optional<IndexedRecordFile> file = indexRecordFile(data.value_or(QByteArray()));
    if (!file) {
        book.clear();
        return;
    }
    book.resetToFile(std::make_shared<const IndexedRecordFile>(std::move(*file)));
    book.setSelectedIndex(-1);
}

} // namespace

// The data file and save.ini of a restore, before and after it. The book
// follows the data file.
struct Collection::VersionFiles : Change {
    std::optional<QByteArray> dataBefore, dataAfter;
    std::optional<QByteArray> settingsBefore, settingsAfter;

    ChangeResult apply(Collection& collection, bool back) override {
        const auto& data = back ? dataBefore : dataAfter;
        const auto& settings = back ? settingsBefore : settingsAfter;
        const auto& settingsNow = back ? settingsAfter : settingsBefore;
        const bool settingsChange = settingsBefore != settingsAfter;
        errno = 0;
        if (settingsChange && !putFile(collection.settingsFile(), settings, false)) {
            ChangeResult result;
            result.status = ChangeResult::Status::SettingNotSaved;
            result.error = errno ? errno : EIO;
            result.file = collection.settingsFile();
            return result;
        }
        errno = 0;
        if (dataBefore != dataAfter && !putFile(collection.dataFile(), data, true)) {
            const ChangeResult result = collection.notSaved(errno);
            if (settingsChange)
                putFile(collection.settingsFile(), settingsNow, false);
            return result;
        }
        showInBook(collection.m_book, data);
        collection.m_file = {};
        emit collection.recordsChanged();
        return {};
    }
};

ChangeResult Collection::restoreVersion(const QString& name,
                                        const std::function<bool(qint64, qint64)>& carryOn) {
    ChangeResult result;
    if (changing()) {
        result.status = ChangeResult::Status::Cancelled;
        return result;
    }
    Recorder step(*this, QStringLiteral("恢复以前的版本"));
    struct Shared {
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};
        std::atomic<bool> stop{false};
    };
    const auto shared = std::make_shared<Shared>();
    std::future<VersionStore::Restored> work =
        std::async(std::launch::async, [folder = m_folder, name, shared] {
            VersionStore store(folder);
            return store.restore(name, [shared](qint64 done, qint64 total) {
                shared->done = done;
                shared->total = total;
                return !shared->stop;
            });
        });
    // `carryOn` runs other handlers, which may destroy the collection: the
    // restore then still finishes or rolls back on its own.
    const QPointer<Collection> self(this);
    while (work.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (!shared->stop && carryOn && !carryOn(shared->done, shared->total))
            shared->stop = true;
    VersionStore::Restored restored = work.get();
    if (!self) {
        result.status = ChangeResult::Status::Cancelled;
        return result;
    }

    using Outcome = VersionStore::Restored::Outcome;
    result.dataFileRestored = restored.rolledBack;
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
        if (!restored.rolledBack) {
            // The book follows the data file as it stands.
            const QString file = dataFile();
            showInBook(m_book, paths::isFile(file) ? std::optional(paths::readWholeFile(file))
                                                   : std::nullopt);
            m_file = {};
            emit recordsChanged();
        }
        return result;
    case Outcome::Restored:
        break;
    }

    std::vector<QByteArray> changed;
    for (VersionStore::PictureChange& picture : restored.pictures) {
        auto change = std::make_unique<PictureSwap>();
        const QString fileName = QFile::decodeName(picture.fileName);
        change->path = m_pictures.folder() + u'/' + fileName;
        change->name = gbk::fromUnicode(fileName.chopped(4));
        change->kept = std::move(picture.replaced);
        change->expected = identityOf(change->path);
        changed.push_back(change->name);
        step.add(std::move(change));
    }
    auto files = std::make_unique<VersionFiles>();
    files->dataBefore = std::move(restored.dataBefore);
    files->dataAfter = std::move(restored.dataAfter);
    files->settingsBefore = std::move(restored.settingsBefore);
    files->settingsAfter = std::move(restored.settingsAfter);
    showInBook(m_book, files->dataAfter);
    m_file = {};
    if (files->dataBefore != files->dataAfter || files->settingsBefore != files->settingsAfter)
        step.add(std::move(files));
    emit recordsChanged();
    for (const QByteArray& picture : changed)
        emit pictureChanged(picture);
    return result;
}

QString restoreNotDoneMessage(const ChangeResult& result) {
    const QString tail = result.dataFileRestored
                             ? QStringLiteral("\r\n一切保持原样。")
                             : QStringLiteral("\r\n未能全部还原，下次启动时会还原。");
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
    case ChangeResult::Status::Cancelled:
        return result.dataFileRestored ? QString() : tail.mid(2);
    default:
        return {};
    }
}
