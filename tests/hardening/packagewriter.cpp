// Exports or imports record packages in an endless loop until it is killed.
//   packagewriter export <target> <folder A> <folder B>
//       CompressFolder of A and B in turn over the same package file
//   packagewriter collection-export <run directory> <target>
//       the collection's export of its cache folder and data file, over and
//       over into the same package file
//   packagewriter import <run directory> <package>
//       unpacks the package into a tagged scratch folder and imports it
//       (Collection::importPackage: its pictures into the cache folder, its
//       records onto the data file), stopped after the last record so that
//       all of it is taken back as a cancelled import does
// Prints "ready" once the loop is about to start.

#include "core/collection/collection.h"
#include "core/collection/packagepictures.h"
#include "core/formats/ziparchive.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

static void ready() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 5 && std::strcmp(argv[1], "export") == 0) {
        const QString target = QString::fromLocal8Bit(argv[2]);
        const QString sources[2] = {QString::fromLocal8Bit(argv[3]),
                                    QString::fromLocal8Bit(argv[4])};
        ready();
        for (unsigned i = 0;; ++i)
            CompressFolder(sources[i % 2], target);
    }
    if (argc >= 4 && std::strcmp(argv[1], "collection-export") == 0) {
        Collection collection(QString::fromLocal8Bit(argv[2]), nullptr);
        collection.load();
        const QString target = QString::fromLocal8Bit(argv[3]);
        ready();
        for (;;)
            if (!collection.exportPackage(target).ok())
                return 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "import") == 0) {
        const QString run = QString::fromLocal8Bit(argv[2]);
        const QString package = QString::fromLocal8Bit(argv[3]);
        Collection collection(run, nullptr);
        collection.load();
        ready();
        for (;;) {
            UnpackedPackage unpacked(run);
            if (unpacked.unpack(package) != ArchiveResult::Done)
                return 1;
            // Stopped after the last record: everything is taken back.
            const ChangeResult result = collection.importPackage(
                unpacked.folder(), [](int done, int total) { return done < total; });
            if (result.status != ChangeResult::Status::Cancelled || !result.picturesAside.isEmpty())
                return 1;
        }
    }
    std::fputs("usage: packagewriter export <target> <folder A> <folder B> | "
               "collection-export <run directory> <target> | "
               "import <run directory> <package>\n",
               stderr);
    return 2;
}
