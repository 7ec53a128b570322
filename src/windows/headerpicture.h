#pragma once

// The header picture at the top of the main window: title.jpg in the run
// directory, or the built-in banner. Its right-button menu "顶部图" belongs
// to the window, which asks for it through menuRequested.

#include "preview/picturebox.h"

#include <QByteArray>
#include <QString>

class HeaderPicture : public PictureBox {
    Q_OBJECT
public:
    explicit HeaderPicture(QWidget* parent = nullptr);

    // Whether title.jpg exists ("恢复默认" is enabled only then).
    bool hasOwnPicture() const;

public slots:
    // Start-up: title.jpg when that file exists, the built-in banner otherwise.
    void LoadHeaderPicture();
    // "更换图片": moves a chosen file to title.jpg and shows it.
    void ChangeHeaderPicture();
    // "恢复默认": deletes title.jpg and shows the built-in banner.
    void RestoreHeaderPicture();

signals:
    // A right-button press: the menu "顶部图" is wanted at `globalPos`.
    void menuRequested(const QPoint& globalPos);

private:
    QString m_lastPath; // the file dialog starts here
};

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
