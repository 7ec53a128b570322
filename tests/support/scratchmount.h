#pragma once

// A small file system of its own for a test: tmpfs, or btrfs on a loop image.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

namespace testsupport {

// A small file system of its own, mounted for the lifetime of the object:
// "tmpfs" of `bytes`, or "btrfs" on a loop image of that size. Root only.
class ScratchMount {
public:
    ScratchMount(const QString& type, qint64 bytes) {
        if (geteuid() != 0) {
            m_why = "mounting needs root";
            return;
        }
        QStringList arguments;
        if (type == "tmpfs") {
            arguments = {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(bytes), "tmpfs"};
        } else {
            const QString image = m_images.filePath("image");
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
                m_why = "no room for the image";
                return;
            }
            file.close();
            QProcess mkfs;
            mkfs.start("mkfs.btrfs", {"-q", "--mixed", image});
            if (!mkfs.waitForFinished(60000) || mkfs.exitStatus() != QProcess::NormalExit ||
                mkfs.exitCode() != 0) {
                m_why = "mkfs.btrfs is missing or failed (Debian package btrfs-progs)";
                return;
            }
            arguments = {"-o", "loop", image};
        }
        QProcess mount;
        mount.start("mount", arguments << m_point.path());
        m_mounted = mount.waitForFinished(60000) && mount.exitStatus() == QProcess::NormalExit &&
                    mount.exitCode() == 0;
        if (!m_mounted)
            m_why = "mount failed: " + QString::fromLocal8Bit(mount.readAllStandardError());
    }
    ~ScratchMount() {
        if (m_mounted)
            QProcess::execute("umount", {m_point.path()});
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool ok() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_point.path(); }

private:
    QTemporaryDir m_images;
    QTemporaryDir m_point;
    bool m_mounted = false;
    QString m_why;
};

} // namespace testsupport
