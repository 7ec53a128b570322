/*
 * Judges and reads the file through one descriptor, so another file put at the path after the open
 * cannot change the answer; once open, the outcomes meet at the one close, with errno already
 * copied.
 */
#include "core/files/regularfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileBytes failed(FileBytes::Status status, int error = 0) {
    return {status, {}, error};
}

} // namespace

FileBytes readRegularFile(const QString& path, qint64 maxBytes, Links links) {
    // O_NONBLOCK lets a pipe without a writer open at once, for the type check below to turn away.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::NotFollowed ? O_NOFOLLOW : 0);
    const int fd = ::open(nativePath(path).constData(), flags);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return failed(FileBytes::Status::Missing);
        // O_NOFOLLOW gives ELOOP for a link at the path's end; followed links give it when they
        // run in a circle.
        if (errno == ELOOP)
            return failed(FileBytes::Status::NotRegular);
        return failed(FileBytes::Status::Failed, errno);
    }
    struct stat st {};
    FileBytes result;
    if (::fstat(fd, &st) != 0) {
        result = failed(FileBytes::Status::Failed, errno);
    } else if (!S_ISREG(st.st_mode)) {
        result = failed(FileBytes::Status::NotRegular);
    } else if (st.st_size > maxBytes) {
        result = failed(FileBytes::Status::TooLarge);
    } else {
        // As large as the file is now; a file that grows meanwhile is read
        // on, in pieces, while it stays under the limit.
        result.status = FileBytes::Status::Read;
        // The spare byte lets the end show without growing: for 10 bytes the buffer is 11, and the
        // second read returns 0.
        result.bytes.resize(qsizetype(st.st_size) + 1);
        qsizetype done = 0;
        for (;;) {
            if (done == result.bytes.size()) {
                if (done > maxBytes) {
                    result = failed(FileBytes::Status::TooLarge);
                    break;
                }
                result.bytes.resize(done + 64 * 1024);
            }
            const ssize_t n =
                ::read(fd, result.bytes.data() + done, size_t(result.bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = failed(FileBytes::Status::Failed, errno);
                break;
            }
            if (n == 0)
                break;
            done += n;
        }
        if (result.ok()) {
            // The last piece may pass the limit without filling: with a limit of 100, a file grown
            // from 10 to 200 bytes is refused here.
            if (done > maxBytes)
                result = failed(FileBytes::Status::TooLarge);
            else
                result.bytes.truncate(done);
        }
    }
    ::close(fd);
    return result;
}
