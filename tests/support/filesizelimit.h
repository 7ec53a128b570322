#pragma once

// A full disk for tests: lowers the file size limit of this process for the
// object's lifetime, so that a write beyond it fails with EFBIG.

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <utility>

namespace testsupport {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_signal)(int) = nullptr;
};

// What `write()` answers while a file takes at most `bytes`, and errno
// right after it.
template <typename Write> std::pair<bool, int> onFullDisk(rlim_t bytes, Write write) {
    const FileSizeLimit full(bytes);
    errno = 0;
    const bool written = write();
    return {written, errno};
}

} // namespace testsupport
