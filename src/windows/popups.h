#pragma once

// Pop-up menus and window dragging of the main window.

#include <QList>

#include <functional>

class QMenu;
class QPoint;
class QWidget;
class QWindow;

// Pops up `menu` with its top-left corner at `globalPos`. Its items can be
// chosen with the left or the right button.
void popUpMenu(QMenu* menu, const QPoint& globalPos);

// Moves `window` when the pointer is dragged with the left button from the
// background of one of `areas` or from anywhere on a picture box among them
// (the box never sees that press). The move starts once the pointer has
// gone the desktop's drag distance; a click moves nothing.
void installWindowDragging(QWidget& window, const QList<QWidget*>& areas);

// How a drag asks the desktop to move the window (QWindow::startSystemMove
// when empty, as it starts); true when the desktop moves it. Tests put
// their own in its place.
using SystemMove = std::function<bool(QWindow&)>;
void setSystemMove(SystemMove move);
