// Rewrites or appends to a data file in an endless loop until it is killed.
//   crashwriter replace <file>     ReplaceFileAtomically, old and new content in turn
//   crashwriter ini <file>         WriteIniValue, switching between two values
//   crashwriter append <file> <i>  AppendRecordLineToFile of records i, i+1, ...
// Prints "ready" once the loop is about to start.

#include "crashcontent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void ready() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "replace") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        const QByteArray versions[2] = {crashcontent::oldFile(), crashcontent::newFile()};
        ready();
        for (unsigned i = 1;; ++i)
            ReplaceFileAtomically(path, versions[i % 2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "ini") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        ready();
        for (unsigned i = 1;; ++i)
            WriteIniValue(path, "Web", "top", i % 2 ? "1234.5" : "-20");
    }
    if (argc >= 4 && std::strcmp(argv[1], "append") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        ready();
        for (int i = std::atoi(argv[3]);; ++i) {
            const Record record = crashcontent::appended(i);
            AppendRecordLineToFile(path, record.name, record.address);
        }
    }
    std::fputs("usage: crashwriter replace <file> | ini <file> | append <file> <i>\n", stderr);
    return 2;
}
