// The order of names as Chinese readers expect it: by pinyin, Han names
// before Latin ones, equal names in the order they had.

#include "support/plainfind.h"
#include "text/nameorder.h"

#include <QTest>

using plainfind::g;

namespace {

// The names in the order sortedNameOrder gives them, or as they stand when
// it gives none.
QByteArrayList sorted(const QByteArrayList& names) {
    const std::vector<QByteArrayView> views(names.begin(), names.end());
    const std::vector<int> order = sortedNameOrder(views);
    if (order.empty())
        return names;
    QByteArrayList result;
    for (const int index : order)
        result << names[index];
    return result;
}

QByteArrayList gbkNames(const QStringList& names) {
    QByteArrayList result;
    for (const QString& name : names)
        result << gbk::fromUnicode(name);
    return result;
}

} // namespace

class TestNameOrder : public QObject {
    Q_OBJECT
private slots:
    void order_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        const QStringList chinese{"快乐星球", "绿叶",     "小黑",   "小红", "银行卡",
                                  "张发",     "长发公主", "重阳节", "周末"};
        QTest::newRow("Chinese, by pinyin")
            << QStringList{"周末", "长发公主", "小红", "重阳节", "快乐星球",
                           "张发", "银行卡",   "绿叶", "小黑"}
            << chinese;
        QTest::newRow("Chinese, from the end")
            << QStringList{chinese.rbegin(), chinese.rend()} << chinese;
        // 长 and 重 go by the reading the collation gives them first
        // (zhang, zhong), as their names show in Chinese order.
        QTest::newRow("polyphones first")
            << QStringList{"重阳节", "长发公主", "银行卡", "行", "乐"}
            << QStringList{"乐", "行", "银行卡", "长发公主", "重阳节"};
        QTest::newRow("Latin, small letters before capitals")
            << QStringList{"Zoe", "bob", "Apple", "zhang", "apple"}
            << QStringList{"apple", "Apple", "bob", "zhang", "Zoe"};
        QTest::newRow("Chinese before Latin, digits first")
            << QStringList{"Vivi小红", "apple", "小红的兔子", "2号", "绿叶", "10号", "小红"}
            << QStringList{"10号", "2号", "绿叶", "小红", "小红的兔子", "apple", "Vivi小红"};
        QTest::newRow("a shorter name first")
            << QStringList{"小红的兔子", "小红", "小"} << QStringList{"小", "小红", "小红的兔子"};
        QTest::newRow("full width letters with their own")
            << QStringList{"ｂ", "a", "Ｂ", "b"} << QStringList{"a", "b", "ｂ", "Ｂ"};
        QTest::newRow("in order already") << chinese << chinese;
    }
    void order() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        QCOMPARE(sorted(gbkNames(names)), gbkNames(expected));
    }

    // Names that the collation holds equal keep the order they had: enough
    // of them that a sort which is not stable would mix them.
    void equalNamesKeepTheirOrder() {
        const QByteArrayList kinds{g("小红"), g("绿叶"), "b"};
        QByteArrayList names;
        std::vector<int> expected[3];
        for (int i = 0; i < 60; ++i) {
            names << kinds[(i * 7) % 3];
            expected[(i * 7) % 3].push_back(i);
        }
        const std::vector<QByteArrayView> views(names.begin(), names.end());
        std::vector<int> order = expected[1];
        order.insert(order.end(), expected[0].begin(), expected[0].end());
        order.insert(order.end(), expected[2].begin(), expected[2].end());
        QCOMPARE(sortedNameOrder(views), order);
    }

    // Nothing to do: no order given.
    void nothingToSort_data() {
        QTest::addColumn<QByteArrayList>("names");
        QTest::newRow("none") << QByteArrayList{};
        QTest::newRow("one") << QByteArrayList{g("小红")};
        QTest::newRow("two equal") << QByteArrayList{g("小红"), g("小红")};
        QTest::newRow("sorted") << QByteArrayList{"1", g("绿叶"), g("小红"), "a", "A", "b"};
    }
    void nothingToSort() {
        QFETCH(QByteArrayList, names);
        const std::vector<QByteArrayView> views(names.begin(), names.end());
        QVERIFY(sortedNameOrder(views).empty());
    }

    // Asked as it goes, it gives the same order, or none once told to stop:
    // while the keys are made or while they are sorted.
    void stopsWhenAsked_data() {
        QTest::addColumn<qint64>("stopAt"); // progress reached; -1: never
        QTest::newRow("gone through") << qint64(-1);
        QTest::newRow("stopped at once") << qint64(0);
        QTest::newRow("stopped in the keys") << qint64(4096);
        QTest::newRow("stopped in the sort") << qint64(10000);
    }
    void stopsWhenAsked() {
        QFETCH(qint64, stopAt);
        QByteArrayList names;
        for (int i = 0; i < 10000; ++i)
            names << "n" + QByteArray::number((i * 7919) % 10000);
        const std::vector<QByteArrayView> views(names.begin(), names.end());
        qint64 reached = -1;
        bool steady = true;
        const std::optional<std::vector<int>> order =
            sortedNameOrder(views, [&](qint64 done, qint64 total) {
                steady = steady && total == 20000 && done >= reached && done <= total;
                reached = done;
                return stopAt < 0 || done < stopAt;
            });
        QVERIFY(steady);
        if (stopAt >= 0) {
            QVERIFY(!order);
            QVERIFY(reached >= stopAt && reached < 20000);
            return;
        }
        QVERIFY(order);
        QCOMPARE(*order, sortedNameOrder(views));
        QVERIFY(reached > 10000);
    }

    // A name with bytes that are no GBK is sorted by what the list shows of
    // it; its bad byte never joins the name after it.
    void badBytesStayInTheirName() {
        // "\x81" with the "a" after it would be a character of its own.
        const QByteArrayList names{"b\x81", "a\x81", "c", "\x81"};
        const QByteArrayList result = sorted(names);
        QCOMPARE(result.indexOf("a\x81"), result.indexOf("b\x81") - 1);
        QCOMPARE(result.indexOf("c"), result.indexOf("b\x81") + 1);
    }
};

QTEST_GUILESS_MAIN(TestNameOrder)
#include "test_nameorder.moc"
