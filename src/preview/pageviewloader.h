#pragma once

// Opens the page view module beside the program at the first use and makes
// the page view through it.

#include <QString>

class QUrl;
class QWidget;

// The module file: the program's folder + "/libcorvanel_pageview.so".
QString PageViewModuleFile();
// Points the loader at another module file (tests); takes effect only before
// the first successful load.
void SetPageViewModuleFile(const QString& path);

// Creates the page view as a child of `host`, filling it. Returns nullptr
// when the module or the engine cannot be loaded; `error` then says why.
QWidget* CreatePageView(QWidget* host, QString* error = nullptr);

// Starts loading `url` in a view made by CreatePageView.
void NavigatePageView(QWidget* view, const QUrl& url);
