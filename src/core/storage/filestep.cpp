#include "core/storage/filestep.h"

#include "core/files/safefile.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The journal is text, one entry a line, each path percent-encoded (a path
// without a leading "/" lies in the journal's folder):
//   Corvanel file step 1
//   data <file> <scratch> <device> <inode>   the scratch file renamed over <file>
//   data <file> - <device> <inode>           <file> (that file) removed
//   move <from> <to> <device> <inode>
//   made <path>
//   drop <path>
//   end

namespace {

const QByteArray JournalHeader = "Corvanel file step 1";

StepHook step;

// A file, or a folder the step made (empty once its files went back).
void removeFile(const QString& path) {
    const QByteArray native = nativePath(path);
    if (::unlink(native.constData()) != 0 && errno == EISDIR)
        ::rmdir(native.constData());
}

QString folderOf(const QString& path) {
    return path.left(path.lastIndexOf(u'/'));
}

QByteArray encoded(const QString& path, const QString& folder) {
    const QString relative = path.startsWith(folder + u'/') ? path.mid(folder.size() + 1) : path;
    return nativePath(relative).toPercentEncoding("/");
}

QString decoded(const QByteArray& field, const QString& folder) {
    const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(field));
    return path.startsWith(u'/') ? path : folder + u'/' + path;
}

using Rename = StepPlan::Rename;

bool takesNoNewFiles(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

bool holds(const QString& path, const Rename& rename, Links links = Links::NotFollowed) {
    const FileIdentity file = identityOf(path, links);
    return file.exists && file.device == dev_t(rename.device) && file.inode == ino_t(rename.inode);
}

QByteArray renameText(const char* kind, const Rename& rename, const QString& folder) {
    return QByteArray(kind) + ' ' + encoded(rename.from, folder) + ' ' +
           (rename.to.isEmpty() ? QByteArray("-") : encoded(rename.to, folder)) + ' ' +
           QByteArray::number(rename.device) + ' ' + QByteArray::number(rename.inode) + '\n';
}

QByteArray journalText(const StepPlan& plan, const QString& folder) {
    QByteArray text = JournalHeader + '\n';
    if (plan.data)
        text += renameText("data", *plan.data, folder);
    for (const Rename& move : plan.moves)
        text += renameText("move", move, folder);
    for (const QString& path : plan.made)
        text += "made " + encoded(path, folder) + '\n';
    for (const QString& path : plan.drops)
        text += "drop " + encoded(path, folder) + '\n';
    return text + "end\n";
}

std::optional<StepPlan> readJournal(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QString folder = folderOf(path);
    if (lines.size() < 2 || lines.first() != JournalHeader)
        return std::nullopt;
    StepPlan plan;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        const QByteArray& kind = fields.first();
        if (kind == "end")
            return plan;
        if ((kind == "data" || kind == "move") && fields.size() == 5) {
            const Rename rename{decoded(fields[1], folder),
                                fields[2] == "-" ? QString() : decoded(fields[2], folder),
                                fields[3].toULongLong(), fields[4].toULongLong()};
            if (kind == "data")
                plan.data = rename;
            else
                plan.moves.push_back(rename);
        } else if ((kind == "made" || kind == "drop") && fields.size() == 2) {
            (kind == "made" ? plan.made : plan.drops).push_back(decoded(fields[1], folder));
        } else {
            break;
        }
    }
    return std::nullopt; // not whole: not one of ours
}

// Takes back, last first, each of the first `done` renames whose file is
// still where it went. False when one of them could not be taken back.
bool takeBackMoves(const std::vector<Rename>& moves, size_t done, const char* stepName) {
    bool whole = true;
    for (size_t i = done; i-- > 0;) {
        const Rename& move = moves[i];
        if (!holds(move.to, move))
            continue;
        step(stepName);
        whole = renameToFree(move.to, move.from) && whole;
    }
    return whole;
}

} // namespace

void setFileStepHook(std::function<void(const char*)> hook) {
    step.set(std::move(hook));
}

FileStep::FileStep(QString journal) : m_journal(std::move(journal)) {}

FileStep::~FileStep() {
    if (!m_settled)
        abandon();
}

void FileStep::move(const QString& from, const QString& to) {
    m_plan.moves.push_back({from, to});
}

void FileStep::madeFor(const QString& path) {
    m_plan.made.push_back(path);
}

void FileStep::create(const QString& path, const QByteArray& content) {
    m_creates.emplace_back(path, content);
}

void FileStep::makeFolder(const QString& path) {
    m_folders.push_back(path);
}

