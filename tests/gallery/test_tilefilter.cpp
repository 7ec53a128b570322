// The gallery's filter matches as the find box does: by pinyin, and the
// same records as the find box finds on a random book.

#include "core/collection/collection.h"
#include "gallery/tilefilter.h"
#include "recordlist/findbox.h"
#include "support/testsupport.h"
#include "text/pinyin.h"

#include <QRandomGenerator>

using testsupport::g;

namespace {

// The names of the records that `filter` keeps, in order, as UTF-8 joined
// by spaces.
QByteArray tileNames(const TileFilter& filter) {
    // Rows come in the filter's own order, so a reordering fails the comparison as well as a
    // missing record does.
    QStringList names;
    for (int row = 0; row < filter.rowCount(); ++row)
        names << filter.index(row, 0).data().toString();
    return names.join(' ').toUtf8();
}

} // namespace

// The first test checks fixed spellings against expected names, the second compares the filter
// with findRecordRow row by row. They share no state: each slot writes its own data file and
// builds its own collection.
class TestTileFilter : public QObject {
    Q_OBJECT
private slots:
    void pinyin() {
        testsupport::RunDirectory run;
        QVERIFY(testsupport::writeBytes(
            run.file("AvatarDate.vrk"),
            g("长发公主|http://a/1\r\n小红的兔子|http://a/2\r\n重阳节|http://a/3\r\n"
              "Vivi的衣柜|http://a/4\r\n")));
        // The data file has to be written before load() reads the run directory, and the filter is
        // built on the loaded collection.
        Collection collection(run.path(), nullptr);
        collection.load();
        TileFilter filter(collection);
        const struct {
            const char* text;
            const char* tiles;
        } cases[] = {
            {"zhangfa", "长发公主"},  {"changf", "长发公主"},
            {"xh", "小红的兔子"},     {"chongyang", "重阳节"},
            {"zy", "重阳节"},         {"vividyg", "Vivi的衣柜"},
            {"长fa", "长发公主"},     {"hongde", "小红的兔子"},
            {"A/4", "Vivi的衣柜"},    {"zhangfx", ""},
            {"\xF0\x9F\x98\x80", ""}, {"", "长发公主 小红的兔子 重阳节 Vivi的衣柜"},
        };
        for (const auto& c : cases) {
            filter.setText(QString::fromUtf8(c.text));
            QVERIFY2(tileNames(filter) == QByteArray(c.tiles), c.text);
        }
    }

    // On random books, the filter keeps exactly the records that the find
    // box would select from each of them, with the summary and without.
    void sameRecordsAsTheFindBox() {
        static const char* const parts[] = {"长", "行", "乐", "重", "绿", "女", "小", "红",
                                            "发", "公", "主", "西", "安", "a",  "Z",  "1"};
        // The fixed seed repeats the same books and searches on every run, so a failure can be
        // reproduced.
        QRandomGenerator random(20261222);
        const auto name = [&] {
            QByteArray result;
            // The upper bound is exclusive: one to five parts, so a name is never empty.
            for (int i = random.bounded(1, 6); i > 0; --i)
                result += g(parts[random.bounded(int(std::size(parts)))]);
            return result;
        };
        // A stretch of a name, each character typed as itself or as part of
        // one of its readings; or letters at random.
        const auto typed = [&](const QByteArray& from) {
            QString text;
            if (random.bounded(4) == 0) {
                // One to four characters, among them a space and an apostrophe.
                for (int i = random.bounded(1, 5); i > 0; --i)
                    text += QLatin1Char("zhcangxiluvy '"[random.bounded(14)]);
                return text;
            }
            // Decoded first, so that the loop steps over whole characters and not over the two
            // bytes of a GBK one.
            const QString chars = gbk::toUnicode(from);
            for (int i = random.bounded(int(chars.size())); i < chars.size(); ++i) {
                const QList<QByteArray> readings = pinyin::readings(gbk::fromUnicode(chars[i]));
                if (readings.isEmpty() || random.bounded(5) == 0) {
                    text += chars[i];
                } else {
                    const QByteArray reading = readings[random.bounded(int(readings.size()))];
                    // A prefix of at least one letter: for "chang" the bound is 6, giving 1 to 5
                    // letters.
                    text += QString::fromLatin1(
                        reading.left(random.bounded(1, int(reading.size()) + 1)));
                }
                if (random.bounded(3) == 0)
                    break;
            }
            return text;
        };
        int kept = 0;
        int shown = 0;
        for (int round = 0; round < 40; ++round) {
            testsupport::RunDirectory run;
            QByteArray content;
            // Between 1 and 59 records, so picking a random row below always has one to pick.
            // Names may repeat, but the counter in the address keeps the lines distinct.
            for (int i = random.bounded(1, 60); i > 0; --i)
                content += name() + "|http://zarvik.example/" + QByteArray::number(i) + "\r\n";
            QVERIFY(testsupport::writeBytes(run.file("AvatarDate.vrk"), content));
            Collection collection(run.path(), nullptr);
            collection.load();
            const RecordBook& book = collection.book();
            TileFilter filter(collection);
            FindSummary summary(book);
            summary.buildAll();
            for (int search = 0; search < 20; ++search) {
                const QString text = typed(book.name(random.bounded(book.count())));
                const FindText findText(text);
                filter.setText(text);
                QList<int> filtered;
                // Filter rows are mapped back to book rows, since equal names could hide a wrong
                // record.
                for (int row = 0; row < filter.rowCount(); ++row)
                    filtered.append(filter.bookRow(filter.index(row, 0)));
                QList<int> found;
                QList<int> foundWithSummary;
                for (int row = 0; row < book.count(); ++row) {
                    // Searching forward from a row returns that same row only if it matches
                    // itself; a later match gives another number and is not counted.
                    if (findRecordRow(book, findText, row, +1) == row)
                        found.append(row);
                    if (findRecordRow(book, findText, row, +1, &summary) == row)
                        foundWithSummary.append(row);
                }
                QVERIFY2(filtered == found && found == foundWithSummary, qPrintable(text));
                kept += int(filtered.size());
                // Counted once per search: a book of 30 records adds 600 over its 20 searches.
                shown += book.count();
            }
        }
        // Neither everything nor nothing was kept.
        QVERIFY2(kept > shown / 10 && kept < shown * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2").arg(kept).arg(shown)));
    }
};

QTEST_MAIN(TestTileFilter)
#include "test_tilefilter.moc"
