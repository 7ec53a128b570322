#pragma once

// The files of a collection as versions keep them (the data file, save.ini
// and the pictures of images/), to set up and to compare byte for byte.

#include "core/storage/versionstore.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace versionfixtures {

struct Files {
    std::optional<QByteArray> data;     // AvatarDate.vrk
    std::optional<QByteArray> settings; // save.ini
    QMap<QString, QByteArray> pictures; // images/<name> of every file there
    bool operator==(const Files&) const = default;
};

inline std::optional<QByteArray> fileOrNothing(const QString& path) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return testsupport::readBytes(path);
}

// What the run folder holds now. Every file of images/ counts, scratch files
// too, so that what a failure leaves there shows.
inline Files filesOf(const QString& run) {
    Files files;
    files.data = fileOrNothing(run + QStringLiteral("/AvatarDate.vrk"));
    files.settings = fileOrNothing(run + QStringLiteral("/save.ini"));
    const QDir images(run + QStringLiteral("/images"));
    for (const QString& name : images.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.pictures.insert(name, testsupport::readBytes(images.filePath(name)));
    return files;
}

// Makes the run folder hold exactly `files`.
inline bool putFiles(const QString& run, const Files& files) {
    const auto put = [](const QString& path, const std::optional<QByteArray>& bytes) {
        QFile::remove(path);
        return !bytes || testsupport::writeBytes(path, *bytes);
    };
    bool ok = put(run + QStringLiteral("/AvatarDate.vrk"), files.data) &&
              put(run + QStringLiteral("/save.ini"), files.settings);
    QDir images(run + QStringLiteral("/images"));
    for (const QString& name : images.entryList(QDir::Files | QDir::Hidden | QDir::System))
        ok = images.remove(name) && ok;
    QDir().mkpath(images.path());
    for (auto it = files.pictures.begin(); it != files.pictures.end(); ++it)
        ok = testsupport::writeBytes(images.filePath(it.key()), it.value()) && ok;
    return ok;
}

inline char* describe(const Files& files) {
    QStringList lines;
    const auto shown = [](const std::optional<QByteArray>& bytes) {
        return bytes ? QString::fromLatin1(bytes->left(48).toPercentEncoding()) +
                           QStringLiteral(" (%1 bytes)").arg(bytes->size())
                     : QStringLiteral("<none>");
    };
    lines << QStringLiteral("data: ") + shown(files.data);
    lines << QStringLiteral("save.ini: ") + shown(files.settings);
    for (auto it = files.pictures.begin(); it != files.pictures.end(); ++it)
        lines << it.key() + QStringLiteral(": ") + shown(it.value());
    return QTest::toString(lines.join(u'\n'));
}

// A small collection: three records with pictures (one with a Chinese name
// and one whose name needs escaping in a manifest), and save.ini.
inline Files sample() {
    Files files;
    files.data = testsupport::g("甲|http://a.example/1\r\n乙 二|http://a.example/2\r\n"
                                "50%|http://a.example/3\r\n");
    files.settings = QByteArray("[Web]\r\ntop=-20\r\nleft=5\r\n");
    files.pictures.insert(QStringLiteral("甲.jpg"),
                          QByteArray("picture of 甲") + QByteArray(3000, 'a'));
    files.pictures.insert(QStringLiteral("乙 二.jpg"),
                          QByteArray("picture two") + QByteArray(2000, 'b'));
    files.pictures.insert(QStringLiteral("50%.jpg"), QByteArray("picture 3"));
    return files;
}

// The sample after a few changes: a record edited, one added, a picture
// replaced, one removed, one added, save.ini changed.
inline Files changedSample() {
    Files files = sample();
    files.data = testsupport::g("甲|http://a.example/1-changed\r\n乙 二|http://a.example/2\r\n"
                                "丙|http://a.example/4\r\n");
    files.settings = QByteArray("[Web]\r\ntop=7\r\n");
    files.pictures[QStringLiteral("甲.jpg")] = QByteArray("another picture of 甲");
    files.pictures.remove(QStringLiteral("50%.jpg"));
    files.pictures.insert(QStringLiteral("丙.jpg"), QByteArray("picture of 丙"));
    return files;
}

// A picture replaced as the program replaces one: a new file renamed over
// the old one.
inline bool replacePicture(const QString& run, const QString& name, const QByteArray& bytes) {
    const QString path = run + QStringLiteral("/images/") + name;
    const QString scratch = path + QStringLiteral(".new");
    return testsupport::writeBytes(scratch, bytes) &&
           std::rename(QFile::encodeName(scratch).constData(),
                       QFile::encodeName(path).constData()) == 0;
}

// Keeps a version of the run folder's files; the test fails when none is.
inline QString keep(const QString& run) {
    const VersionStore::Kept kept = VersionStore(run).keep(VersionManifest::Reason::Change);
    [&] { QCOMPARE(int(kept.outcome), int(VersionStore::Kept::Outcome::Kept)); }();
    return kept.name;
}

// A step hook (VersionStore::setStepHook) under which the step numbered
// `failAt` (from 0) fails as on a full disk, its name noted in `failed`;
// `seen` counts the steps.
inline std::function<bool(const char*)> failingStep(int failAt, int* seen, QStringList* failed) {
    return [=](const char* step) {
        if ((*seen)++ != failAt)
            return true;
        *failed << QString::fromLatin1(step);
        return false;
    };
}

} // namespace versionfixtures

namespace QTest {
template <> inline char* toString(const versionfixtures::Files& files) {
    return versionfixtures::describe(files);
}
} // namespace QTest
