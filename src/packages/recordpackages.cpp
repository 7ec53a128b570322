#include "recordpackages.h"

#include "windows/mainwindow.h"

void ExportRecordPackage(MainWindow&) {}
void ImportRecordPackage(MainWindow&) {}
