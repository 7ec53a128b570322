#pragma once

// Record packages: the cache folder plus a copy of the record data file in
// one ZIP archive (File menu "导出记录包" and "导入记录包").

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class Collection;
class QWidget;

// The two commands of the File menu. The file dialogs open over `window`
// and start at the path chosen last; the import adds to `collection`.
class RecordPackages : public QObject {
    Q_OBJECT
public:
    RecordPackages(Collection& collection, QWidget* window);

public slots:
    void ExportRecordPackage();
    void ImportRecordPackage();
    // The import of a package file already chosen (a .zip dropped on the
    // main window): from the path check and the question box on.
    void ImportRecordPackageFile(const QString& chosen);

signals:
    // The import added its records to the book.
    void recordsImported();

private:
    QPointer<Collection> m_collection;
    QWidget* m_window;
    QString m_lastExportPath;
    QString m_lastImportPath;
};

// The archive path for a chosen path: an exact lower-case ".zip" ending is
// removed, then ".zip" is appended.
QString PackagePathFor(const QString& chosen);

// Puts the files of an unpacked package into the cache folder. Each file it
// replaces is kept aside until the import ends: rollBack() puts everything
// back as it was, commit() drops what was kept. The replaced files wait in a
// folder of their own in `asideParent` (the run directory), made when the
// first file is replaced and named "replaced-images" + ScratchTag + 6
// letters: the clean-up at start leaves that name alone, so after a crash in
// the middle of an import the user's pictures are still there.
class PackagePictures {
public:
    PackagePictures(const QString& cacheFolder, const QString& asideParent);
    // Rolls back unless committed or rolled back before.
    ~PackagePictures();
    PackagePictures(const PackagePictures&) = delete;
    PackagePictures& operator=(const PackagePictures&) = delete;

    // Moves the files directly inside `fromFolder`, other than the package
    // record file, into the cache folder under their own names (at most
    // `limit` of them), replacing files there; folders stay. The cache folder
    // is made when missing. Across file systems a file is copied, synced and
    // then removed. False at the first file that cannot be put in place,
    // with errno set to the cause; what was moved before stays until
    // rollBack() or commit().
    bool moveIn(const QString& fromFolder, int limit = 1000000);
    // Removes the files put in place and puts the replaced ones back. False
    // when a replaced file could not be put back: it then stays in
    // asideFolder().
    bool rollBack();
    // Keeps the new files and drops the replaced ones.
    void commit();
    // The folder of the replaced files; empty until the first is replaced.
    QString asideFolder() const { return m_aside; }

private:
    struct Placed {
        QString name;
        bool replaced;
    };
    QString m_cache;
    QString m_asideParent;
    QString m_aside;
    std::vector<Placed> m_placed;
    bool m_open = true;
};
