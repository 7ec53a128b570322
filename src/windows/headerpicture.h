#pragma once

class MainWindow;
class QPoint;

void LoadHeaderPicture(MainWindow& window);
void ShowHeaderMenu(MainWindow& window, const QPoint& globalPos);
void ChangeHeaderPicture(MainWindow& window);
void RestoreHeaderPicture(MainWindow& window);
