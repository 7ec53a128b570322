#include "editwindows.h"

#include "windows/mainwindow.h"

void ShowAddWindow(MainWindow&) {}
void ShowEditWindow(MainWindow&) {}
