#include "popups.h"

#include "windows/mainwindow.h"

void ShowRecordMenu(MainWindow&, const QPoint&) {}
void ShowOpenMenu(MainWindow&) {}
void InstallTooltips(MainWindow&) {}
void InstallWindowDragging(MainWindow&) {}
