#pragma once

// A picture box: shows picture data recognised by its first bytes (BMP, JPEG,
// GIF with animation, icon, cursor, PCX) on a plain background. Anything else,
// and empty data, shows the background only. A screen reader sees it as a
// picture, named by its accessible name.

#include <QColor>
#include <QImage>
#include <QWidget>

class QMovie;
class QBuffer;

class PictureBox : public QWidget {
    Q_OBJECT
public:
    enum class Placement {
        Centred, // natural size in the middle; larger pictures shrunk to fit
        TopLeft, // natural size from the top-left corner, cut off at the edges
    };

    explicit PictureBox(QWidget* parent = nullptr);
    ~PictureBox() override;

    void setPlacement(Placement placement);
    void setBackground(const QColor& colour);
    void setPictureData(const QByteArray& data);
    // Why the box shows no picture, drawn in its middle in place of one and
    // given to screen readers as its description; empty for none.
    void setNotice(const QString& notice);
    QByteArray pictureData() const { return m_data; }
    bool hasPicture() const;
    QImage currentImage() const; // the frame on show, or a null image
    // Where the picture is drawn inside the box.
    QRect pictureRect() const;

signals:
    // setPictureData was called: the box shows other data now.
    void pictureChanged();
    void leftButtonPressed(const QPoint& globalPos);
    void rightButtonPressed(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void stopMovie();

    Placement m_placement = Placement::Centred;
    QColor m_background = Qt::white;
    QByteArray m_data;
    QString m_notice;
    // Decoded at first use, so a hidden box costs only its data.
    mutable QImage m_image;
    mutable bool m_decoded = true;
    QBuffer* m_movieBuffer = nullptr;
    QMovie* m_movie = nullptr;
};

// Decodes picture data by content, for the formats a picture box shows. A
// null image for anything else.
QImage decodeBoxPicture(const QByteArray& data);
