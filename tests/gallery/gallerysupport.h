#pragma once

// What the gallery's tests share: their own cache and settings folders, and
// the gallery opened from the main window as a user opens it.

#include "gallery/gallerywindow.h"
#include "support/guisupport.h"
#include "windows/mainwindow.h"

#include <QTemporaryDir>

// The user's own folders below `home`, so that nothing of the machine's is used.
inline void useOwnFolders(const QTemporaryDir& home) {
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
}

// 工具 → "图片一览…": the gallery, made at the first use.
inline GalleryWindow* openGallery(MainWindow& w) {
    testsupport::menuItem(w, "图片一览…")->trigger();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<GalleryWindow*>(widget))
            return found;
    return nullptr;
}

// `w` shown, then the gallery opened over it; both on the screen. Nothing
// when either does not show.
inline GalleryWindow* shownGallery(MainWindow& w) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return nullptr;
    GalleryWindow* gallery = openGallery(w);
    return gallery && QTest::qWaitForWindowExposed(gallery) ? gallery : nullptr;
}
