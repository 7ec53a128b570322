// A version's manifest, as someone else may have written it: the input is
// put in place of the manifest of a real version (three records, two
// pictures, save.ini), which is then listed, read, checked and restored.
// Whatever the manifest says, no name it gives may lead out of the version's
// folder, and a restore either changes nothing or makes the live files what
// the manifest lists.

#include "core/storage/trash.h"
#include "core/storage/versionstore.h"
#include "fuzzcheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

static QTemporaryDir* scratch = nullptr;
static QString versionName;

static bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

static void putLiveFiles(const QString& run) {
    QDir(run + "/images").removeRecursively();
    FUZZ_CHECK(QDir().mkpath(run + "/images"));
    FUZZ_CHECK(write(run + "/AvatarDate.vrk", "a|1\r\nb|2\r\nc|3\r\n"));
    FUZZ_CHECK(write(run + "/save.ini", "[Web]\r\ntop=1\r\n"));
    FUZZ_CHECK(write(run + "/images/a.jpg", "picture a"));
    FUZZ_CHECK(write(run + "/images/b c.jpg", "picture b"));
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = new QTemporaryDir();
    FUZZ_CHECK(scratch->isValid());
    // Removed at the end, versions and the trash with it.
    std::atexit([] { delete scratch; });
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->filePath("share")));
    putLiveFiles(scratch->filePath("run"));
    VersionStore store(scratch->filePath("run"));
    const VersionStore::Kept kept = store.keep(VersionManifest::Reason::Change);
    FUZZ_CHECK(kept.outcome == VersionStore::Kept::Outcome::Kept);
    versionName = kept.name;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const QString run = scratch->filePath("run");
    VersionStore store(run);
    const QString folder = store.folder() + u'/' + versionName;
    FUZZ_CHECK(write(folder + "/manifest",
                     QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size))));
    // Only the one version, and the live files as the version holds them.
    for (const QString& other : QDir(store.folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (other != versionName)
            QDir(store.folder() + u'/' + other).removeRecursively();
    putLiveFiles(run);

    FUZZ_CHECK(store.list().size() == 1);
    VersionDamage damage;
    const std::optional<VersionManifest> m = store.manifest(versionName, &damage);
    FUZZ_CHECK(m.has_value() == damage.ok());
    if (m) {
        for (const VersionManifest::Picture& p : m->pictures)
            FUZZ_CHECK(p.fileName.endsWith(".jpg") && !p.fileName.contains('/') &&
                       p.fileName != "." && p.fileName != "..");
        store.check(*m, true);
        store.dataFile(*m, &damage);
    }
    KeptFolder kept(run);
    const VersionStore::Restored restored = store.restore(versionName, kept);
    if (restored.outcome != VersionStore::Restored::Outcome::Restored)
        return 0;
    // Restored: the live pictures are those the manifest lists.
    FUZZ_CHECK(m.has_value());
    QStringList listed;
    for (const VersionManifest::Picture& p : m->pictures)
        listed << QFile::decodeName(p.fileName);
    listed.sort();
    QStringList there = QDir(run + "/images").entryList(QDir::Files);
    there.sort();
    FUZZ_CHECK(there == listed);
    return 0;
}
