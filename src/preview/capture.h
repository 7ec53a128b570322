#pragma once

// Capture and delete of a record's cached preview image through the image
// action button 按钮3.

#include <QByteArray>
#include <QImage>

class MainWindow;
class QWidget;

// Any click of 按钮3: capture ("保存图片") or delete ("删除图片").
void OnImageActionButton(MainWindow& window);

// The clip frame's own rendering (never the screen's pixels, so nothing that
// lies over it is taken).
QImage GrabClipFrame(QWidget* frame);
// Stores a grab of the clip frame as the cached image of `name`: a 352 x 252
// BMP file image, written through a temporary file, so that a failed write
// leaves no half file. True when the file is there afterwards.
bool StoreCapture(const QByteArray& name, const QImage& frame);
