#pragma once

// The live page: the page view inside the clip frame 外形框1, shifted by the
// page-view offsets that 编辑框4 (top), 编辑框5 (left) and save.ini keep.

#include <QString>
#include <QUrl>

class MainWindow;

// 按钮5 "下载图片".
void DownloadPage(MainWindow& window);
// 按钮15: 1 -> 10 -> 100 -> 1.
void CycleAdjustStep(MainWindow& window);
// 按钮11 to 按钮14 (pass the button's number).
void AdjustPageView(MainWindow& window, int buttonNumber);
// Start-up step 8: the offsets of save.ini.
void ApplyStoredOffsets(MainWindow& window);

// The address the view loads for the text of 编辑框1: a web address, one
// without a scheme taken as http (WebAddressToOpen); empty for anything else.
QUrl PageAddressUrl(const QString& text);

// The tip box shown before a download.
QString DownloadTipTitle();
QString DownloadTipText();
// The information box when the page view cannot be loaded.
QString PageViewUnavailableText();
