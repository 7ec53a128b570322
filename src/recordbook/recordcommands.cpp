/*
 * Forwards a target string as it is to the desktop layer, which does the opening; no result comes
 * back to the caller.
 */
#include "recordcommands.h"

#include "windows/desktop.h"
#include "windows/mainwindow.h"

void DeleteRecord(MainWindow&) {}
void MoveRecordUp(MainWindow&) {}
void MoveRecordDown(MainWindow&) {}
void CopyAddress(MainWindow&) {}
void OpenAddress(MainWindow&) {}
void OpenAnimationAddress(MainWindow&) {}
QByteArray AnimationAddress(const QByteArray& address) {
    return address;
}
void OpenWithShell(const QString& target) {
    desktop::openExternally(target);
}
