#pragma once

class MainWindow;

// 按钮5 "下载图片".
void DownloadPage(MainWindow& window);
// 按钮15: 1 -> 10 -> 100 -> 1.
void CycleAdjustStep(MainWindow& window);
// 按钮11 to 按钮14 (pass the button's number).
void AdjustPageView(MainWindow& window, int buttonNumber);
// Start-up step 8: the offsets of save.ini.
void ApplyStoredOffsets(MainWindow& window);
