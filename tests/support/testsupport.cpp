/*
 * Moves a test into a scratch folder and handles files there as whole byte arrays.
 */
#include "support/testsupport.h"

#include <QDirIterator>

namespace testsupport {

RunDirectory::RunDirectory() {
    paths::setRunDirectory(m_dir.path());
    // The current folder is process-wide, so relative paths anywhere in the process now resolve
    // here.
    QDir::setCurrent(m_dir.path());
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure too.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entriesUnder(const QString& root) {
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting makes two listings comparable.
    names.sort();
    return names;
}

QByteArray g(const char* utf8) {
    return gbk::fromUnicode(QString::fromUtf8(utf8));
}

} // namespace testsupport
