#pragma once

class MainWindow;
class QPoint;

void ShowRecordMenu(MainWindow& window, const QPoint& globalPos);
void ShowOpenMenu(MainWindow& window);
// Installs the tooltip and window-dragging handlers on the main window.
void InstallTooltips(MainWindow& window);
void InstallWindowDragging(MainWindow& window);
