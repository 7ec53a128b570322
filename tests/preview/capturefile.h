#pragma once

// Reading back a captured BMP file image in the tests.

#include <QByteArray>
#include <QColor>
#include <QTest>
#include <QtEndian>
#include <array>

namespace capturefile {

inline quint32 field(const QByteArray& bmp, int offset, int size) {
    return size == 2 ? qFromLittleEndian<quint16>(bmp.constData() + offset)
                     : qFromLittleEndian<quint32>(bmp.constData() + offset);
}

// A pixel of a 24-bit bottom-up BMP file image, (0,0) at the top left.
inline QColor pixel(const QByteArray& bmp, int x, int y) {
    const int width = int(field(bmp, 18, 4));
    const int height = int(field(bmp, 22, 4));
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const qsizetype at = 54 + qsizetype(height - 1 - y) * rowBytes + x * 3;
    return QColor(uchar(bmp.at(at + 2)), uchar(bmp.at(at + 1)), uchar(bmp.at(at)));
}

// Every header field of a 352 x 252 capture, as the file layout fixes it.
inline void verifyHeader(const QByteArray& bmp) {
    QCOMPARE(bmp.size(), 266166);
    QCOMPARE(bmp.left(2), QByteArray("BM"));
    const QList<std::array<int, 3>> header = {
        {2, 4, 266166},  {6, 2, 0},    {8, 2, 0},  {10, 4, 54}, {14, 4, 40},
        {18, 4, 352},    {22, 4, 252}, {26, 2, 1}, {28, 2, 24}, {30, 4, 0},
        {34, 4, 266112}, {38, 4, 0},   {42, 4, 0}, {46, 4, 0},  {50, 4, 0}};
    for (const auto& [offset, size, value] : header)
        QCOMPARE(field(bmp, offset, size), quint32(value));
}

} // namespace capturefile
