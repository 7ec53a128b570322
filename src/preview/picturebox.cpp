#include "picturebox.h"

#include <QBuffer>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>

QImage DecodeBoxPicture(const QByteArray& data) {
    if (data.startsWith("\xFF\xD8"))
        return QImage::fromData(data, "JPEG");
    if (data.startsWith("BM"))
        return QImage::fromData(data, "BMP");
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return QImage::fromData(data, "GIF");
    return {};
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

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

void PictureBox::stopMovie() {
    delete m_movie;
    m_movie = nullptr;
    delete m_movieBuffer;
    m_movieBuffer = nullptr;
}

void PictureBox::setPictureData(const QByteArray& data) {
    stopMovie();
    m_data = data;
    m_image = DecodeBoxPicture(data);
    update();
}

bool PictureBox::hasPicture() const {
    return !currentImage().isNull();
}

QImage PictureBox::currentImage() const {
    if (m_movie)
        return m_movie->currentImage();
    return m_image;
}

QRect PictureBox::pictureRect() const {
    const QImage image = currentImage();
    if (image.isNull())
        return {};
    QSize size = image.size();
    if (m_placement == Placement::TopLeft)
        return QRect(QPoint(0, 0), size);
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                 size.height());
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    const QImage image = currentImage();
    if (image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), image);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit leftButtonPressed(event->globalPosition().toPoint());
    else if (event->button() == Qt::RightButton)
        emit rightButtonPressed(event->globalPosition().toPoint());
    event->accept();
}
