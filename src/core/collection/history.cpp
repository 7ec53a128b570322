// The collection's history: one step per command, each able to take its
// change back and to make it again, exactly.
//
// QUndoStack keeps the steps and their order, texts and limit; it never does
// the work itself. Collection::undo() and redo() ask the step to do it, and
// only when that succeeded move the stack's index (the commands' own undo()
// and redo() do nothing). A step is a list of changes; taking it back checks
// each change (last first) and collects its file work into one FileStep,
// which moves the pictures and writes the data file whole or not at all. A
// change that cannot be made, or a FileStep that fails, leaves book, data
// file and pictures as they were.

#include "core/collection/history.h"

#include "core/files/paths.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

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

// -- Steps ------------------------------------------------------------------

ChangeResult Collection::Step::apply(Collection& collection, bool back,
                                     const WorkProgress& carryOn) {
    FileStep files(collection.journalFile());
    const int n = int(changes.size());
    std::vector<int> planned;
    const auto work = [&](const WorkProgress& progress) {
        ChangeResult result;
        for (int k = 0; k < n && result.ok(); ++k) {
            if (progress && !progress(0, 0)) {
                result.status = ChangeResult::Status::Cancelled;
                break;
            }
            const int i = back ? n - 1 - k : k;
            result = changes[size_t(i)]->plan(collection, back, files);
            if (result.ok())
                planned.push_back(i);
        }
        if (result.ok() && !files.run(
                               [&collection] {
                                   if (collection.m_historyWriteProbe)
                                       collection.m_historyWriteProbe();
                               },
                               progress))
            result = collection.stepFailed(files.failure());
        return result;
    };
    ChangeResult result;
    if (carryOn && std::all_of(changes.begin(), changes.end(),
                               [](const auto& change) { return change->plansOffLoop(); })) {
        const QPointer<Collection> alive(&collection);
        OffLoopWork& offLoop = collection.m_offLoop;
        offLoop.begun();
        result = runOffLoop<ChangeResult>(
            [&work, &offLoop](const WorkProgress& progress) {
                ChangeResult done = work(progress);
                offLoop.ended();
                return done;
            },
            carryOn);
        if (!alive) // `carryOn` ended the collection, and the step with it
            return result;
    } else {
        result = work({});
    }
    if (!result.ok()) {
        // Back to where the step stood.
        for (auto j = planned.rbegin(); j != planned.rend(); ++j)
            changes[size_t(*j)]->unplan(collection, back);
        result.stepText = text();
        result.redo = !back;
        return result;
    }
    for (const int i : planned)
        changes[size_t(i)]->done(collection, back);
    return result;
}

const Collection::RecordsChange* Collection::Step::firstRecordsChange(bool back) const {
    const int n = int(changes.size());
    for (int k = 0; k < n; ++k) {
        const Change* change = changes[size_t(back ? n - 1 - k : k)].get();
        if (const auto* records = dynamic_cast<const RecordsChange*>(change))
            return records;
    }
    return nullptr;
}

void Collection::RecordsChange::changeBook(RecordBook& book, bool back) const {
    switch (kind) {
    case Kind::Add:
        if (back)
            book.remove(row);
        else
            book.insert(row, after.name, after.address);
        break;
    case Kind::Edit: {
        const Record& record = back ? before : after;
        book.setName(row, record.name);
        book.setAddress(row, record.address);
        break;
    }
    case Kind::Remove:
        if (back)
            book.insert(row, before.name, before.address);
        else
            book.remove(row);
        break;
    case Kind::Move:
        if (back)
            book.moveRecord(to, row);
        else
            book.moveRecord(row, to);
        break;
    case Kind::Import: {
        // One reset of the book rather than a change for each record.
        RecordBook::Saved now = book.save();
        if (now.lines) {
            for (int i = 0; i < records.size(); ++i) {
                if (back)
                    book.remove(0);
                else
                    book.insert(i, records[i].name, records[i].address);
            }
            break;
        }
        const int selected = book.selectedIndex();
        if (back) {
            now.records.erase(now.records.begin(),
                              now.records.begin() +
                                  std::min<qsizetype>(records.size(), now.records.size()));
        } else {
            std::vector<RecordSpans> added;
            added.reserve(size_t(records.size()));
            for (const Record& record : records) {
                const quint32 name = quint32(now.arena.size());
                now.arena += record.name;
                const quint32 address = quint32(now.arena.size());
                now.arena += record.address;
                added.push_back({{name, quint32(record.name.size())},
                                 {address, quint32(record.address.size())}});
            }
            now.records.insert(now.records.begin(), added.begin(), added.end());
        }
        book.putBack(now, selected);
        break;
    }
    case Kind::Reorder: {
        if (!back) {
            book.reorder(order);
            break;
        }
        std::vector<int> inverse(order.size());
        for (size_t row = 0; row < order.size(); ++row)
            inverse[size_t(order[row])] = int(row);
        book.reorder(inverse);
        break;
    }
    }
}

