#pragma once

// What every window of the program shares: a fixed size given as an outer
// size, frame included, a place in the middle of the screen or over the
// main window and always on a screen, and keys that stay in the window
// they were pressed in.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QContextMenuEvent;
class QDialog;
class QIcon;
class QPushButton;
class QScreen;
class QWidget;

// The program icon, which shows the program logo; every window carries it.
QIcon programIcon();
// The secondary windows: caption, close button only, the program icon, a
// fixed client area of `outerSize` less a usual frame, centred on the screen.
void setUpFixedWindow(QDialog& window, const QString& caption, const QSize& outerSize);
// The main window's frame: caption, system menu, minimise and close, the
// program icon. Its size is fixed, so it never takes a maximised or full
// screen state, whatever its title bar offers (a title bar that the toolkit
// draws itself, as on Wayland, has a maximise button on every window).
void setUpFixedMainWindow(QWidget& window);
// Left and top that centre a window of `size` on the full screen. Window
// sizes are outer sizes, frame included: the main window is 610 x 485.
QPoint centredPosition(const QSize& size);

// `frame` moved, and shrunk where it is larger, to lie within `available`.
QRect keptWithin(const QRect& frame, const QRect& available);
// Places the top-level `window`, at its present size, centred over the
// frame of `over` and within the available area of `over`'s screen.
void centreOver(QWidget& window, const QWidget& over);
// Moves the top-level `window` (a place restored from another screen, say)
// into the available area of the screen it is on, of `fallback` when it is
// on none, shrinking it if it does not fit.
void keepOnScreen(QWidget& window, const QScreen* fallback);

// From now on a key held down in one window does not repeat in another.
// A window opened from a shortcut takes the keyboard focus while the
// shortcut's key is still down, and the key's repeats would type into it
// for as long as the key stays down there (for good when the release goes
// to the first window, as a synthetic release does).
void keepKeyRepeatsInTheirWindow();

// For a control whose menu opens on the press of the right button: true for
// a request from the keyboard, which the control answers with its menu
// (the event is taken); a request of the mouse is let go, the press has
// asked for the menu already.
bool takeKeyboardMenuRequest(QContextMenuEvent* event);

// A push button at a fixed place in `parent`, named `name`. Enter belongs to
// the window's text boxes and shortcuts, never to a button.
QPushButton* makeFixedButton(QWidget* parent, const char* name, const QString& caption, int x,
                             int y, int w, int h);
