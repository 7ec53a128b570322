#pragma once

// The entry points of the page view module (libcorvanel_pageview.so). The
// module holds the web engine, so that the program loads it only when a page
// is first shown; the program itself never links the engine.

#include <QList>
#include <QString>
#include <functional>
#include <utility>

class QUrl;
class QVariant;
class QWidget;

#define CORVANEL_CREATE_PAGE_VIEW "corvanel_create_page_view"
#define CORVANEL_NAVIGATE_PAGE_VIEW "corvanel_navigate_page_view"
#define CORVANEL_RUN_PAGE_SCRIPT "corvanel_run_page_script"
#define CORVANEL_PAGE_ACTIVITY "corvanel_page_activity"
#define CORVANEL_STOP_PAGE_VIEW "corvanel_stop_page_view"
#define CORVANEL_SET_PAGE_VIEW_CLIENT "corvanel_set_page_view_client"

// What the page view has done since its last navigation.
struct PageActivity {
    // Each web request of the page but its own document and the icon, in
    // the order they started: the address and how many ms ago it started.
    QList<std::pair<QString, qint64>> requests;
    // The HTTP status of the last load that failed with one, else 0.
    int httpStatus = 0;
};

// What became of an address given to the page view.
enum class PageLoad : int {
    Started = 0,
    AddressTooLong = 1, // longer than the engine takes
    AddressRefused = 2, // no address the engine can load
};

// A box that a page's script asks for: alert(), confirm() or prompt().
struct PageDialog {
    enum class Kind { Alert, Confirm, Prompt };
    Kind kind = Kind::Alert;
    QString message;
    QString defaultText; // a prompt's
};

// What the program hears of the pages of a view.
struct PageViewClient {
    // A page's box: true for OK, false for Cancel; a prompt answered with OK
    // gives `*text`. The page waits for the answer. A page's question
    // whether it may be left (beforeunload) never comes here: it is left.
    std::function<bool(const PageDialog& dialog, QString* text)> dialog;
    // The renderer process of the page on show has ended (it crashed, was
    // killed or ran out of memory): the view shows nothing of it any more.
    std::function<void()> rendererGone;
};

extern "C" {
// Creates the page view as a child of `parent`, filling it, with no page.
// Returns nullptr and sets `error` when the engine cannot run here.
using CreatePageViewFunction = QWidget* (*)(QWidget* parent, QString* error);
// Starts loading `url` in a view made by the function above, in a new page
// of its own, and returns at once with PageLoad::Started; or leaves the view
// as it is and says why the engine would not load it.
using NavigatePageViewFunction = int (*)(QWidget* view, const QUrl& url);
// Drops the page on show for an empty one: nothing of it runs any more.
using StopPageViewFunction = void (*)(QWidget* view);
// Sets what the program hears of the view's pages; false when `view` is no
// page view.
using SetPageViewClientFunction = bool (*)(QWidget* view, const PageViewClient& client);
// Runs `script` in a world of its own beside the page's (it sees the
// document, never the page's scripts); `done` gets the script's value later.
// False when `view` is no page view.
using RunPageScriptFunction = bool (*)(QWidget* view, const QString& script,
                                       const std::function<void(const QVariant&)>& done);
// Fills `activity` for `view`; false when it is no page view.
using PageActivityFunction = bool (*)(QWidget* view, PageActivity* activity);
}
