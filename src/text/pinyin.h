#pragma once

// The Mandarin readings of GBK's Han characters, without tones and with
// u-umlaut written "v" (绿: "lu", "lv"), every reading of a character with
// several. Compiled in from the Unicode Han database; nothing is read at run
// time.

#include "gbkfind.h" // gbk::FoldedChar

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "pinyintable.h"

namespace pinyin {

// The reading set of a character as gbk::FoldedChar gives it (lead * 256 +
// trail for a two-byte one), an index into table::Sets; 0 for a character
// without readings: every one-byte character, and the two-byte ones that
// are no Han characters.
inline quint16 readingSet(gbk::FoldedChar c) {
    const int lead = c >> 8;
    const int trail = c & 0xFF;
    if (lead < table::FirstLead || lead == 0xFF || trail < table::FirstTrail || trail == 0xFF)
        return 0;
    return table::SetOfCode[(lead - table::FirstLead) * table::Trails +
                            (trail - table::FirstTrail)];
}

// The readings of the first character of `gbkText`, in alphabetical order;
// none for a character without readings.
QList<QByteArray> readings(QByteArrayView gbkText);

} // namespace pinyin
