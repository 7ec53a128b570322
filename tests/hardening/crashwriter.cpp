// Rewrites or appends to a data file in an endless loop until it is killed.
//   crashwriter replace <file>     replaceFileAtomically, old and new content in turn
//   crashwriter rewrite <file>     replaceFileContent, old and new content in turn
//   crashwriter large <file>       replaceFileAtomically of two files over
//                                  ReleasedApartBytes in turn
//   crashwriter book <file>        RewriteRecordFile of two books in turn, their
//                                  lines in many pieces (crashcontent::loadPieced)
//   crashwriter ini <file>         writeIniValue, switching between two values
//   crashwriter append <file> <i>  appendRecordLineToFile of records i, i+1, ...
// Prints "ready" once the loop is about to start.
//
// Or stops itself with SIGKILL at the n-th step (counted from 0) of one
// in-place rewrite, or of the recovery of an interrupted one, after printing
// the step's name; prints "finished <steps>" when it has fewer steps:
//   crashwriter inplace <file> <case> <n>  replaceFileContent of crashcontent::inPlaceCase
//   crashwriter recover <file> <n>         readIndexedRecordFile

#include "core/files/safefile.h"
#include "crashcontent.h"
#include "stopatstep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void ready() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc >= 3 &&
        (std::strcmp(argv[1], "replace") == 0 || std::strcmp(argv[1], "rewrite") == 0)) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        const QByteArray versions[2] = {crashcontent::oldFile(), crashcontent::newFile()};
        const bool atomic = std::strcmp(argv[1], "replace") == 0;
        ready();
        for (unsigned i = 1;; ++i) {
            if (atomic)
                replaceFileAtomically(path, versions[i % 2]);
            else
                replaceFileContent(path, versions[i % 2]);
        }
    }
    if (argc >= 3 && std::strcmp(argv[1], "large") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        const QByteArray versions[2] = {crashcontent::largeFile(false),
                                        crashcontent::largeFile(true)};
        ready();
        for (unsigned i = 1;; ++i)
            replaceFileAtomically(path, versions[i % 2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "book") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        RecordBook books[2];
        crashcontent::loadPieced(books[0], crashcontent::oldFile());
        crashcontent::loadPieced(books[1], crashcontent::newFile());
        ready();
        for (unsigned i = 1;; ++i)
            RewriteRecordFile(books[i % 2], path);
    }
    if (argc >= 3 && std::strcmp(argv[1], "ini") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        ready();
        for (unsigned i = 1;; ++i)
            writeIniValue(path, "Web", "top", i % 2 ? "1234.5" : "-20");
    }
    if (argc >= 4 && std::strcmp(argv[1], "append") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        ready();
        for (int i = std::atoi(argv[3]);; ++i) {
            const Record record = crashcontent::appended(i);
            appendRecordLineToFile(path, record.name, record.address);
        }
    }
    if (argc >= 5 && std::strcmp(argv[1], "inplace") == 0) {
        const QByteArray content = crashcontent::inPlaceCase(argv[3]).second;
        setInPlaceStepHook(stopatstep::killAt(std::atoi(argv[4])));
        return stopatstep::finished(replaceFileContent(QString::fromLocal8Bit(argv[2]), content));
    }
    if (argc >= 4 && std::strcmp(argv[1], "recover") == 0) {
        setInPlaceStepHook(stopatstep::killAt(std::atoi(argv[3])));
        return stopatstep::finished(
            readIndexedRecordFile(QString::fromLocal8Bit(argv[2])).has_value());
    }
    std::fputs("usage: crashwriter replace|rewrite|large|book|ini <file> | append <file> <i> | "
               "inplace <file> <case> <n> | recover <file> <n>\n",
               stderr);
    return 2;
}
