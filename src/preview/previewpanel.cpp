#include "previewpanel.h"

#include "windows/mainwindow.h"

#include <QFrame>
#include <QPushButton>

#include "preview/picturebox.h"

void EnterIdleState(MainWindow& window) {
    window.外形框1->hide();
    window.图片框2->hide();
    window.按钮3->setEnabled(false);
}

void OnNameListSelection(MainWindow&) {}
