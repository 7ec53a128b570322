#include "livepage.h"

#include "windows/mainwindow.h"

void DownloadPage(MainWindow&) {}
void CycleAdjustStep(MainWindow&) {}
void AdjustPageView(MainWindow&, int) {}
void ApplyStoredOffsets(MainWindow&) {}
