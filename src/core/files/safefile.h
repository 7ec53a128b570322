#pragma once

// Writing files safely: every file the program writes goes through these
// few rules, so that a failure or a kill never leaves a file half written
// where a whole one stood.
//
// - New content is written under a scratch name beside the file (the file's
//   name, ScratchTag and 6 letters), synced, and renamed over it: the file
//   is the old one or the new one, whole, at every moment.
// - Where the folder takes no new files, an existing file is rewritten in
//   place through a journal behind its old content, which the next read
//   finishes or drops (replaceFileContent, settleInterruptedRewrite).
// - A file is moved into place only once a second copy of it stands beside
//   the place (moveFileIntoPlace).
// - A write follows symbolic links to the file they end at (linkTarget).
//
// Every function that fails says why in errno, whatever it cleaned up
// afterwards. Nothing here needs the GUI: the functions may run on any
// thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cerrno>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>
#include <utility>
#include <vector>

// -- Paths and errors --------------------------------------------------------

// A path as the system calls take it: the bytes of the file name encoding.
QByteArray nativePath(const QString& path);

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

// An open file descriptor, closed when this object goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    // Closes the descriptor held (errno stays as it was) and holds `fd`.
    void reset(int fd = -1);
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives up the descriptor, unclosed, to the caller.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// -- Reading and writing descriptors ----------------------------------------
// Each goes on after an interrupted or partial call until all is done. A
// write that writes nothing counts as a full disk (ENOSPC); a read that
// finds the file shorter than asked fails with EIO.

bool writeAll(int fd, QByteArrayView data);
// As writeAll, at `at` (pwrite).
bool writeAllAt(int fd, QByteArrayView data, qint64 at);
// Reads exactly `size` bytes at `at` (pread).
bool readAllAt(int fd, char* data, qsizetype size, qint64 at);
// Reads up to `size` bytes from the file position; fewer at the end of the
// file. The count read, or -1.
qsizetype readUpTo(int fd, char* data, qsizetype size);
// Writes many pieces of memory one after the other with few system calls:
// a piece that starts where the one before it ended joins it, and up to
// IOV_MAX pieces go out in one writev. The pieces must stay in place until
// finish(). After a failure every call is false, errno telling why.
class GatheredWrite {
public:
    explicit GatheredWrite(int fd) : m_fd(fd) {}
    bool add(const char* data, size_t size);
    // Writes what is still gathered.
    bool finish();

private:
    int m_fd;
    bool m_failed = false;
    std::vector<struct iovec> m_pieces;
};

// Brings the file's data to the disk. A file system that cannot sync (EINVAL)
// counts as done.
bool syncData(int fd);

// -- Scratch names -----------------------------------------------------------

// Every temporary file or folder the program makes is named after what it
// stands in for, followed by this tag and 6 random letters (A-Z, a-z):
// "AvatarDate.vrk.corvanel-QwErTy", "import.corvanel-AbCdEf". What a run
// that ended abruptly left behind is found by that name, and only by it.
inline constexpr char ScratchTag[] = ".corvanel-";
inline constexpr int ScratchLetters = 6;

// A fresh scratch name beside `target`: the target's path + ScratchTag + 6
// random letters. A file name too long for that is cut first, at a
// character, so the scratch name fits wherever the target's name fits. Not
// created.
QString scratchNameBeside(const QString& target);

// The name a scratch name stands in for: `name` (a file name, no folder)
// without ScratchTag and the 6 letters at its end. Nothing when `name` does
// not end that way or has nothing before the tag.
std::optional<std::string_view> scratchBase(std::string_view name);

// True for a file name that ends in ScratchTag and 6 letters: work in
// progress or a kept copy, never part of a collection.
bool isScratchName(const QString& fileName);

// Makes a new file under a fresh scratch name beside `target`, with `mode`
// less the umask, open for writing: its descriptor, and its path in
// `scratch`; -1 when none can be made (EEXIST when every name tried was
// taken).
int createScratchFile(const QString& target, mode_t mode, QByteArray* scratch);

// -- Links and identity ------------------------------------------------------

enum class Links { Follow, NotFollowed };

// Where a write to `path` lands: the file that a chain of symbolic links
// ends at, even one that does not exist yet, or `path` itself. A chain
// longer than MaxLinkDepth (the system's own limit) resolves to `path`, and
// the write fails there as an open of it would.
inline constexpr int MaxLinkDepth = 40;
QString linkTarget(const QString& path);

// What tells one state of a file from another: the file (device and inode,
// which a rename keeps), its size and the time of its last change of
// content. A file the program left is trusted to hold what it left only
// while its identity is the same. With Links::NotFollowed a symbolic link
// counts as itself, otherwise as the file it points to.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t seconds = 0;
    long nanoseconds = 0; // of the last modification
    bool operator==(const FileIdentity&) const = default;
    // The same file, whatever became of its content.
    bool sameFile(const FileIdentity& other) const {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};
FileIdentity identityOf(const QString& path, Links links);
FileIdentity identityOf(int fd);
FileIdentity identityOf(const struct stat& status);

// True when the two paths lie on one file system (a missing path counts by
// its folder).
bool onSameFileSystem(const QString& a, const QString& b);

// -- New content -------------------------------------------------------------

