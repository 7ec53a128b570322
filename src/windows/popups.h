#pragma once

// Pop-up menus and window dragging of the main window.

#include <QList>

class QMenu;
class QPoint;
class QWidget;

// Pops up `menu` with its top-left corner at `globalPos`. Its items can be
// chosen with the left or the right button.
void popUpMenu(QMenu* menu, const QPoint& globalPos);

// Moves `window` on a left-button press on the background of one of `areas`
// or anywhere on a picture box among them (the box never sees that press).
void installWindowDragging(QWidget& window, const QList<QWidget*>& areas);
