#pragma once

// The header picture at the top of the main window: title.jpg in the run
// directory, or the built-in banner. Its right-button menu "顶部图" belongs
// to the window, which asks for it through menuRequested.

#include "core/collection/collection.h"
#include "preview/picturebox.h"

#include <QByteArray>
#include <QString>

class HeaderPicture : public PictureBox {
    Q_OBJECT
public:
    // The picture is title.jpg of `collection`, changed through it.
    explicit HeaderPicture(Collection& collection, QWidget* parent = nullptr);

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
    // A right-button press, or the menu key or Shift+F10 while the picture
    // has the keyboard focus: the menu "顶部图" is wanted at `globalPos`.
    void menuRequested(const QPoint& globalPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setAccessibleNames();

    Collection& m_collection;
    QString m_lastPath; // the file dialog starts here
};

// The built-in 573 x 80 JPEG banner.
QByteArray builtInHeaderPicture();
