#pragma once

// Crash tests: a writer program is started, left to work for a random while
// and killed with SIGKILL, or left to stop itself at a chosen step.

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>
#include <optional>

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

// Runs `writer` with `arguments` until it stops itself with SIGKILL at a
// step, after printing the step's name, or finishes, printing "finished"
// and the number of steps. Gives the name of the step it stopped at, or
// nothing when it finished.
inline std::optional<QByteArray> runToStep(const QString& writer, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(writer, arguments);
    if (!process.waitForFinished(60000))
        qFatal("the writer did not stop");
    const QByteArray output = process.readAllStandardOutput().trimmed();
    if (process.exitStatus() == QProcess::NormalExit) {
        if (!output.startsWith("finished ") || process.exitCode() != 0)
            qFatal("the writer failed: %s", output.constData());
        return std::nullopt;
    }
    return output;
}

} // namespace testsupport
