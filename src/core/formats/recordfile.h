#pragma once

// The record data file AvatarDate.vrk: GBK text, one record a line,
// name "|" address CR LF.

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

struct Record {
    QByteArray name;
    QByteArray address;
    bool operator==(const Record&) const = default;
};

// Cuts a line at its first "|" (stepping by characters). No "|": empty name,
// the whole line as address.
Record ParseRecordLine(const QByteArray& line);

// Walks the lines of a record file's bytes by the reading rules: LF ends a
// line, NUL or 0x1A ends the data, and one CR right before the end of a line
// (LF, the end of the data, NUL or 0x1A) is dropped; empty lines are skipped. Calls `onLine` with
// the offset and length of each non-empty line inside `data`. Stops early when `onLine` returns
// false.
void forEachRecordLine(const QByteArray& data,
                       const std::function<bool(qsizetype offset, qsizetype length)>& onLine);

// All records of a record file's bytes, in file order.
QList<Record> parseRecordFile(const QByteArray& data);

// One line as the file stores it: name "|" address CR LF.
QByteArray recordLine(const QByteArray& name, const QByteArray& address);

// Reads a whole record file. False when it cannot be opened; a missing file
// is never created.
bool readRecordFile(const QString& path, QByteArray* data);

// Every temporary file or folder the program makes is named after what it
// stands in for, followed by this tag and 6 random letters (A-Z, a-z):
// "AvatarDate.vrk.corvanel-QwErTy", "import.corvanel-AbCdEf". What a run
// that ended abruptly left behind is found by that name, and only by it.
inline constexpr char ScratchTag[] = ".corvanel-";
inline constexpr int ScratchLetters = 6;

// A fresh scratch name beside `target`: the target's path + ScratchTag + 6
// random letters. A file name too long for that is cut first, so the scratch
// name fits wherever the target's name fits. Not created.
QString scratchNameBeside(const QString& target);

// The name a scratch name stands in for: `name` (a file name, no folder)
// without ScratchTag and the 6 letters at its end. Nothing when `name` does
// not end that way or has nothing before the tag.
std::optional<std::string_view> scratchBase(std::string_view name);

// Keeps the errno of a failure across the clean-up that follows it.
class KeptErrno {
public:
    KeptErrno() : m_errno(errno) {}
    ~KeptErrno() { errno = m_errno; }
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;

private:
    int m_errno;
};

// Replaces the file's content atomically: a scratch file beside it
// (scratchNameBeside) is written, synced to disk and renamed over the target,
// so a failure leaves the old file whole and removes the scratch file. The
// new file gets the permissions of the old one; a new file gets the usual
// ones (0666 less the umask). A symbolic link is replaced where it points.
// A read-only target is not replaced. Returns false on failure, with errno
// set to its cause.
bool replaceFileAtomically(const QString& path, const QByteArray& content);

// The first half of replaceFileAtomically, for a caller that renames the
// new content into place itself as one part of a larger change: the content
// is written to a scratch file beside the file that `path` stands for (the
// end of a chain of symbolic links), synced, with that file's permissions.
// Renaming `scratch` over `target` completes the replace; removing it drops
// it. Nothing, with errno set, when it cannot be made.
struct StagedReplacement {
    QString scratch;
    QString target;
};
std::optional<StagedReplacement> stageReplacement(const QString& path, const QByteArray& content);

// Replaces the file's content atomically where a temporary file can be made
// beside it. In a folder that takes no new files, an existing writable file
// is overwritten in place instead, so that at every moment it reads as the
// old or the new content: the new content first goes past the old one,
// behind a NUL or 0x1A, as a journal (tagged, with both sizes and a
// checksum) and is synced; then it is written over the head of the file, followed by a
// 0x1A when it is shorter, synced again and the file cut to its size. A
// disk without room for that is refused before anything changes, and a
// write that fails halfway puts the old head back. A rewrite that a crash
// interrupted is finished (or its journal dropped) by the next
// readIndexedRecordFile. Returns false on failure, with errno set to its
// cause.
bool replaceFileContent(const QString& path, const QByteArray& content);

// A hook for tests, called with the name of a step before each system call
// that changes a file (setInPlaceStepHook, setFileStepHook). Empty: none.
class StepHook {
public:
    void set(std::function<void(const char* step)> hook) { m_hook = std::move(hook); }
    void operator()(const char* step) const {
        if (m_hook)
            m_hook(step);
    }

private:
    std::function<void(const char* step)> m_hook;
};

// For tests: called with a step's name ("open", "lock", "allocate", "journal",
// "sync journal", "head", "sync head", "truncate", "sync", "restore",
// "recover", "drop journal") before each system call that changes the file
// during an in-place rewrite or the recovery of an interrupted one. Empty:
// no hook.
void setInPlaceStepHook(std::function<void(const char* step)> hook);

// What adding the record lines `lines` (each as recordLine writes it) makes
// of a data file holding `data`: they go at its end, after a completed line
// break (LF after a CR, CR LF after anything else), or in front of a NUL or
// 0x1A that ends its data, with what follows staying as it was.
QByteArray withRecordLinesAdded(const QByteArray& data, const QByteArray& lines);

// Appends one record line, creating the file when missing. When the file's
// last byte is not LF, the line break is completed first (LF after a CR,
// CR LF otherwise) so that the record gets a line of its own and the line
// before it reads as before. Returns false on failure, with the file as it was
// and errno set to the cause.
bool appendRecordLineToFile(const QString& path, const QByteArray& name, const QByteArray& address);

// Where one text lies inside a byte buffer. Compact on purpose: a big book
// holds one of these per record, or two once its lists have been changed.
struct TextSpan {
    quint32 offset;
    quint32 length;
};

// A record file's bytes with each record's line found in them.
struct IndexedRecordFile {
    QByteArray data;
    std::vector<TextSpan> lines;
};

// Finds the record lines in a record file's bytes. nullopt when the data is
// too large for spans to index (4 GiB and over).
std::optional<IndexedRecordFile> indexRecordFile(const QByteArray& data);

// Reads and indexes the data file. An in-place rewrite that a crash
// interrupted is finished first when the journal it left is whole, and its
// journal dropped otherwise; where the file cannot be changed (a read-only
// file or disk), the content is read as that would leave it. nullopt when
// it cannot be read or indexed.
std::optional<IndexedRecordFile> readIndexedRecordFile(const QString& path);

// The name and address of a line inside `data`, cut as ParseRecordLine cuts.
struct RecordSpans {
    TextSpan name;
    TextSpan address;
};
RecordSpans splitRecordLine(const char* data, TextSpan line);
