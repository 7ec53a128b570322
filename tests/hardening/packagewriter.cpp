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
//   packagewriter cycle <run directory> <package>
//       unpacks the package, imports it, then takes the import back and
//       makes it again in turn (undo, redo, undo, ...)
// Prints "ready" once the loop is about to start.
//
// Or stops itself with SIGKILL at the n-th step (counted from 0) of one
// FileStep, after printing the step's name; prints "finished <steps>" when it
// has fewer steps:
//   packagewriter step <run directory> <package> import|undo|redo <n>
//       the import of the package, or its undo (after the import), or its
//       redo (after the import and its undo)
//   packagewriter recover <run directory> <n>
//       the next start's settling of a step left half done

#include "core/collection/collection.h"
#include "core/collection/packagepictures.h"
#include "core/collection/recordbook.h"
#include "core/formats/ziparchive.h"
#include "core/storage/filestep.h"
#include "stopatstep.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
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
            if (result.status != ChangeError::Status::Cancelled)
                return 1;
        }
    }
    if (argc >= 4 && std::strcmp(argv[1], "cycle") == 0) {
        const QString run = QString::fromLocal8Bit(argv[2]);
        Collection collection(run, nullptr);
        collection.load();
        UnpackedPackage unpacked(run);
        if (unpacked.unpack(QString::fromLocal8Bit(argv[3])) != ArchiveResult::Done)
            return 1;
        ready();
        if (!collection.importPackage(unpacked.folder()).ok())
            return 1;
        for (bool back = true;; back = !back)
            if (!(back ? collection.undo() : collection.redo()).ok())
                return 1;
    }
    if (argc >= 6 && std::strcmp(argv[1], "step") == 0) {
        const QString run = QString::fromLocal8Bit(argv[2]);
        const QByteArray what = argv[4];
        Collection collection(run, nullptr);
        collection.load();
        UnpackedPackage unpacked(run);
        if (unpacked.unpack(QString::fromLocal8Bit(argv[3])) != ArchiveResult::Done)
            return 1;
        if (what == "import")
            setFileStepHook(stopatstep::killAt(std::atoi(argv[5])));
        if (!collection.importPackage(unpacked.folder()).ok())
            return stopatstep::finished(false);
        if (what == "import")
            return stopatstep::finished(true);
        if (what == "undo")
            setFileStepHook(stopatstep::killAt(std::atoi(argv[5])));
        if (!collection.undo().ok())
            return stopatstep::finished(false);
        if (what == "undo")
            return stopatstep::finished(true);
        setFileStepHook(stopatstep::killAt(std::atoi(argv[5])));
        return stopatstep::finished(collection.redo().ok());
    }
    if (argc >= 4 && std::strcmp(argv[1], "recover") == 0) {
        setFileStepHook(stopatstep::killAt(std::atoi(argv[3])));
        claimRunDirectory(QString::fromLocal8Bit(argv[2]), recoverInterruptedStep);
        return stopatstep::finished(true);
    }
    std::fputs("usage: packagewriter export <target> <folder A> <folder B> | "
               "collection-export <run directory> <target> | "
               "import|cycle <run directory> <package> | "
               "step <run directory> <package> import|undo|redo <n> | "
               "recover <run directory> <n>\n",
               stderr);
    return 2;
}
