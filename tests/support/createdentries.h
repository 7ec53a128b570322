#pragma once

// Which entries an action creates in a folder, even those it removes again
// before it returns: scratch files and folders are seen by their names.

#include <QFile>
#include <QStringList>
#include <functional>
#include <optional>
#include <sys/inotify.h>
#include <unistd.h>

namespace testsupport {

// The names created directly inside `folder` while `action` runs, in order.
// Nothing when the folder cannot be watched; the action then does not run.
inline std::optional<QStringList> createdEntries(const QString& folder,
                                                 const std::function<void()>& action) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    if (::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_CREATE) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    action();
    // The kernel queues each event as the entry is made; all are there now.
    QStringList names;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0)
                names << QFile::decodeName(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return names;
}

} // namespace testsupport
