#include "capture.h"

#include "windows/mainwindow.h"

void OnImageActionButton(MainWindow&) {}
