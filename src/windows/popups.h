#pragma once

// Pop-up menus, tooltips and window dragging of the main window.

#include <QString>

class MainWindow;
class QMenu;
class QPoint;
class QWidget;

// Right-button press on 列表框1: the "编辑" menu's own items at the mouse
// position. The selection is left as it was.
void ShowRecordMenu(MainWindow& window, const QPoint& globalPos);
// Click on 按钮8: the menu "打开项" just below the button's lower-left corner.
void ShowOpenMenu(MainWindow& window);
// Where ShowOpenMenu puts the menu's top-left corner, in screen coordinates.
QPoint OpenMenuPosition(const MainWindow& window);

// Pops up `menu` with its top-left corner at `globalPos`. Its items can be
// chosen with the left or the right button.
void PopUpMenu(QMenu* menu, const QPoint& globalPos);

// Installs the tooltip and window-dragging handlers on the main window.
void InstallTooltips(MainWindow& window);
void InstallWindowDragging(MainWindow& window);

// The tooltip of one of the nine controls that carry one, as the system
// writes it ("\r\n" for a line break); empty for any other control. The
// status bar's tip is built from the selected record when asked.
QString ControlTooltipText(const MainWindow& window, const QWidget* control);
// Gives `control` the tooltip `text`, replacing any earlier one. The text is
// shown literally, "\r\n" starting a new line.
void SetControlTooltip(QWidget* control, const QString& text);