ChangeResult Collection::RecordsChange::plan(Collection& collection, bool back, FileStep& files) {
    RecordBook& book = collection.m_book;
    // No copy of the book to put back: it would share the book's bytes,
    // and the change would copy them all.
    m_selected = book.selectedIndex();
    changeBook(book, back);
    const FileState& target = back ? fileBefore : fileAfter;
    const QString file = collection.dataFile();
    if (target.kind == FileState::Kind::AsBook)
        files.replaceData(file, recordFileBytes(book));
    else if (target.exists)
        files.replaceData(file, target.bytes);
    else
        files.removeData(file);
    return {};
}

void Collection::RecordsChange::unplan(Collection& collection, bool back) {
    changeBook(collection.m_book, !back);
    collection.m_book.setSelectedIndex(m_selected);
}

void Collection::RecordsChange::done(Collection& collection, bool back) {
    collection.fileWritten(back ? fileBefore : fileAfter);
    emit collection.recordsChanged();
}

ChangeResult Collection::PictureSwap::plan(Collection& collection, bool, FileStep& files) {
    const FileIdentity now = identityOf(path);
    if (!(now == expected))
        return failedAt(ChangeResult::Status::PictureChanged, path);
    if (kept && !trash::stillThere(*kept))
        return failedAt(ChangeResult::Status::KeptFileGone, kept->path);
    m_next.reset();
    if (now.exists) {
        errno = 0;
        m_next = collection.planKeep(path, files);
        if (!m_next)
            return failedAt(ChangeResult::Status::PictureFailed, path, errno ? errno : EIO);
    }
    if (kept) {
        // A cache folder removed meanwhile comes back.
        QDir().mkdir(path.left(path.lastIndexOf(u'/')));
        errno = 0;
        if (!collection.planMoveTo(kept->path, path, files, true))
            return failedAt(ChangeResult::Status::PictureFailed, path, errno ? errno : EIO);
        // Its information file stays until the whole step is done.
        if (kept->inTrash())
            files.dropAfterwards(kept->infoFile);
    }
    return {};
}

void Collection::PictureSwap::done(Collection& collection, bool) {
    kept = std::move(m_next);
    m_next.reset();
    expected = identityOf(path);
    if (header)
        emit collection.headerPictureChanged();
    else
        emit collection.pictureChanged(name);
}

ChangeResult Collection::PictureRename::plan(Collection&, bool back, FileStep& files) {
    const QString& source = back ? to : from;
    const QString& target = back ? from : to;
    if (!(identityOf(source) == identity))
        return failedAt(ChangeResult::Status::PictureChanged, source);
    if (identityOf(target).exists)
        return failedAt(ChangeResult::Status::PictureChanged, target);
    files.move(source, target);
    return {};
}

void Collection::PictureRename::done(Collection& collection, bool) {
    emit collection.pictureChanged(fromName);
    emit collection.pictureChanged(toName);
}

// -- Collection -------------------------------------------------------------

Collection::Collection(const QString& runFolder, QObject* parent)
    : QObject(parent), m_folder(runFolder), m_book(this),
      m_pictures(runFolder + QStringLiteral("/images")), m_history(new QUndoStack(this)),
      m_kept(std::make_shared<KeptFolder>(runFolder)) {
    m_history->setUndoLimit(100);
}

Collection::~Collection() {
    // An undo or redo at work on a thread of its own uses the steps.
    m_offLoop.waitUntilOver();
    // The steps go first: they remove the files they kept.
    m_group.reset();
    delete m_history;
    m_history = nullptr;
}

QString Collection::journalFile() const {
    return stepJournalIn(m_folder);
}

void Collection::forgetHistory() {
    m_group.reset();
    m_groupDepth = 0;
    m_history->clear();
    m_file = {};
}

void Collection::recordRewrite(Recorder& step, int kind, int row, int to, const Record& before,
                               const Record& after, const FileState& fileBefore,
                               std::vector<int> order) {
    auto change = std::make_unique<RecordsChange>();
    change->kind = RecordsChange::Kind(kind);
    change->row = row;
    change->to = to;
    change->before = before;
    change->after = after;
    change->order = std::move(order);
    change->fileBefore = fileBefore;
    change->fileAfter.kind = FileState::Kind::AsBook;
    fileWritten(change->fileAfter);
    step.add(std::move(change));
}

