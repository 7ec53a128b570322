#pragma once

// The file work of an import, from plain data to plain data, so that it can
// run on a thread of its own: the pictures moved into the cache folder (each
// one they replace kept aside) and the records' lines added to the data
// file, as one FileStep.

#include "core/collection/changeresult.h"
#include "core/collection/history.h"
#include "core/collection/offloop.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class KeptFolder;

struct ImportFiles {
    QString dataFile;
    QString cacheFolder;
    QString journal;
    std::shared_ptr<KeptFolder> kept; // where kept pictures wait when no trash serves
    QString folder;                   // the package's pictures are here
    QStringList pictures;             // their names
    QByteArray lines;                 // the records' lines, as the data file holds them
    QString stepText;                 // names the trash folder of the pictures replaced
};

struct ImportedFiles {
    ChangeError failure;    // Cancelled, PicturesNotStored, a data file not saved
    QByteArray dataAfter;   // the data file now (lines given)
    qsizetype addedAt = -1; // where the lines went in
    qsizetype addedSize = 0;
    std::vector<PictureSwap> pictures; // each in place, with what it replaced
};

// Does the file work of `files`; `progress(done, total)` is asked before each
// picture is planned and each change of a file (false stops it, and
// everything is as before). Safe on any thread.
ImportedFiles moveImportIn(const ImportFiles& files, const WorkProgress& progress = {});
