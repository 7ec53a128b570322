// Keeps, thins or restores a version of a run folder and stops itself with
// SIGKILL at the n-th step (counted from 0) of the versions' file work (and
// of the FileStep a restore and its undo and redo run), after printing the
// step's name; prints "finished <steps>" when it has fewer.
//   versionwriter keep <run folder> <n>
//   versionwriter thin <run folder> <n>            every version but the newest
//   versionwriter restore|undo|redo <run folder> <version> <n>
//       Collection::restoreVersion, as the window runs it; or, after it,
//       its undo; or, after the undo, its redo

#include "core/collection/collection.h"
#include "core/storage/filestep.h"
#include "core/storage/versionstore.h"
#include "stopatstep.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void stopAtStep(int stop) {
    const auto kill = stopatstep::killAt(stop);
    VersionStore::setStepHook([kill](const char* step) {
        kill(step);
        return true;
    });
    setFileStepHook(kill);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using stopatstep::finished;
    if (argc >= 4 && std::strcmp(argv[1], "keep") == 0) {
        VersionStore store(QString::fromLocal8Bit(argv[2]));
        stopAtStep(std::atoi(argv[3]));
        return finished(store.keep(VersionManifest::Reason::Change).outcome ==
                        VersionStore::Kept::Outcome::Kept);
    }
    if (argc >= 4 && std::strcmp(argv[1], "thin") == 0) {
        VersionStore store(QString::fromLocal8Bit(argv[2]));
        stopAtStep(std::atoi(argv[3]));
        const qint64 later = QDateTime::currentMSecsSinceEpoch() + 400LL * 24 * 3600 * 1000;
        return finished(store.thin(later, 1) > 0);
    }
    const QByteArray what = argc >= 5 ? argv[1] : "";
    if (what == "restore" || what == "undo" || what == "redo") {
        Collection collection(QString::fromLocal8Bit(argv[2]), nullptr);
        collection.load();
        const int stop = std::atoi(argv[4]);
        if (what == "restore")
            stopAtStep(stop);
        if (!collection.restoreVersion(QString::fromLocal8Bit(argv[3])).ok())
            return finished(false);
        if (what == "restore")
            return finished(true);
        if (what == "undo")
            stopAtStep(stop);
        if (!collection.undo().ok())
            return finished(false);
        if (what == "undo")
            return finished(true);
        stopAtStep(stop);
        return finished(collection.redo().ok());
    }
    std::fputs("usage: versionwriter keep|thin <run folder> <n> | "
               "restore|undo|redo <run folder> <version> <n>\n",
               stderr);
    return 2;
}
