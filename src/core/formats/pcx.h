#pragma once

// PCX pictures: 8 bits per pixel with the 256-colour palette at the end (or
// grey when the palette is missing), 24 bits as three 8-bit planes, and 1 bit
// per pixel in one to four planes with the header's 16 colours. Run-length
// encoded or plain.

#include <QByteArray>
#include <QImage>

// True when `data` starts like a PCX header (maker byte 0x0A, a known
// version and encoding).
bool looksLikePcx(const QByteArray& data);

// Decodes a PCX picture. A null image for anything it cannot read: a bad or
// lying header, a size beyond what the data can hold, truncated pixel data.
QImage decodePcx(const QByteArray& data);
