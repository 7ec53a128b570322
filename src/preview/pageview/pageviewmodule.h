#pragma once

// The entry points of the page view module (libcorvanel_pageview.so). The
// module holds the web engine, so that the program loads it only when a page
// is first shown; the program itself never links the engine.

class QString;
class QUrl;
class QWidget;

#define CORVANEL_CREATE_PAGE_VIEW "corvanel_create_page_view"
#define CORVANEL_NAVIGATE_PAGE_VIEW "corvanel_navigate_page_view"

extern "C" {
// Creates the page view as a child of `parent`, filling it, with no page.
// Returns nullptr and sets `error` when the engine cannot run here.
using CreatePageViewFunction = QWidget* (*)(QWidget* parent, QString* error);
// Starts loading `url` in a view made by the function above; returns at once.
using NavigatePageViewFunction = void (*)(QWidget* view, const QUrl& url);
}
