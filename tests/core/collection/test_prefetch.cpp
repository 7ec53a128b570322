// The record book is read on worker threads before the application object
// exists. Those threads may use Qt (files, strings) before the main thread
// has: the thread that runs main() must still be Qt's main thread, or the
// application starts with "QApplication was not created in the main()
// thread" and events and timers go to a thread that has ended.

#include "core/collection/recordbook.h"
#include "core/files/paths.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace {
QtMessageHandler previousHandler = nullptr;
bool warnedOfAnotherMainThread = false;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("not created in the main() thread")))
        warnedOfAnotherMainThread = true;
    previousHandler(type, context, text);
}
} // namespace

int main(int argc, char* argv[]) {
    previousHandler = qInstallMessageHandler(watchMessages);
    char folderTemplate[] = "/tmp/corvanel-prefetch-XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string folder = folderTemplate;
    // The data file is a pipe: the reading thread waits in it, holding its
    // file object, while the application is made, as a slow disk makes it.
    const std::string dataFile = folder + "/AvatarDate.vrk";
    if (::mkfifo(dataFile.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        return 2;
    }
    paths::setRunDirectory(QString::fromStdString(folder));
    prefetchRecordBook();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    QCoreApplication app(argc, argv);
    // The waiting thread gets its records; the book then finds a regular
    // file in the pipe's place and reads that.
    const char* const records = "a|example.org/a\r\nb|example.org/b\r\n";
    std::ofstream(dataFile, std::ios::binary) << records;
    std::ofstream(dataFile + ".regular", std::ios::binary) << records;
    std::filesystem::rename(dataFile + ".regular", dataFile);
    RecordBook book;
    LoadRecordBook(book);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    bool passed = true;
    if (warnedOfAnotherMainThread) {
        std::fprintf(stderr,
                     "FAIL: the application was made on another thread than Qt's main one\n");
        passed = false;
    }
    if (book.count() != 2) {
        std::fprintf(stderr, "FAIL: the book holds %d records, not 2\n", book.count());
        passed = false;
    }
    std::printf("%s\n", passed ? "PASS: prefetch before the application" : "FAIL");
    return passed ? 0 : 1;
}
