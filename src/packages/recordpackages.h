#pragma once

class MainWindow;

void ExportRecordPackage(MainWindow& window);
void ImportRecordPackage(MainWindow& window);
