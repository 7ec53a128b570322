#pragma once

// The header picture in 图片框3: title.jpg in the run directory, or the
// built-in banner.

#include <QByteArray>
#include <QString>

class MainWindow;
class QPoint;

// Start-up: title.jpg when that file exists, the built-in banner otherwise.
void LoadHeaderPicture(MainWindow& window);
// Right-button press on 图片框3: the menu "顶部图", with "恢复默认" enabled
// only while title.jpg exists.
void ShowHeaderMenu(MainWindow& window, const QPoint& globalPos);
// "更换图片": moves a chosen file to title.jpg and shows it.
void ChangeHeaderPicture(MainWindow& window);
// "恢复默认": deletes title.jpg and shows the built-in banner.
void RestoreHeaderPicture(MainWindow& window);

// The built-in 573 x 80 JPEG banner.
QByteArray BuiltInHeaderPicture();

// Moves the file `source` to `target`, replacing a file already there, so
// that a failure leaves both as they were. A second copy of the file is
// made under a scratch name beside `target` (a hard link, or a copy across
// file systems) and takes the place of `target` in one step; the source is
// removed last, and when it cannot be, the old `target` comes back. The
// scratch file never holds the only copy of anything. `source` naming
// `target` itself succeeds and changes nothing. False when it could not be
// moved; a folder at `target` is never replaced.
bool MoveFileIntoPlace(const QString& source, const QString& target);
