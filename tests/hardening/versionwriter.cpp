// Keeps, thins or restores a version of a run folder and stops itself with
// SIGKILL at the n-th step (counted from 0) of the versions' file work, after
// printing the step's name; prints "finished <steps>" when it has fewer.
//   versionwriter keep <run folder> <n>
//   versionwriter thin <run folder> <n>            every version but the newest
//   versionwriter restore <run folder> <version> <n>
//       Collection::restoreVersion, as the window runs it

#include "core/collection/collection.h"
#include "core/storage/versionstore.h"

#include <QCoreApplication>
#include <QDateTime>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int stepsTaken = 0;

static void stopAtStep(int stop) {
    VersionStore::setStepHook([stop](const char* step) {
        if (stepsTaken++ == stop) {
            std::printf("%s\n", step);
            std::fflush(stdout);
            std::raise(SIGKILL);
        }
        return true;
    });
}

static int finished(bool ok) {
    std::printf("finished %d\n", stepsTaken);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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
    if (argc >= 5 && std::strcmp(argv[1], "restore") == 0) {
        Collection collection(QString::fromLocal8Bit(argv[2]), nullptr);
        collection.load();
        stopAtStep(std::atoi(argv[4]));
        return finished(collection.restoreVersion(QString::fromLocal8Bit(argv[3])).ok());
    }
    std::fputs("usage: versionwriter keep|thin <run folder> <n> | "
               "restore <run folder> <version> <n>\n",
               stderr);
    return 2;
}
