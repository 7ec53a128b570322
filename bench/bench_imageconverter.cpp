// The image converter against cjpeg run as a process, on the same 352 x 252
// BMP picture, with the same settings (quality 100, optimised coding).
//
//   bench_imageconverter [repetitions]

#include "core/formats/imageconverter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// Writes one synthetic BMP to a temporary directory, then has timeIt run two steps on it in turn:
// the converter inside this process, and a spawned cjpeg that is waited for. Each step overwrites
// its own output file on every run, so the sizes printed at the end are those of the last run. A
// failed timed step ends the program, so figures are printed only when every timed run succeeded.
extern char** environ;

namespace {

// A photo-like picture: gradients with noise, as a 24-bit bottom-up BMP.
QByteArray photoLikeBmp(int width, int height) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 3 needs 9 bytes and gets 12, while
    // 352 needs 1056 and gets no padding.
    const int stride = (width * 3 + 3) / 4 * 4;
    QByteArray b(54 + stride * height, '\0');
    // Stores the value lowest byte first, as BMP headers require, whatever the machine's byte
    // order.
    auto put32 = [&b](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, quint32(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    b[26] = 1;
    b[28] = 24;
    put32(34, quint32(stride * height));
    // The fixed seed gives the same noise, and so the same picture, on every run.
    QRandomGenerator generator(11);
    for (int y = 0; y < height; ++y) {
        // A positive height in the header means bottom-up rows, so y = 0 goes to the last row of
        // the pixel data.
        char* row = b.data() + 54 + (height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const int noise = int(generator.bounded(20));
            row[3 * x] = char((x * 200 / width + noise) & 0xFF);
            row[3 * x + 1] = char((y * 220 / height + noise) & 0xFF);
            // Pixels are stored blue, green, red. Red needs no mask: at 352 x 252 it peaks at 149
            // + 60 = 209.
            row[3 * x + 2] = char(((x + y) * 150 / (width + height) + (x / 16 + y / 16) % 2 * 60));
        }
    }
    return b;
}

bool runProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer. The other pointers borrow
    // from args, which outlives the call.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Figures {
    double mean = 0;
    double median = 0;
};

// Needs at least one repetition, since the mean divides by the count; main clamps its argument to
// ensure this.
template <typename Step> Figures timeIt(int repetitions, Step step) {
    step(); // warm-up
    std::vector<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!step()) {
            std::fprintf(stderr, "step failed\n");
            std::exit(1);
        }
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    Figures f;
    for (double v : ms)
        f.mean += v;
    f.mean /= double(ms.size());
    // With an even count this is the upper of the two middle values: for 200 runs, ms[100].
    f.median = ms[ms.size() / 2];
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (cjpeg.isEmpty()) {
        std::fprintf(stderr, "cjpeg not found (Debian package libjpeg-turbo-progs)\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bmp"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(photoLikeBmp(352, 252)) < 0)
            return 1;
    }
    const QString ours = dir.filePath(QStringLiteral("ours.jpg"));
    const QString theirs = dir.filePath(QStringLiteral("cjpeg.jpg"));

    const Figures converter = timeIt(
        repetitions, [&] { return convertImageToJpeg(source, ours) == Conversion::Written; });
    const std::vector<std::string> command = {cjpeg.toStdString(), "-quality", "100",
                                              "-optimize",         "-outfile", theirs.toStdString(),
                                              source.toStdString()};
    const Figures process = timeIt(repetitions, [&] { return runProcess(command); });

    std::printf("352 x 252 BMP to JPEG, quality 100, optimised coding, %d repetitions\n",
                repetitions);
    std::printf("  convertImageToJpeg : mean %7.3f ms  median %7.3f ms  %lld bytes\n",
                converter.mean, converter.median, QFileInfo(ours).size());
    std::printf("  cjpeg process      : mean %7.3f ms  median %7.3f ms  %lld bytes\n", process.mean,
                process.median, QFileInfo(theirs).size());
    std::printf("  ratio (converter / cjpeg, median): %.3f\n", converter.median / process.median);
    return 0;
}
