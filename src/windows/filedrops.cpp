/*
 * Lets a window take one dropped local file and passes its path to the handler for packages or the
 * one for pictures. The filter sits on the window and asks kindOf both while the drag moves and at
 * the drop, so the cursor shown and the final outcome follow the same rule. The handler itself
 * runs later, from the event loop.
 */
#include "filedrops.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

// What the converter reads, by the name's ending, as the file dialog of
// "本地图片" offers them and a little more.
bool isPictureName(const QString& path) {
    // Kept in lower case, because the suffix is lowered before the lookup.
    static const QStringList endings = {"jpg", "jpeg", "gif", "png", "bmp",
                                        "tif", "tiff", "pcx", "pcd"};
    return endings.contains(QFileInfo(path).suffix().toLower());
}

bool isPackageName(const QString& path) {
    return QFileInfo(path).suffix().compare(QStringLiteral("zip"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString droppedLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QString path = urls.first().toLocalFile();
    // A folder also arrives as a local file URL; this test turns it away, along with a path that
    // no longer exists.
    return QFileInfo(path).isFile() ? path : QString();
}

// The window becomes the parent and so owns the filter. It also has to outlive the use of
// `m_window`, which is a plain pointer.
FileDropFilter::FileDropFilter(QWidget* window, Handlers handlers)
    : QObject(window), m_window(window), m_handlers(std::move(handlers)) {
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

FileDropFilter::Kind FileDropFilter::kindOf(const QDropEvent* event) const {
    const QString path = droppedLocalFile(event->mimeData());
    if (path.isEmpty())
        return Kind::None;
    if (isPackageName(path))
        return Kind::Package;
    // A package is decided above without regard to position; a picture counts only over the
    // picture area and while one can be taken. The event's position is in the window's
    // coordinates, as pictureArea must be.
    if (isPictureName(path) && m_handlers.pictureArea().contains(event->position().toPoint()) &&
        m_handlers.canTakePicture())
        return Kind::Picture;
    return Kind::None;
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (kindOf(drag) != Kind::None && (drag->possibleActions() & Qt::CopyAction)) {
            // Set explicitly because the source may propose a move; with a copy it has no cause to
            // remove its file.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        // Refused drags end here as well, so the window's own handlers do not see them.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const Kind kind = kindOf(drop);
        if (kind == Kind::None) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The work (and its message boxes) runs after the drop has ended,
        // so the dragging program is not kept waiting.
        const QString path = droppedLocalFile(drop->mimeData());
        auto handler = kind == Kind::Picture ? m_handlers.takePicture : m_handlers.takePackage;
        // The lambda holds copies of the handler and the path, since the event and its data are
        // gone when it runs. With `this` as context, the call is dropped if the filter is
        // destroyed first.
        QTimer::singleShot(0, this, [handler, path] { handler(path); });
        return true;
    }
    default:
        return false;
    }
}
