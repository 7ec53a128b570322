#pragma once

// Shared helpers for the tests: a scratch run directory and file bytes.

#include "core/files/paths.h"
#include "text/gbktext.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace testsupport {

// A fresh run directory for the lifetime of the object.
class RunDirectory {
public:
    RunDirectory() {
        paths::setRunDirectory(m_dir.path());
        QDir::setCurrent(m_dir.path());
    }
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.path() + u'/' + relative; }

private:
    QTemporaryDir m_dir;
};

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every entry under `root`, relative to it, hidden ones included, sorted.
inline QStringList entriesUnder(const QString& root) {
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    names.sort();
    return names;
}

// GBK bytes of a UTF-8 literal.
inline QByteArray g(const char* utf8) {
    return gbk::fromUnicode(QString::fromUtf8(utf8));
}

} // namespace testsupport
