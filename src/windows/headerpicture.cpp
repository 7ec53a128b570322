#include "headerpicture.h"

#include "windows/mainwindow.h"

void LoadHeaderPicture(MainWindow&) {}
void ShowHeaderMenu(MainWindow&, const QPoint&) {}
void ChangeHeaderPicture(MainWindow&) {}
void RestoreHeaderPicture(MainWindow&) {}
