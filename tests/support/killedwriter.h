#pragma once

// Crash tests: a writer program is started, left to work for a random while
// and killed with SIGKILL.

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

namespace testsupport {

// Starts `writer` with `arguments`, waits until it reports "ready" (its loop
// runs), lets it work for up to `maxMicroseconds` and kills it.
inline void runAndKill(const QString& writer, const QStringList& arguments,
                       QRandomGenerator& random, int maxMicroseconds) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(writer, arguments);
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    while (!process.canReadLine())
        QVERIFY2(process.waitForReadyRead(20000), "the writer did not start its loop");
    QCOMPARE(process.readLine(), QByteArray("ready\n"));
    QThread::usleep(random.bounded(maxMicroseconds));
    process.kill();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

} // namespace testsupport
