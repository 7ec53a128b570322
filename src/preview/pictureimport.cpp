#include "pictureimport.h"

#include "windows/mainwindow.h"

void ImportLocalPicture(MainWindow&) {}
