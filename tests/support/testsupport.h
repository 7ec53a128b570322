#pragma once

// Shared helpers for the tests: a scratch run directory and file bytes.

#include "core/files/paths.h"
#include "text/gbktext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace testsupport {

// A fresh run directory for the lifetime of the object, also the current
// folder.
class RunDirectory {
public:
    RunDirectory();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.path() + u'/' + relative; }

private:
    QTemporaryDir m_dir;
};

// The whole file; empty when it cannot be read.
QByteArray readBytes(const QString& path);

// Writes `bytes` as the whole file, making its folders. False when it could
// not.
bool writeBytes(const QString& path, const QByteArray& bytes);

// Every entry under `root`, relative to it, hidden ones included, sorted.
QStringList entriesUnder(const QString& root);

// GBK bytes of a UTF-8 literal.
QByteArray g(const char* utf8);

} // namespace testsupport
