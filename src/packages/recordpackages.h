#pragma once

// Record packages: the cache folder plus a copy of the record data file in
// one ZIP archive (File menu "导出记录包" and "导入记录包").

#include <QObject>
#include <QPointer>
#include <QString>

class RecordBook;
class QWidget;

// The two commands of the File menu. The file dialogs open over `window`
// and start at the path chosen last; the import adds to `book`.
class RecordPackages : public QObject {
    Q_OBJECT
public:
    RecordPackages(RecordBook& book, QWidget* window);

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
    QPointer<RecordBook> m_book;
    QWidget* m_window;
    QString m_lastExportPath;
    QString m_lastImportPath;
};

// The archive path for a chosen path: an exact lower-case ".zip" ending is
// removed, then ".zip" is appended.
QString PackagePathFor(const QString& chosen);

// Moves the files directly inside `fromFolder`, other than the package record
// file, into `toFolder` under their own names, replacing files there. Folders
// stay; a failed move is skipped. Gives the number moved.
int MovePackageFiles(const QString& fromFolder, const QString& toFolder, int limit = 1000000);
