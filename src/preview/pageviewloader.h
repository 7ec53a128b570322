#pragma once

// Opens the page view module beside the program at the first use and makes
// the page view through it.

#include "preview/pageview/pageviewmodule.h"

#include <QString>

class QUrl;
class QWidget;

// The module file: the program's folder + "/libcorvanel_pageview.so".
QString pageViewModuleFile();
// Points the loader at another module file (tests); takes effect only before
// the first successful load.
void setPageViewModuleFile(const QString& path);

// Creates the page view as a child of `host`, filling it. Returns nullptr
// when the module or the engine cannot be loaded; `error` then says why.
QWidget* createPageView(QWidget* host, QString* error = nullptr);

// Starts loading `url` in a view made by createPageView, in a new page: the
// view shows nothing of the page before. Anything but PageLoad::Started
// leaves the view as it was. A view that is no page view takes any address.
PageLoad navigatePageView(QWidget* view, const QUrl& url);
// Stops the page on show: its scripts, requests and renderer end, and the
// view holds an empty page.
void stopPageView(QWidget* view);
// Sets what the program hears of the view's pages; false when `view` is no
// page view.
bool setPageViewClient(QWidget* view, const PageViewClient& client);

// Runs `script` in the page view's own world beside the page's scripts;
// `done` gets its value later (an invalid one when the page went away).
// False, and `done` is never called, when `view` is no page view.
bool runPageScript(QWidget* view, const QString& script,
                   const std::function<void(const QVariant&)>& done);
// The page view's requests since its last navigation and its last HTTP
// error; false when `view` is no page view.
bool pageViewActivity(QWidget* view, PageActivity* activity);
