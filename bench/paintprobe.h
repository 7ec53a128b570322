#pragma once

// Reports the first paint of a window on standard output ("painted" and the
// peak memory in kB), then ends the event loop. Shared by the start-up
// benchmark's child programs.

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
                const qsizetype at = text.indexOf("VmHWM:");
                const long peakKb =
                    at < 0 ? 0 : text.mid(at + 6, 20).trimmed().split(' ')[0].toLong();
                std::printf("painted %ld\n", peakKb);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};
