/*
 * Unpacks a package into a temporary folder that lives as long as its UnpackedPackage, and lists
 * the pictures found in such a folder. Each use of the temporary folder first asks whether it
 * could be made, so a failed creation shows as an empty path, Failed or false.
 */
#include "core/collection/packagepictures.h"

#include "core/files/paths.h"
#include "core/files/safefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

UnpackedPackage::UnpackedPackage(const QString& runFolder)
    : m_folder(std::make_unique<QTemporaryDir>(runFolder + QStringLiteral("/import") +
                                               QLatin1String(ScratchTag) +
                                               QStringLiteral("XXXXXX"))) {}

UnpackedPackage::~UnpackedPackage() = default;

QString UnpackedPackage::folder() const {
    return m_folder->isValid() ? m_folder->path() : QString();
}

ArchiveResult UnpackedPackage::unpack(const QString& archive, const ZipProgress& progress) {
    if (!m_folder->isValid())
        return ArchiveResult::Failed;
    return ExtractArchive(archive, m_folder->path(), progress);
}

bool UnpackedPackage::hasRecordFile() const {
    return m_folder->isValid() && paths::isFile(m_folder->path() + u'/' + PackageRecordFile);
}

QStringList packagePictureNames(const QString& folder, int limit) {
    QStringList names = QDir(folder).entryList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    names.removeAll(PackageRecordFile);
    // Another installation's work in progress or kept copies are no pictures.
    names.removeIf(isScratchName);
    // Cut only after the record file and the scratch names are taken out, so these do not count
    // towards the limit.
    if (names.size() > limit)
        names.resize(limit);
    return names;
}
