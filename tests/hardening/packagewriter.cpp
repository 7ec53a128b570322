// Exports or imports record packages in an endless loop until it is killed.
//   packagewriter export <target> <folder A> <folder B>
//       CompressFolder of A and B in turn over the same package file
//   packagewriter import <run directory> <package>
//       unpacks the package into a tagged scratch folder, puts its pictures
//       into the cache folder (PackagePictures), appends its records to the
//       data file, then takes all of it back as a cancelled import does
// Prints "ready" once the loop is about to start.

#include "core/recordfile.h"
#include "core/ziparchive.h"
#include "packages/recordpackages.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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
    if (argc >= 4 && std::strcmp(argv[1], "import") == 0) {
        const QString run = QString::fromLocal8Bit(argv[2]);
        const QString package = QString::fromLocal8Bit(argv[3]);
        const QByteArray dataFile = QFile::encodeName(run + QStringLiteral("/AvatarDate.vrk"));
        ready();
        for (;;) {
            QTemporaryDir scratch(run + QStringLiteral("/import") + QLatin1String(ScratchTag) +
                                  QStringLiteral("XXXXXX"));
            if (ExtractArchive(package, scratch.path()) != 1)
                return 1;
            struct stat before {};
            if (::stat(dataFile.constData(), &before) != 0)
                return 1;
            PackagePictures pictures(run + QStringLiteral("/images"), run);
            if (!pictures.moveIn(scratch.path()))
                return 1;
            QByteArray records;
            if (!ReadRecordFile(scratch.path() + QStringLiteral("/AvatarDate.vrk"), &records))
                return 1;
            for (const Record& record : ParseRecordFile(records))
                AppendRecordLineToFile(run + QStringLiteral("/AvatarDate.vrk"), record.name,
                                       record.address);
            if (::truncate(dataFile.constData(), before.st_size) != 0 || !pictures.rollBack())
                return 1;
        }
    }
    std::fputs("usage: packagewriter export <target> <folder A> <folder B> | "
               "import <run directory> <package>\n",
               stderr);
    return 2;
}
