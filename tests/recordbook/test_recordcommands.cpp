/*
 * Checks that AnimationAddress turns the five-byte address "abcde" into a bare ".swf".
 */
#include "recordbook/recordcommands.h"
#include "support/guisupport.h"

class TestRecordCommands : public QObject {
    Q_OBJECT
private slots:
    void animationAddress() { QCOMPARE(AnimationAddress("abcde"), QByteArray(".swf")); }
};

QTEST_MAIN(TestRecordCommands)
#include "test_recordcommands.moc"
