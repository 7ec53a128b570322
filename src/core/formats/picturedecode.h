#pragma once

// One decoder for the pictures of the cache folder, recognised by their first
// bytes whatever the file is called: BMP (the captures, saved with a .jpg
// name), JPEG, PNG, GIF (its first frame), TIFF, icons and cursors, PCX.
// Safe to call from any thread.

#include <QByteArray>
#include <QImage>
#include <QSize>

// Picture files larger than this are never read to be shown (the preview,
// the gallery and its thumbnails): many times the largest picture the
// program writes, and reading a package bomb would take the memory.
inline constexpr qint64 MaxShownPictureBytes = 256LL * 1024 * 1024;

// What a picture is, by its first bytes alone: a file name says nothing.
enum class PictureKind { None, Bmp, Jpeg, Png, Gif, Tiff, Icon, Pcx };
PictureKind pictureKind(const QByteArray& bytes);

// Decodes `bytes`. With a valid `maxSize` the picture comes back scaled down,
// keeping its proportions, to fit inside it (never up); a JPEG is scaled while
// it is decoded, so a large one costs little more than its small version.
// A null image for anything that cannot be read.
QImage decodePicture(const QByteArray& bytes, QSize maxSize = QSize());

// Pictures decoded so far by decodePicture on the application's main thread
// (the benchmark checks that the gallery leaves it none).
quint64 picturesDecodedOnMainThread();