// Makes the folders and writes the files the step makes; they count as made
// from the first.
bool FileStep::createFiles() {
    for (const QString& path : m_folders) {
        if (!goesOn())
            return fail(Failure::What::Stopped, {}, ECANCELED);
        step("create");
        if (::mkdir(nativePath(path).constData(), 0700) != 0)
            return fail(Failure::What::Move, path, errno);
        m_plan.made.push_back(path);
    }
    m_folders.clear();
    for (const auto& [path, content] : m_creates) {
        if (!goesOn())
            return fail(Failure::What::Stopped, {}, ECANCELED);
        step("create");
        if (!writeNewFile(path, content))
            return fail(Failure::What::Move, path, errno);
        m_plan.made.push_back(path);
    }
    m_creates.clear();
    return true;
}

void FileStep::dropAfterwards(const QString& path) {
    m_plan.drops.push_back(path);
}

void FileStep::replaceData(const QString& file, const QByteArray& content) {
    replaceData(
        file, [content](int fd) { return writeAll(fd, content); },
        [content] { return std::optional<QByteArray>(content); });
}

void FileStep::replaceData(const QString& file, ContentWriter write, WholeContent whole) {
    m_dataFile = file;
    m_content = DataContent{std::move(write), std::move(whole)};
}

void FileStep::removeData(const QString& file) {
    m_dataFile = file;
    m_content.reset();
}

void FileStep::abandon() {
    m_settled = true;
    const KeptErrno saved;
    for (const QString& path : m_plan.made)
        removeFile(path);
}

bool FileStep::fail(Failure::What what, const QString& file, int error) {
    m_failure = {what, file, error ? error : EIO};
    return false;
}

bool FileStep::goesOn() {
    if (m_carryOn && !m_carryOn(m_done, m_total))
        return false;
    ++m_done;
    return true;
}

// The renames in order; the first that fails takes back those before it.
bool FileStep::moveAll() {
    for (size_t i = 0; i < m_plan.moves.size(); ++i) {
        if (!goesOn()) {
            takeBack(i);
            return fail(Failure::What::Stopped, {}, ECANCELED);
        }
        step("move");
        if (!renameToFree(m_plan.moves[i].from, m_plan.moves[i].to)) {
            const int error = errno;
            takeBack(i);
            return fail(Failure::What::Move, m_plan.moves[i].from, error);
        }
    }
    return true;
}

bool FileStep::runDirectly(const std::function<void()>& beforeData) {
    if (!numberMoves() || !createFiles()) {
        abandon();
        return false;
    }
    if (!moveAll() || !dataGoesOn())
        return false;
    bool written = true;
    if (!m_dataFile.isEmpty()) {
        if (beforeData)
            beforeData();
        step("data");
        errno = 0;
        written = m_content ? replaceFileContent(m_dataFile, m_content->write, m_content->whole)
                            : ::unlink(nativePath(m_dataFile).constData()) == 0 || errno == ENOENT;
    }
    return completeAfterData(written);
}

// Before the data file's change, the last chance to stop: what was done is
// taken back then.
bool FileStep::dataGoesOn() {
    if (m_dataFile.isEmpty() || goesOn())
        return true;
    takeBack(m_plan.moves.size());
    return fail(Failure::What::Stopped, {}, ECANCELED);
}

// After the data file's change (`written`; errno set when not): what the
// step left over goes, or else all is taken back.
bool FileStep::completeAfterData(bool written) {
    if (!written) {
        const int error = errno;
        takeBack(m_plan.moves.size());
        return fail(Failure::What::Data, m_dataFile, error);
    }
    for (const QString& path : m_plan.drops) {
        step("drop");
        removeFile(path);
    }
    m_settled = true;
    return true;
}

// The new content of the data file in a scratch file beside it.
bool FileStep::stageData() {
    if (!m_content) {
        if (const FileIdentity file = identityOf(m_dataFile, Links::Follow); file.exists)
            m_plan.data = Rename{m_dataFile, {}, quint64(file.device), quint64(file.inode)};
        return true;
    }
    step("stage");
    errno = 0;
    const std::optional<StagedReplacement> staged = stageReplacement(m_dataFile, m_content->write);
    if (!staged)
        return fail(Failure::What::Data, m_dataFile, errno);
    m_plan.made.push_back(staged->scratch);
    const FileIdentity file = identityOf(staged->scratch, Links::NotFollowed);
    if (!file.exists)
        return fail(Failure::What::Data, m_dataFile, errno);
    m_plan.data =
        Rename{staged->target, staged->scratch, quint64(file.device), quint64(file.inode)};
    return true;
}

