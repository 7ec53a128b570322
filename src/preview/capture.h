#pragma once

// Capture and delete of a record's cached preview image through the image
// action button 按钮3.

#include <QByteArray>

class MainWindow;
class QWidget;

// Any click of 按钮3: capture ("保存图片") or delete ("删除图片").
void OnImageActionButton(MainWindow& window);

// The clip frame's own rendering (never the screen's pixels, so nothing that
// lies over it is taken) as a 352 x 252 BMP file image.
QByteArray CaptureFrame(QWidget* frame);
