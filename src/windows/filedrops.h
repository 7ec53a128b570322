#pragma once

// Files dropped on the main window: a picture file on the preview panel is
// imported for the selected record, a .zip file anywhere runs the package
// import. Anything else is refused, so the pointer shows the no-drop cursor.

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>

class QDropEvent;
class QWidget;

class FileDropFilter : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        // The preview panel's rectangle in the window's coordinates.
        std::function<QRect()> pictureArea;
        // Whether a picture can be imported now (a record is selected).
        std::function<bool()> canTakePicture;
        std::function<void(const QString& path)> takePicture;
        std::function<void(const QString& path)> takePackage;
    };

    // Lets `window` take drops and watches them.
    FileDropFilter(QWidget* window, Handlers handlers);

    enum class Kind { None, Picture, Package };
    // What a drop of `event`'s data at its position would do.
    Kind kindOf(const QDropEvent* event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    Handlers m_handlers;
};

// The one local file a drop carries, or an empty text (none, several, or
// not a local file).
QString droppedLocalFile(const class QMimeData* data);
