#pragma once

// Capture of the live page: the clip frame's grab stored as a record's
// cached preview image. The image action button's capture and delete are
// PreviewPanel::onImageAction, in capture.cpp; the batch capture stores its
// grabs here as well.

#include <QByteArray>
#include <QImage>

class QWidget;

// The clip frame's own rendering (never the screen's pixels, so nothing that
// lies over it is taken).
QImage GrabClipFrame(QWidget* frame);
// Stores a grab of the clip frame as the cached image of `name`: a 352 x 252
// BMP file image, written through a temporary file, so that a failed write
// leaves no half file. True when the file is there afterwards.
bool StoreCapture(const QByteArray& name, const QImage& frame);