// The file each rename moves: the one an earlier rename of the step put
// there, or else the one there now.
bool FileStep::numberMoves() {
    // For each path, the last rename so far that put a file there (true) or
    // took one away (false).
    QHash<QString, std::pair<size_t, bool>> last;
    last.reserve(qsizetype(2 * m_plan.moves.size()));
    for (size_t i = 0; i < m_plan.moves.size(); ++i) {
        Rename& move = m_plan.moves[i];
        const auto earlier = last.constFind(move.from);
        if (earlier == last.constEnd()) {
            const FileIdentity file = identityOf(move.from, Links::NotFollowed);
            if (!file.exists)
                return fail(Failure::What::Move, move.from, ENOENT);
            move.device = quint64(file.device);
            move.inode = quint64(file.inode);
        } else if (earlier->second) {
            move.device = m_plan.moves[earlier->first].device;
            move.inode = m_plan.moves[earlier->first].inode;
        } else { // moved away by an earlier rename
            return fail(Failure::What::Move, move.from, ENOENT);
        }
        last.insert(move.from, {i, false});
        last.insert(move.to, {i, true});
    }
    return true;
}

bool FileStep::run(const std::function<void()>& beforeData, const CarryOn& carryOn) {
    m_failure = {};
    m_carryOn = carryOn;
    m_done = 0;
    m_total = qint64(m_folders.size() + m_creates.size() + m_plan.moves.size()) +
              (m_dataFile.isEmpty() ? 0 : 1);
    const size_t changes =
        m_plan.moves.size() + (m_dataFile.isEmpty() ? 0 : 1) + m_plan.drops.size();
    if (changes <= 1)
        return runDirectly(beforeData);

    if (identityOf(m_journal, Links::NotFollowed).exists) {
        // An earlier step that could not be taken back waits for the next
        // start.
        abandon();
        return fail(Failure::What::Journal, m_journal, EEXIST);
    }
    if (!m_dataFile.isEmpty() && beforeData)
        beforeData();
    if (!m_dataFile.isEmpty() && !stageData()) {
        if (takesNoNewFiles(m_failure.error))
            return runUnjournaled();
        abandon();
        return false;
    }
    if (!numberMoves()) {
        abandon();
        return false;
    }
    StepPlan journal = m_plan;
    for (const QString& folder : m_folders)
        journal.made.push_back(folder);
    for (const auto& created : m_creates)
        journal.made.push_back(created.first);
    step("journal");
    errno = 0;
    if (!replaceFileAtomically(m_journal, journalText(journal, folderOf(m_journal)))) {
        const int error = errno;
        if (takesNoNewFiles(error))
            return runUnjournaled();
        abandon();
        return fail(Failure::What::Journal, m_journal, error);
    }
    if (!createFiles()) {
        takeBack(0);
        return false;
    }
    if (!moveAll() || !dataGoesOn())
        return false;
    bool written = true;
    if (const std::optional<Rename>& data = m_plan.data) {
        step("data");
        written = data->to.isEmpty() ? ::unlink(nativePath(data->from).constData()) == 0
                                     : renameIntoPlace(data->to, data->from);
    }
    if (!completeAfterData(written))
        return false;
    step("end");
    removeFile(m_journal);
    return true;
}

// A run folder that takes no new files has room for no journal (nor for
// the data file's scratch file): the step runs directly there, the data file
// written in place last.
bool FileStep::runUnjournaled() {
    if (m_plan.data && !m_plan.data->to.isEmpty()) {
        removeFile(m_plan.data->to);
        m_plan.made.erase(std::remove(m_plan.made.begin(), m_plan.made.end(), m_plan.data->to),
                          m_plan.made.end());
    }
    m_plan.data.reset();
    m_failure = {};
    return runDirectly({});
}

bool FileStep::takeBack(size_t movesDone) {
    const KeptErrno saved;
    m_settled = true;
    if (!takeBackMoves(m_plan.moves, movesDone, "restore"))
        return false; // the journal stays: the next start tries again
    for (const QString& path : m_plan.made)
        removeFile(path);
    removeFile(m_journal);
    return true;
}

void recoverInterruptedStep(const QString& path) {
    const std::optional<StepPlan> plan = readJournal(path);
    if (!plan)
        return;
    bool finished;
    if (const std::optional<Rename>& data = plan->data) {
        const bool there = holds(data->from, *data, Links::Follow);
        finished = data->to.isEmpty() ? !there : there;
    } else {
        finished = std::all_of(plan->moves.begin(), plan->moves.end(),
                               [](const Rename& move) { return holds(move.to, move); });
    }
    if (finished) {
        for (const Rename& move : plan->moves) {
            if (!holds(move.from, move))
                continue;
            step("recover");
            renameToFree(move.from, move.to);
        }
        for (const QString& drop : plan->drops) {
            step("recover");
            removeFile(drop);
        }
    } else if (takeBackMoves(plan->moves, plan->moves.size(), "recover")) {
        for (const QString& made : plan->made) {
            step("recover");
            removeFile(made);
        }
    }
    step("recover");
    removeFile(path);
}
