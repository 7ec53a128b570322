#pragma once

// A folder in which no file can be created, renamed or deleted while the
// object lives; the files already in it stay writable. For root, whom folder
// permissions do not stop, the folder gets the immutable flag; anyone else
// gets a read-only folder.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport {

// Sets or clears the immutable flag of a file or folder (root only).
inline bool setImmutableFlag(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class LockedFolder {
public:
    explicit LockedFolder(const QString& folder) : m_folder(folder) {
        if (geteuid() == 0)
            m_ok = setImmutable(true);
        else
            m_ok = QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~LockedFolder() { unlock(); }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    // False when the folder could not be locked (a file system without the
    // immutable flag): the test cannot show anything then.
    bool ok() const { return m_ok; }

    void unlock() {
        if (!m_ok)
            return;
        m_ok = false;
        if (geteuid() == 0)
            setImmutable(false);
        else
            QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner);
    }

private:
    bool setImmutable(bool on) { return setImmutableFlag(m_folder, on); }

    QString m_folder;
    bool m_ok = false;
};

} // namespace testsupport