// New content for a file, as pieces written one after the other: bytes in
// memory, or a range of another open file (copied by the kernel where it
// can, so that unchanged parts of a large file never pass through memory).
struct ContentPiece {
    QByteArray bytes; // when `fd` < 0
    int fd = -1;      // otherwise `length` bytes of this file from `offset`
    qint64 offset = 0;
    qint64 length = 0;
    qint64 size() const { return fd >= 0 ? length : bytes.size(); }
};
using FileContent = std::vector<ContentPiece>;

// Writes the content to `fd` from its position on. A range that ends
// before its length (the file shrank) fails with EIO.
bool writeContent(int fd, const FileContent& content);

// Writes a file's new content into the open scratch file `fd`; false, with
// errno set, when it could not.
using ContentWriter = std::function<bool(int fd)>;

// -- Replacing a file --------------------------------------------------------

// Replaces the file's content atomically: a scratch file beside it
// (scratchNameBeside) is written, synced to disk and renamed over the target,
// so a failure leaves the old file whole and removes the scratch file. The
// new file gets the permissions of the old one; a new file gets the usual
// ones (0666 less the umask). A symbolic link is replaced where it points
// (linkTarget). A read-only target is not replaced.
bool replaceFileAtomically(const QString& path, const QByteArray& content);
bool replaceFileAtomically(const QString& path, const FileContent& content);
bool replaceFileAtomically(const QString& path, const ContentWriter& write);

// The first half of replaceFileAtomically, for a caller that renames the
// new content into place itself as one part of a larger change: the content
// is written to a scratch file beside linkTarget(path), synced, with that
// file's permissions. Renaming `scratch` over `target` completes the
// replace; removing it drops it. Nothing when it cannot be made.
struct StagedReplacement {
    QString scratch;
    QString target;
};
std::optional<StagedReplacement> stageReplacement(const QString& path, const QByteArray& content);
std::optional<StagedReplacement> stageReplacement(const QString& path, const ContentWriter& write);

// Renames the file `scratch` over `target` (a file or nothing; no link).
// An old file of ReleasedApartBytes or more is let go on a thread of its
// own: for a moment afterwards it stays beside the new one under a scratch
// name. False, with errno set and both as they were, when the rename failed.
inline constexpr qint64 ReleasedApartBytes = 4 << 20;
bool renameIntoPlace(const QString& scratch, const QString& target);

// Replaces the file's content atomically where a scratch file can be made
// beside it. In a folder that takes no new files, an existing writable file
// is overwritten in place instead, so that at every moment it reads as the
// old or the new content: the new content first goes past the old one,
// behind a 0x1A, as a journal (tagged, with both sizes and a checksum) and
// is synced; then it is written over the head of the file, followed by a
// 0x1A when it is shorter, synced again and the file cut to its size. A
// disk without room for that is refused before anything changes, and a
// write that fails halfway puts the old head back. Whoever reads the file
// next settles a rewrite that a crash interrupted
// (settleInterruptedRewrite). Pieces may be ranges of the file itself: they
// are all read before the head is written.
bool replaceFileContent(const QString& path, const QByteArray& content);
bool replaceFileContent(const QString& path, const FileContent& content);
// As above, the content written by `write` into the scratch file; only the
// in-place rewrite, which needs all of it at hand, asks `whole` for it.
using WholeContent = std::function<std::optional<QByteArray>()>;
bool replaceFileContent(const QString& path, const ContentWriter& write, const WholeContent& whole);

// The bytes of a file that an in-place rewrite may have been interrupted in
// (`data`, as read): when they carry a whole journal, the rewrite is
// finished; when they carry one cut short, it is dropped; either way the
// file's content from then on comes back. Where the file cannot be changed
// (a read-only file or disk, another copy of the program at work on it),
// the content comes back as that would leave it. `data` itself when it
// carries no journal. A journal starts with a 0x1A byte, behind which the
// record file's reading rules never look.
QByteArray settleInterruptedRewrite(const QString& path, const QByteArray& data);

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
// during an in-place rewrite or the settling of an interrupted one. Empty:
// no hook.
void setInPlaceStepHook(std::function<void(const char* step)> hook);

// Writes a file that can always be made again (a thumbnail) under a
// scratch name beside it and renames it over `path`, a link there included:
// private to the user (0600), and not synced, so that writing many never
// waits for the disk. A crash may lose it, but never leaves half of it.
bool replaceCacheFile(const QString& path, const QByteArray& content);

// -- New files, copies and moves ---------------------------------------------

// Writes `content` to the new file `path` (mode 0600), which must not exist
// yet. False (EEXIST when it does), and no file, when it could not.
bool writeNewFile(const QString& path, const QByteArray& content);

// Renames `from` to `to`, which must be free (EEXIST otherwise).
bool renameToFree(const QString& from, const QString& to);

// A copy of the regular file `source` at `target`, which must be free: made
// under a scratch name beside it, with the source's permissions, synced,
// then renamed into place, so that `target` appears only complete. A link
// at `source` is not followed (EINVAL).
bool copyFileAs(const QString& source, const QString& target);

// Moves the file `source` to `target`, replacing a file already there, so
// that a failure leaves both as they were. A second copy of the file is
// made under a scratch name beside `target` (a hard link, or a copy across
// file systems) and takes the place of `target` in one step; the source is
// removed last, and when it cannot be, the old `target` comes back. The
// scratch file never holds the only copy of anything. `source` naming
// `target` itself succeeds and changes nothing. False when it could not be
// moved; a folder at `target` is never replaced.
bool moveFileIntoPlace(const QString& source, const QString& target);
