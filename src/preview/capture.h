#pragma once

// Capture of the live page: the clip frame's grab stored as a record's
// cached preview image. The image action button's capture and delete are
// PreviewPanel::onImageAction, in capture.cpp; the batch capture stores its
// grabs here as well.

#include <QByteArray>
#include <QImage>

class Collection;
class QWidget;

// The clip frame's own rendering (never the screen's pixels, so nothing that
// lies over it is taken), one pixel for each of its own: on a scaled screen,
// where the page is drawn with more pixels, the page's pixels in the middle
// of each of its own, never a blend of neighbours. `pageView` is the view in
// the frame, or nullptr.
QImage grabClipFrame(QWidget* frame, QWidget* pageView);
// Whether a grab shows one colour only: at least 99.5 % of its pixels lie
// within a few levels of one colour, as a page that has not painted yet, or
// has painted no more than its background. False for a null image.
bool isSingleColour(const QImage& frame);
// The question before "保存图片" stores such a grab.
QString singleColourQuestionText();
// Stores a grab of the clip frame as the cached image of `name` in
// `collection`: a 352 x 252 BMP file image, saved through the collection's
// safe write, so that a failed write leaves no half file. True when the file
// is there afterwards.
bool storeCapture(Collection& collection, const QByteArray& name, const QImage& frame);
// The same with the encoding and the file work on a thread, the event loop
// going on meanwhile (Collection::saveCaptureOffLoop).
bool storeCaptureOffLoop(Collection& collection, const QByteArray& name, const QImage& frame);
