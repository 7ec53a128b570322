#pragma once

// Reports the first paint of a window on standard output ("painted", the
// peak memory and the resident memory at that moment, in kB), then ends the
// event loop. Shared by the start-up benchmark's child programs.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <cstdio>

class PaintProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            // Let the paint finish, then report and leave.
            QTimer::singleShot(0, [] {
                QFile status("/proc/self/status");
                status.open(QIODevice::ReadOnly);
                const QByteArray text = status.readAll();
                const auto kb = [&text](const char* key) {
                    const qsizetype at = text.indexOf(key);
                    return at < 0
                               ? 0L
                               : text.mid(at + qstrlen(key), 20).trimmed().split(' ')[0].toLong();
                };
                std::printf("painted %ld %ld\n", kb("VmHWM:"), kb("VmRSS:"));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};
