#pragma once

// Record packages: the cache folder plus a copy of the record data file in
// one ZIP archive (File menu "导出记录包" and "导入记录包").

#include "desktop/desktop.h"

#include <QObject>
#include <QPointer>
#include <QString>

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
    desktop::RememberedFileDialog m_exportDialog;
    desktop::RememberedFileDialog m_importDialog;
};

// The archive path for a chosen path: an exact lower-case ".zip" ending is
// removed, then ".zip" is appended.
QString packagePathFor(const QString& chosen);
