#pragma once

// The trash of a trial: the home trash in `home` ($XDG_DATA_HOME there), or,
// not `usable`, none at all (a file where its folder would be), for this
// process and the writers it starts, for the object's lifetime.

#include "support/testsupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

class TrashOfTrial {
public:
    explicit TrashOfTrial(const QString& home, bool usable = true)
        : m_saved(qgetenv("XDG_DATA_HOME")), m_folder(home + QStringLiteral("/Trash")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(home));
        if (!usable)
            writeBytes(home, "no trash here");
    }
    ~TrashOfTrial() { qputenv("XDG_DATA_HOME", m_saved); }
    TrashOfTrial(const TrashOfTrial&) = delete;
    TrashOfTrial& operator=(const TrashOfTrial&) = delete;
    QString folder() const { return m_folder; }

private:
    QByteArray m_saved;
    QString m_folder;
};

} // namespace testsupport
