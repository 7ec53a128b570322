// Asks the gallery's loader for the tile of one record and ends the way the
// program does when its last window goes: main returns, and the loader with
// its workers is destroyed.
//   thumbnailprobe <cache folder> <thumbnail root> <record name>
// Prints the tile's state ("Ready", "NoPicture", "Unreadable", or "Loading"
// when it was not done within 5 s).

#include "core/storage/picturecache.h"
#include "core/storage/thumbnailcache.h"
#include "gallery/thumbnailloader.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fputs("usage: thumbnailprobe <cache folder> <thumbnail root> <record name>\n", stderr);
        return 2;
    }
    const PictureCache pictures(QString::fromLocal8Bit(argv[1]));
    ThumbnailLoader loader(pictures, ThumbnailCache(QString::fromLocal8Bit(argv[2])));
    loader.setBoxSize(QSize(ThumbnailCache::Normal, ThumbnailCache::Normal));
    const QByteArray name(argv[3]);
    loader.tile(name);
    loader.waitForIdle(5000);
    const char* const states[] = {"Loading", "Ready", "NoPicture", "Unreadable"};
    std::printf("%s\n", states[int(loader.tile(name).state)]);
    std::fflush(stdout);
    return 0;
}
