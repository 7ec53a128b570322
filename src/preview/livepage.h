#pragma once

// The live page of the preview panel (PreviewPanel::downloadPage and the
// adjust buttons): the page view inside the clip frame, shifted by the
// page-view offsets that the panel and save.ini keep.

#include <QString>
#include <QUrl>

// The address the view loads for a record's address: a web address, one
// without a scheme taken as http (webAddressToOpen); empty for anything else.
QUrl pageAddressUrl(const QString& text);

// The tip box shown before a download.
QString downloadTipTitle();
QString downloadTipText();
// The information box when the page view cannot be loaded.
QString pageViewUnavailableText();
// The information boxes for an address that is no web page, and for one
// longer than the engine takes.
QString noWebAddressText();
QString addressTooLongText();
// The question when the page on show has stopped answering.
QString pageHungQuestionText();
// The information box when the renderer of the page on show has ended.
QString rendererGoneText();
// The box that a page's alert(), confirm() or prompt() shows.
struct PageDialog;
QString pageDialogText(const PageDialog& dialog);
