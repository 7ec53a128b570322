#pragma once

// Record packages: the cache folder plus a copy of the record data file in
// one ZIP archive (File menu "导出记录包" and "导入记录包").

#include <QString>

class MainWindow;

void ExportRecordPackage(MainWindow& window);
void ImportRecordPackage(MainWindow& window);
// The import of a package file already chosen (a .zip dropped on the main
// window): from the path check and the question box on.
void ImportRecordPackageFile(MainWindow& window, const QString& chosen);

// The archive path for a chosen path: an exact lower-case ".zip" ending is
// removed, then ".zip" is appended.
QString PackagePathFor(const QString& chosen);

// Moves the files directly inside `fromFolder`, other than the package record
// file, into `toFolder` under their own names, replacing files there. Folders
// stay; a failed move is skipped. Gives the number moved.
int MovePackageFiles(const QString& fromFolder, const QString& toFolder, int limit = 1000000);
