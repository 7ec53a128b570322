/*
 * Pairs a text's first two bytes into a table code and copies out that code's syllables.
 */
#include "pinyin.h"

namespace pinyin {

QList<QByteArray> readings(QByteArrayView gbkText) {
    QList<QByteArray> result;
    // A lone lead byte has no trail byte to look up.
    if (gbkText.size() < 2 || uchar(gbkText[0]) < 0x80)
        return result;
    const table::ReadingSet& set =
        table::Sets[readingSet(gbk::FoldedChar(uchar(gbkText[0]) << 8 | uchar(gbkText[1])))];
    for (int i = 0; i < set.syllableCount; ++i)
        result.append(table::Syllables[table::SetSyllables[set.firstSyllable + i]]);
    return result;
}

} // namespace pinyin
