/*
 * Shows one picture, still or animated, or a grey notice when there is none. setPictureData keeps
 * the raw bytes; an animated GIF gets a movie that repaints the widget on each frame, while
 * anything else is decoded when currentImage first needs it. Painting, pictureRect and hasPicture
 * all go through currentImage, so they agree on what is shown.
 */
#include "picturebox.h"

#include "core/formats/pcx.h"
#include "core/formats/picturedecode.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// A GIF with a single frame counts as still and takes the ordinary decoding path.
bool isAnimatedGif(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    return reader.imageCount() > 1;
}
// Returning null for other classes leaves them to Qt's remaining accessibility factories.
QAccessibleInterface* pictureBoxFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("PictureBox") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}
} // namespace

QImage decodeBoxPicture(const QByteArray& data) {
    // The box shows the kinds below; PNG and TIFF stay unshown.
    switch (pictureKind(data)) {
    case PictureKind::Bmp:
        return QImage::fromData(data, "BMP");
    case PictureKind::Jpeg:
        return QImage::fromData(data, "JPEG");
    case PictureKind::Gif:
        return QImage::fromData(data, "GIF");
    case PictureKind::Icon:
        // The ICO reader takes both icons and cursors.
        return QImage::fromData(data, "ICO");
    case PictureKind::Pcx:
        return decodePcx(data);
    case PictureKind::Png:
    case PictureKind::Tiff:
    case PictureKind::None:
        break;
    }
    return {};
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    // A picture to a screen reader, not a plain area.
    static const bool accessible = [] {
        // The static initialiser runs once, so many boxes still install a single factory.
        QAccessible::installFactory(pictureBoxFactory);
        return true;
    }();
    Q_UNUSED(accessible);
}

PictureBox::~PictureBox() {
    stopMovie();
}

void PictureBox::setPlacement(Placement placement) {
    m_placement = placement;
    update();
}

void PictureBox::setBackground(const QColor& colour) {
    m_background = colour;
    update();
}

// The movie reads from the buffer, so it has to go first. Both pointers are reset because
// currentImage tests m_movie and this can run again for the next picture or in the destructor.
void PictureBox::stopMovie() {
    delete m_movie;
    m_movie = nullptr;
    delete m_movieBuffer;
    m_movieBuffer = nullptr;
}

void PictureBox::setPictureData(const QByteArray& data) {
    stopMovie();
    m_data = data;
    m_image = QImage();
    if (pictureKind(data) == PictureKind::Gif && isAnimatedGif(data)) {
        m_movieBuffer = new QBuffer(this);
        m_movieBuffer->setData(data);
        m_movieBuffer->open(QIODevice::ReadOnly);
        m_movie = new QMovie(m_movieBuffer, "gif", this);
        connect(m_movie, &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
        m_movie->start();
    } else {
        // Only marks the decoding as due. Bytes that cannot be decoded give a null image, which is
        // then shown as no picture.
        m_decoded = false;
    }
    update();
    // Emitted on every call, even for the same or empty data.
    emit pictureChanged();
}

void PictureBox::setNotice(const QString& notice) {
    if (notice == m_notice)
        return;
    m_notice = notice;
    // The description is set even while a picture hides the painted notice.
    setAccessibleDescription(notice);
    update();
}

bool PictureBox::hasPicture() const {
    return !currentImage().isNull();
}

QImage PictureBox::currentImage() const {
    if (m_movie)
        return m_movie->currentImage();
    if (!m_decoded) {
        m_image = decodeBoxPicture(m_data);
        // Set after a failed decode too, so bad data is not decoded again at each repaint.
        m_decoded = true;
    }
    return m_image;
}

// Gives the picture's place in widget coordinates, empty without a picture. TopLeft keeps the full
// size, and whatever exceeds the widget is clipped. Otherwise the picture is centred and only ever
// shrunk: in a 400x300 box, an 800x200 picture has factors 0.5 and 1.5, takes 0.5 and becomes
// 400x100 at (0, 100), while a 100x100 one stays as it is at (150, 100).
QRect PictureBox::pictureRect() const {
    const QImage image = currentImage();
    if (image.isNull())
        return {};
    QSize size = image.size();
    if (m_placement == Placement::TopLeft)
        return QRect(QPoint(0, 0), size);
    if (size.width() > width() || size.height() > height()) {
        // Shrink by one factor for both sides, rounding to whole pixels.
        const double factor =
            std::min(double(width()) / size.width(), double(height()) / size.height());
        // At least one pixel is kept per side: a 1000x1 picture in a box 100 wide has factor 0.1,
        // and its height would otherwise round to 0.
        size = QSize(std::max(1, int(std::lround(size.width() * factor))),
                     std::max(1, int(std::lround(size.height() * factor))));
    }
    return QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                 size.height());
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    const QImage image = currentImage();
    if (image.isNull()) {
        if (!m_notice.isEmpty()) {
            painter.setPen(QColor(0x80, 0x80, 0x80)); // as the gallery writes its notes
            painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                             m_notice);
        }
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), image);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit leftButtonPressed(event->globalPosition().toPoint());
    else if (event->button() == Qt::RightButton)
        emit rightButtonPressed(event->globalPosition().toPoint());
    // Accepted for every button, so a press on the box does not travel on to the parent widget.
    event->accept();
}
