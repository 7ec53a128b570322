// The collection's history: one step per command, each able to take its
// change back and to make it again, exactly.
//
// QUndoStack keeps the steps and their order, texts and limit; it never does
// the work itself. Collection::undo() and redo() ask the step to do it, and
// only when that succeeded move the stack's index (the commands' own undo()
// and redo() do nothing). A step is a list of changes; taking it back takes
// back each change, last first, and a change that fails puts back the ones
// already taken back, so that a failed step leaves book, data file and
// pictures as they were.

#include "core/collection/history.h"

#include "core/collection/packagepictures.h"
#include "core/files/paths.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <cstring>
#include <sys/stat.h>

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

FileIdentity identityOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {true,           status.st_dev,         status.st_ino,
            status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

bool fileHoldsBook(QByteArrayView bytes, const RecordBook& book) {
    qsizetype at = 0;
    const auto take = [&](QByteArrayView part) {
        if (bytes.size() - at < part.size() ||
            std::memcmp(bytes.data() + at, part.data(), size_t(part.size())) != 0)
            return false;
        at += part.size();
        return true;
    };
    for (int i = 0, n = book.count(); i < n; ++i)
        if (!take(book.nameView(i)) || !take("|") || !take(book.addressView(i)) || !take("\r\n"))
            return false;
    return at == bytes.size();
}

// -- Collection -------------------------------------------------------------

Collection::Collection(const QString& runFolder, QObject* parent)
    : QObject(parent), m_folder(runFolder), m_book(this),
      m_pictures(runFolder + QStringLiteral("/images")), m_history(new QUndoStack(this)) {
    m_history->setUndoLimit(100);
}

Collection::~Collection() {
    // The steps go first: they remove the scratch files they kept.
    m_group.reset();
    delete m_history;
    m_history = nullptr;
}

void Collection::forgetHistory() {
    m_group.reset();
    m_groupDepth = 0;
    m_history->clear();
    m_file = {};
}

void Collection::recordRewrite(Recorder& step, int kind, int row, int to, const Record& before,
                               const Record& after, const FileState& fileBefore) {
    auto change = std::make_unique<RecordsChange>();
    change->kind = RecordsChange::Kind(kind);
    change->row = row;
    change->to = to;
    change->before = before;
    change->after = after;
    change->fileBefore = fileBefore;
    m_file = {};
    m_file.kind = FileState::Kind::AsBook;
    change->fileAfter = m_file;
    step.add(std::move(change));
}

Collection::FileState Collection::fileStateNow() {
    if (m_file.kind != FileState::Kind::Unknown)
        return m_file;
    FileState state;
    const QString file = dataFile();
    if (!paths::isFile(file)) {
        state.kind = FileState::Kind::Bytes;
        state.exists = false;
    } else {
        QByteArray bytes = paths::readWholeFile(file);
        if (fileHoldsBook(bytes, m_book)) {
            state.kind = FileState::Kind::AsBook;
        } else {
            state.kind = FileState::Kind::Bytes;
            state.bytes = std::move(bytes);
        }
    }
    m_file = state;
    return state;
}

Collection::FileState Collection::stateAfterAppend(const FileState& before, bool atBookEnd) const {
    if (before.kind == FileState::Kind::AsBook && atBookEnd)
        return before; // a line as the book writes it, at the end
    FileState after;
    after.kind = FileState::Kind::Bytes;
    after.bytes = paths::readWholeFile(dataFile());
    return after;
}

void Collection::beginStep(const QString& text) {
    ++m_changesBegun;
    if (m_groupDepth++ == 0) {
        m_group = std::make_unique<Step>(text);
        m_group->selectedBefore = m_book.selectedIndex();
    }
}

void Collection::endStep() {
    if (m_groupDepth == 0 || --m_groupDepth > 0)
        return;
    std::unique_ptr<Step> step = std::move(m_group);
    if (step->changes.empty())
        return;
    step->selectedAfter = m_book.selectedIndex();
    m_history->push(step.release());
}

ChangeResult Collection::undo() {
    return stepThrough(true);
}

ChangeResult Collection::redo() {
    return stepThrough(false);
}

ChangeResult Collection::stepThrough(bool back) {
    ChangeResult result;
    if (m_group || m_stepping || m_operating > 0) {
        result.status = ChangeResult::Status::Cancelled;
        return result;
    }
    const int index = m_history->index();
    if (back ? index == 0 : index >= m_history->count()) {
        result.status = ChangeResult::Status::OutOfRange;
        return result;
    }
    auto* step =
        static_cast<Step*>(const_cast<QUndoCommand*>(m_history->command(back ? index - 1 : index)));
    m_stepping = true;
    ++m_changesBegun;
    result = step->apply(*this, back);
    if (result.ok()) {
        if (back)
            m_history->undo();
        else
            m_history->redo();
        m_book.setSelectedIndex(back ? step->selectedBefore : step->selectedAfter);
    }
    m_stepping = false;
    return result;
}

PictureResult Collection::keepPicture(const QString& path, const QByteArray& name, Recorder& step) {
    if (!paths::isFile(path))
        return {PictureResult::Status::Missing, 0, std::nullopt};
    QFile file(path);
    std::optional<QByteArray> previous;
    if (file.open(QIODevice::ReadOnly))
        previous = file.readAll();
    file.close();
    errno = 0;
    std::optional<KeptFile> kept = trash::keep(path);
    if (!kept)
        return {PictureResult::Status::Failed, errno ? errno : EIO, std::nullopt};
    auto change = std::make_unique<PictureSwap>();
    change->path = path;
    change->name = name;
    change->header = name.isEmpty();
    change->kept = std::move(kept);
    change->expected = {};
    step.add(std::move(change));
    return {PictureResult::Status::Done, 0, std::move(previous)};
}

PictureResult Collection::replacePicture(const QString& path, const QByteArray& name,
                                         const std::function<bool()>& write, Recorder& step) {
    std::optional<QByteArray> previous;
    // The old picture stays whole under a second name beside it while the
    // new one is written; only then does it go to the trash.
    QString aside;
    std::optional<KeptFile> kept;
    if (paths::isFile(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            previous = file.readAll();
        for (int attempt = 0; attempt < 100 && aside.isEmpty(); ++attempt) {
            const QString scratch = scratchNameBeside(path);
            if (::link(native(path).constData(), native(scratch).constData()) == 0)
                aside = scratch;
            else if (errno != EEXIST)
                break;
        }
        if (aside.isEmpty()) {
            // No second name here: the old picture leaves first and comes
            // back when the write fails.
            errno = 0;
            kept = trash::keep(path);
            if (!kept)
                return {PictureResult::Status::Failed, errno ? errno : EIO, std::nullopt};
        }
    }
    errno = 0;
    if (!write()) {
        const int error = errno ? errno : EIO;
        if (!aside.isEmpty())
            ::unlink(native(aside).constData());
        if (kept)
            trash::bringBack(*kept, path);
        return {PictureResult::Status::Failed, error, std::nullopt};
    }
    if (!aside.isEmpty())
        kept = trash::keep(aside, path);
    auto change = std::make_unique<PictureSwap>();
    change->path = path;
    change->name = name;
    change->header = name.isEmpty();
    change->kept = std::move(kept);
    change->expected = identityOf(path);
    step.add(std::move(change));
    return {PictureResult::Status::Done, 0, std::move(previous)};
}

void Collection::recordPackagePictures(const PackagePictures& pictures) {
    Recorder step(*this, QStringLiteral("导入记录包"));
    for (const PackagePictures::Placed& placed : pictures.placed()) {
        const QString path = m_pictures.folder() + u'/' + placed.name;
        auto change = std::make_unique<PictureSwap>();
        change->path = path;
        change->name = gbk::fromUnicode(
            placed.name.endsWith(QStringLiteral(".jpg")) ? placed.name.chopped(4) : placed.name);
        if (placed.replaced) {
            // The replaced picture leaves the import's folder for the trash,
            // or for a scratch name beside its place.
            const QString aside = pictures.asideFolder() + u'/' + placed.name;
            std::optional<KeptFile> kept = trash::keep(aside, path);
            if (kept && !kept->inTrash()) {
                const QString scratch = scratchNameBeside(path);
                kept = ::renameat2(AT_FDCWD, QFile::encodeName(aside).constData(), AT_FDCWD,
                                   QFile::encodeName(scratch).constData(), RENAME_NOREPLACE) == 0
                           ? std::optional<KeptFile>(KeptFile{scratch, {}})
                           : std::nullopt;
            }
            if (!kept)
                continue; // it goes with the import's folder, as before; the rest can still be
                          // undone
            change->kept = std::move(kept);
        }
        change->expected = identityOf(path);
        step.add(std::move(change));
    }
}

QString ChangeResult::message() const {
    if (stepText.isEmpty()) {
        if (status == Status::DataFileNotSaved)
            return dataFileNotSavedMessage(dataFile, error);
        return {};
    }
    const QString head =
        (redo ? QStringLiteral("无法重做“%1”：") : QStringLiteral("无法撤销“%1”：")).arg(stepText);
    const QString tail = QStringLiteral("\r\n一切保持原样。");
    const QString where = QDir::toNativeSeparators(file);
    switch (status) {
    case Status::DataFileNotSaved:
        return head +
               QStringLiteral("记录文件“%1”不能写入：%2。")
                   .arg(QDir::toNativeSeparators(dataFile), fileErrorReason(error)) +
               tail;
    case Status::SettingNotSaved:
        return head + QStringLiteral("文件“%1”不能写入：%2。").arg(where, fileErrorReason(error)) +
               tail;
    case Status::PictureChanged:
        return head + QStringLiteral("图片文件“%1”已被改动。").arg(where) + tail;
    case Status::KeptFileGone:
        return head + QStringLiteral("回收站中的图片文件“%1”已不存在。").arg(where) + tail;
    case Status::PictureFailed:
        return head +
               QStringLiteral("图片文件“%1”不能恢复：%2。").arg(where, fileErrorReason(error)) +
               tail;
    default:
        return {};
    }
}
