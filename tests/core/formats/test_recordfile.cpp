#include "core/formats/recordfile.h"
#include "support/testsupport.h"
#include "support/writefailures.h"

#include <QFileInfo>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using Records = QList<Record>;

char* toString(const Record& record) {
    return QTest::toString(record.name + '|' + record.address);
}

class TestRecordFile : public QObject {
    Q_OBJECT
private slots:
    void readingRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Records>("expected");
        QTest::newRow("empty file") << QByteArray() << Records{};
        QTest::newRow("crlf") << QByteArray("abc|u1\r\nd|u2\r\n")
                              << Records{{"abc", "u1"}, {"d", "u2"}};
        QTest::newRow("lf only, last line unterminated")
            << QByteArray("a|1\nb|2") << Records{{"a", "1"}, {"b", "2"}};
        QTest::newRow("no bar") << QByteArray("abc\r\n") << Records{{"", "abc"}};
        QTest::newRow("leading bar") << QByteArray("|abc\r\n") << Records{{"", "abc"}};
        QTest::newRow("trailing bar") << QByteArray("abc|\r\n") << Records{{"abc", ""}};
        QTest::newRow("two bars") << QByteArray("a|b|c\r\n") << Records{{"a", "b|c"}};
        QTest::newRow("empty lines skipped")
            << QByteArray("\r\na|1\r\n\r\n\nb|2\r\n") << Records{{"a", "1"}, {"b", "2"}};
        QTest::newRow("only one CR dropped") << QByteArray("a|1\r\r\n") << Records{{"a", "1\r"}};
        QTest::newRow("inner CR stays") << QByteArray("a\rb|1\n") << Records{{"a\rb", "1"}};
        QTest::newRow("spaces kept") << QByteArray(" a | b \r\n") << Records{{" a ", " b "}};
        QTest::newRow("0x1A in third line") << QByteArray("a|1\r\nb|2\r\nc|3\x1Ax|y\r\nd|4\r\n")
                                            << Records{{"a", "1"}, {"b", "2"}, {"c", "3"}};
        QTest::newRow("NUL ends data") << QByteArray("a|1\r\n\0b|2\r\n", 12) << Records{{"a", "1"}};
        QTest::newRow("0x1A right after a line break")
            << QByteArray("a|1\r\n\x1A") << Records{{"a", "1"}};
        // The end of the data ends the last line as LF would: one CR before
        // it is dropped too.
        QTest::newRow("last line ends in CR")
            << QByteArray("a|1\r\nb|2\r") << Records{{"a", "1"}, {"b", "2"}};
        QTest::newRow("last line ends in two CRs")
            << QByteArray("a|1\r\nb|2\r\r") << Records{{"a", "1"}, {"b", "2\r"}};
        QTest::newRow("a lone CR") << QByteArray("\r") << Records{};
        QTest::newRow("CR before 0x1A") << QByteArray("a|1\r\x1A\nb|2\r\n") << Records{{"a", "1"}};
        QTest::newRow("CR before NUL") << QByteArray("a|1\r\0b|2\r\n", 10) << Records{{"a", "1"}};
        QTest::newRow("0x1A without a line end") << QByteArray("a|1\x1A") << Records{{"a", "1"}};
        QTest::newRow("NUL without a line end") << QByteArray("a|1\0", 4) << Records{{"a", "1"}};
        QTest::newRow("NUL inside the first line")
            << QByteArray("ab\0|1\r\n", 7) << Records{{"", "ab"}};
        // The second byte of 0x81 0x7C is no "|".
        QTest::newRow("trail byte 7C")
            << QByteArray("\x81\x7Cn|addr\r\n") << Records{{"\x81\x7Cn", "addr"}};
        QTest::newRow("gbk") << (g("纸娃娃|http://h/avatar/1") + "\r\n")
                             << Records{{g("纸娃娃"), "http://h/avatar/1"}};
    }
    void readingRules() {
        QFETCH(QByteArray, file);
        QFETCH(Records, expected);
        QCOMPARE(parseRecordFile(file), expected);
        // The loader's index and ParseRecordLine cut lines alike.
        Records byLine;
        forEachRecordLine(file, [&](qsizetype offset, qsizetype length) {
            byLine.append(ParseRecordLine(file.mid(offset, length)));
            return true;
        });
        QCOMPARE(byLine, expected);

        // Indexed in parts, with the part boundaries at every byte too,
        // from memory and read from a file: the same lines as the walk.
        QList<std::pair<qsizetype, qsizetype>> walked;
        forEachRecordLine(file, [&](qsizetype offset, qsizetype length) {
            walked.append({offset, length});
            return true;
        });
        const auto spansOf = [](const IndexedRecordFile& indexed) {
            QList<std::pair<qsizetype, qsizetype>> spans;
            for (const TextSpan line : indexed.lines)
                spans.append({line.offset, line.length});
            return spans;
        };
        testsupport::RunDirectory run;
        const QString path = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(path, file));
        const int size = int(file.size());
        for (const int parts : {1, 2, 3, size, size + 3}) {
            const std::optional<IndexedRecordFile> indexed = indexRecordFile(file, parts);
            QVERIFY(indexed);
            QCOMPARE(spansOf(*indexed), walked);
            const std::optional<IndexedRecordFile> read = readIndexedRecordFile(path, parts);
            QVERIFY(read);
            QCOMPARE(read->data, file);
            QCOMPARE(spansOf(*read), walked);
        }
    }

    void recordLineIsByteExact() {
        QCOMPARE(recordLine("n", "u"), QByteArray("n|u\r\n"));
        QCOMPARE(recordLine("abc", "u1") + recordLine("d", "u2"), QByteArray("abc|u1\r\nd|u2\r\n"));
        QCOMPARE(recordLine("", "abc"), QByteArray("|abc\r\n"));
    }

    void appendAddsOneLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("missing file") << QByteArray() << QByteArray("n|u\r\n");
        QTest::newRow("ends with crlf") << QByteArray("a|1\r\n") << QByteArray("a|1\r\nn|u\r\n");
        QTest::newRow("ends with lf") << QByteArray("a|1\n") << QByteArray("a|1\nn|u\r\n");
        QTest::newRow("no final break") << QByteArray("a|1") << QByteArray("a|1\r\nn|u\r\n");
        // The CR is half of the line break: LF completes it, so that the
        // last line keeps no CR of its own.
        QTest::newRow("ends with CR") << QByteArray("a|1\r") << QByteArray("a|1\r\nn|u\r\n");
        QTest::newRow("ends with two CRs")
            << QByteArray("a|1\r\r") << QByteArray("a|1\r\r\nn|u\r\n");
        // The data ends at the first NUL or 0x1A: a line behind it would never
        // be read, so the new line goes in front of it and the rest stays.
        QTest::newRow("ends with 0x1A")
            << QByteArray("a|1\r\n\x1a") << QByteArray("a|1\r\nn|u\r\n\x1a");
        QTest::newRow("CR before 0x1A")
            << QByteArray("a|1\r\x1a") << QByteArray("a|1\r\nn|u\r\n\x1a");
        QTest::newRow("lines behind 0x1A") << QByteArray("a|1\x1a"
                                                         "b|2\r\n")
                                           << QByteArray("a|1\r\nn|u\r\n\x1a"
                                                         "b|2\r\n");
        QTest::newRow("NUL first") << QByteArray("\0junk", 5) << QByteArray("n|u\r\n\0junk", 10);
    }
    void appendAddsOneLine() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        if (!before.isEmpty())
            QVERIFY(writeBytes(file, before));
        QVERIFY(appendRecordLineToFile(file, "n", "u"));
        QCOMPARE(readBytes(file), after);
        // Every record read before is read alike, and the new one follows.
        QCOMPARE(parseRecordFile(readBytes(file)), (parseRecordFile(before) + Records{{"n", "u"}}));
    }

    // Appends remember how far the file is free of NUL and 0x1A; a file
    // changed by anything else (another size or time) is searched again.
    void appendLooksAgainAfterTheFileChanged() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, "a|1\r\n"));
        QVERIFY(appendRecordLineToFile(file, "b", "2"));
        QFile same(file); // the same file, written again by someone else
        QVERIFY(same.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(same.write("a|1\x1a\r\n"), 6);
        same.close();
        QVERIFY(appendRecordLineToFile(file, "c", "3"));
        QCOMPARE(readBytes(file), QByteArray("a|1\r\nc|3\r\n\x1a\r\n"));
        QCOMPARE(parseRecordFile(readBytes(file)), (Records{{"a", "1"}, {"c", "3"}}));
    }

    // An append that fails says why in errno and leaves the file as it was.
    void appendFailureSetsErrno_data() {
        QTest::addColumn<QString>("situation");
        for (const QString& situation : testsupport::writeFailureSituations())
            QTest::newRow(qPrintable(situation)) << situation;
    }
    void appendFailureSetsErrno() {
        QFETCH(QString, situation);
        testsupport::RunDirectory run;
        testsupport::WriteFailure failure(run, situation, "old|1\r\n");
        if (!failure.skipped().isEmpty())
            QSKIP(qPrintable(failure.skipped()));
        const auto [written, error] = failure.attempt([](const QString& file) {
            return appendRecordLineToFile(file, "n", QByteArray(100, 'n'));
        });
        QVERIFY(!written);
        QCOMPARE(error, testsupport::expectedWriteError(situation, true));
        QVERIFY(failure.leftAsItWas());
    }

    void readOfMissingFileCreatesNothing() {
        testsupport::RunDirectory run;
        QByteArray data;
        QVERIFY(!readRecordFile(run.file("AvatarDate.vrk"), &data));
        QVERIFY(!QFileInfo::exists(run.file("AvatarDate.vrk")));
    }
};

QTEST_GUILESS_MAIN(TestRecordFile)
#include "test_recordfile.moc"
