#pragma once

// The ways a write of a file can fail, set up for a test: a read-only file,
// a folder that takes no new files, a full disk, a folder or a file in the
// way. Each writer must fail in each, with errno telling why, and leave
// what was there.

#include "support/filesizelimit.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"

#include <QStringList>

#include <cerrno>
#include <optional>
#include <unistd.h>
#include <utility>

namespace testsupport {

// A file that cannot be written to for its lifetime: read-only, or for
// root, whom permissions do not stop, immutable.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path) : m_path(path) {
        m_ok = geteuid() == 0 ? setImmutableFlag(path, true)
                              : QFile::setPermissions(path, QFileDevice::ReadOwner);
    }
    ~ReadOnlyFile() {
        if (m_ok && geteuid() == 0)
            setImmutableFlag(m_path, false);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
};

// The situations, by name.
inline QStringList writeFailureSituations() {
    return {"read-only file",    "read-only folder, no file yet",
            "full disk",         "full disk, folder read-only",
            "folder in the way", "file in the path"};
}

// The errno a writer fails with in `situation`: one that only replaces
// through a scratch file, or one that may write the file in place.
inline int expectedWriteError(const QString& situation, bool mayWriteInPlace) {
    const int denied = geteuid() == 0 ? EPERM : EACCES; // root meets the immutable flag
    if (situation == "full disk, folder read-only")
        return mayWriteInPlace ? EFBIG : denied;
    if (situation.startsWith("full disk"))
        return EFBIG;
    if (situation == "folder in the way")
        return EISDIR;
    if (situation == "file in the path")
        return ENOTDIR;
    return denied;
}

// Sets `situation` up in the run directory for a write of AvatarDate.vrk,
// which holds `old` where the situation has a file.
class WriteFailure {
public:
    WriteFailure(const RunDirectory& run, const QString& situation, const QByteArray& old)
        : m_situation(situation), m_file(run.file("AvatarDate.vrk")), m_old(old) {
        if (situation == "folder in the way") {
            QDir().mkdir(m_file);
        } else if (situation == "file in the path") {
            writeBytes(run.file("plain"), old);
            m_file = run.file("plain/AvatarDate.vrk");
        } else if (situation != "read-only folder, no file yet") {
            writeBytes(m_file, old);
        }
        if (situation == "read-only file") {
            if (!m_readOnly.emplace(m_file).ok())
                m_skipped = "the file cannot be made read-only here";
            else if (QFile(m_file).open(QIODevice::ReadWrite))
                m_skipped = "running with rights that ignore file permissions";
        }
        if (situation.contains("folder") && situation != "folder in the way" &&
            !m_locked.emplace(run.path()).ok())
            m_skipped = "the folder cannot be locked here";
    }

    QString file() const { return m_file; }
    // Why the situation cannot be made here; empty when it can.
    QString skipped() const { return m_skipped; }

    // Runs `write(file())` in the situation: whether it wrote, and errno.
    template <typename Write> std::pair<bool, int> attempt(Write write) {
        std::optional<FileSizeLimit> full;
        if (m_situation.startsWith("full disk"))
            full.emplace(rlim_t(m_old.size() + 1));
        errno = 0;
        const bool written = write(m_file);
        const int error = errno;
        return {written, error};
    }

    // The old file, or no file, is there as before.
    bool leftAsItWas() const {
        if (m_situation.startsWith("full") || m_situation.startsWith("read-only file"))
            return readBytes(m_file) == m_old;
        if (m_situation == "read-only folder, no file yet")
            return !QFileInfo::exists(m_file);
        return true;
    }

private:
    QString m_situation;
    QString m_file;
    QByteArray m_old;
    QString m_skipped;
    std::optional<ReadOnlyFile> m_readOnly;
    std::optional<LockedFolder> m_locked;
};

} // namespace testsupport
