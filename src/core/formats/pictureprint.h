#pragma once

// A picture's print: what it looks like, in a few hundred bytes, so that two
// pictures can be told alike even when one is a re-saved or re-encoded copy
// of the other (a capture stored again as JPEG, a JPEG saved at another
// quality). The picture is first brought down to one colour for each 8 x 8
// block, as a JPEG decoder gives it at an eighth of its size; the print is
// then the brightness on a 32 x 24 grid and the colour on a 16 x 12 grid
// over the whole picture. Two prints look alike when no part of the grids
// differs by more than a few levels: a copy changes every part a little, a
// different picture changes some part a lot.
//
// Safe to call from any thread.

#include <QByteArray>
#include <array>
#include <optional>

struct PicturePrint {
    static constexpr int Columns = 32;
    static constexpr int Rows = 24;
    static constexpr int ColourColumns = 16;
    static constexpr int ColourRows = 12;
    // The largest difference of one part of the grids between pictures that
    // look alike, in levels of 255.
    static constexpr int BrightnessTolerance = 8;
    static constexpr int ColourTolerance = 6;

    static constexpr int SummaryColumns = 4;
    static constexpr int SummaryRows = 3;

    std::array<quint8, Columns * Rows> brightness{};
    // Blue then red difference (Cb, Cr), each 16 x 12.
    std::array<quint8, ColourColumns * ColourRows * 2> colour{};
    // Brightness, blue and red difference on a 4 x 3 grid, each part the
    // mean of the finer grid's parts in it: two pictures whose summaries
    // differ by more than a level beyond the tolerance cannot look alike,
    // and most pairs are told apart here.
    std::array<quint8, SummaryColumns * SummaryRows * 3> summary{};
    int meanBrightness = 0; // of the brightness grid, rounded down

    bool operator==(const PicturePrint&) const = default;
};

// The print of the picture file `bytes` (any format the picture boxes show);
// nothing when it cannot be read.
std::optional<PicturePrint> printPicture(const QByteArray& bytes);

bool picturesLookAlike(const PicturePrint& a, const PicturePrint& b);