Collection::FileState Collection::fileStateNow() {
    const QString file = dataFile();
    const FileIdentity identity = identityOf(file, true);
    if (m_file.kind != FileState::Kind::Unknown && identity == m_fileIdentity)
        return m_file;
    FileState state;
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
    m_fileIdentity = identity;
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

void Collection::fileWritten(const FileState& state) {
    m_file = state;
    m_fileIdentity = identityOf(dataFile(), true);
}

bool Collection::fileIs(const FileState& state) const {
    const QString file = dataFile();
    if (!paths::isFile(file))
        return state.kind == FileState::Kind::Bytes && !state.exists;
    if (state.kind == FileState::Kind::Bytes && !state.exists)
        return false;
    QByteArray bytes;
    if (!readRecordFile(file, &bytes))
        return false;
    return state.kind == FileState::Kind::AsBook ? fileHoldsBook(bytes, m_book)
                                                 : bytes == state.bytes;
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

ChangeResult Collection::undo(const WorkProgress& carryOn) {
    return stepThrough(true, carryOn);
}

ChangeResult Collection::redo(const WorkProgress& carryOn) {
    return stepThrough(false, carryOn);
}

ChangeResult Collection::stepThrough(bool back, const WorkProgress& carryOn) {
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
    // The data file must still be what the step left; another program's
    // change is never written over.
    if (const RecordsChange* records = step->firstRecordsChange(back);
        records && !fileIs(back ? records->fileAfter : records->fileBefore)) {
        result = failedAt(ChangeResult::Status::DataFileChanged, dataFile());
        result.dataFile = dataFile();
        result.stepText = step->text();
        result.redo = !back;
        return result;
    }
    m_stepping = true;
    ++m_changesBegun;
    const QPointer<Collection> self(this);
    result = step->apply(*this, back, carryOn);
    if (!self)
        return result;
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

ChangeResult Collection::stepFailed(const FileStep::Failure& failure) const {
    if (failure.what == FileStep::Failure::What::Stopped) {
        ChangeResult result;
        result.status = ChangeResult::Status::Cancelled;
        return result;
    }
    if (failure.what == FileStep::Failure::What::Move)
        return failedAt(ChangeResult::Status::PictureFailed, failure.file, failure.error);
    ChangeResult result = notSaved(failure.error);
    result.dataFile = failure.file;
    return result;
}

std::optional<KeptFile> Collection::planKeep(const QString& path, FileStep& files) {
    return keepAside(path, *m_kept, files);
}

std::optional<KeptFile> Collection::keepCopyOf(const QString& path) {
    std::optional<KeptFile> place;
    if (std::optional<trash::Place> inTrash = trash::reserve(path)) {
        if (!trash::claim(*inTrash))
            return std::nullopt;
        place = inTrash->kept;
    } else {
        const QString kept = m_kept->placeFor(path.mid(path.lastIndexOf(u'/') + 1));
        if (kept.isEmpty())
            return std::nullopt;
        place = KeptFile{kept, {}};
    }
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(place->path).constData()) ==
            0 ||
        copyFileAs(path, place->path))
        return place;
    const int error = errno;
    if (place->inTrash())
        ::unlink(QFile::encodeName(place->infoFile).constData());
    errno = error;
    return std::nullopt;
}

bool Collection::planMoveTo(const QString& from, const QString& to, FileStep& files,
                            bool dropSource) {
    if (onSameFileSystem(from, to)) {
        files.move(from, to);
        return true;
    }
    const QString staged = scratchNameBeside(to);
    if (!copyFileAs(from, staged))
        return false;
    files.madeFor(staged);
    files.move(staged, to);
    if (dropSource)
        files.dropAfterwards(from);
    return true;
}

PictureResult Collection::keepPicture(const QString& path, const QByteArray& name, Recorder& step) {
    if (!paths::isFile(path))
        return {PictureResult::Status::Missing, 0, std::nullopt};
    QFile file(path);
    std::optional<QByteArray> previous;
    if (file.open(QIODevice::ReadOnly))
        previous = file.readAll();
    file.close();
    FileStep files(journalFile());
    errno = 0;
    std::optional<KeptFile> kept = planKeep(path, files);
    if (!kept)
        return {PictureResult::Status::Failed, errno ? errno : EIO, std::nullopt};
    if (!files.run())
        return {PictureResult::Status::Failed, files.failure().error, std::nullopt};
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
    // The old picture stays whole under a second name where the step keeps
    // it while the new one is written.
    std::optional<KeptFile> kept;
    if (paths::isFile(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            previous = file.readAll();
        errno = 0;
        kept = keepCopyOf(path);
        if (!kept)
            return {PictureResult::Status::Failed, errno ? errno : EIO, std::nullopt};
    }
    errno = 0;
    if (!write()) {
        const int error = errno ? errno : EIO;
        if (kept) {
            ::unlink(QFile::encodeName(kept->path).constData());
            if (kept->inTrash())
                ::unlink(QFile::encodeName(kept->infoFile).constData());
        }
        return {PictureResult::Status::Failed, error, std::nullopt};
    }
    auto change = std::make_unique<PictureSwap>();
    change->path = path;
    change->name = name;
    change->header = name.isEmpty();
    change->kept = std::move(kept);
    change->expected = identityOf(path);
    step.add(std::move(change));
    return {PictureResult::Status::Done, 0, std::move(previous)};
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
    case Status::DataFileChanged:
        return head +
               QStringLiteral("记录文件“%1”已被其他程序改动。")
                   .arg(QDir::toNativeSeparators(dataFile)) +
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
