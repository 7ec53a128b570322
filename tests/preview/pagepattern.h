#pragma once

// The colours of the test page: the 352 x 252 area that the clip frame shows
// at zero offsets (page x 85..436, y 593..844) in four coloured quarters, the
// rest of the 592 x 952 page green.

#include <QColor>
#include <QPoint>
#include <QRect>

namespace pagepattern {

inline const QColor Outside(0, 255, 0);
inline const QColor TopLeft(255, 0, 0);
inline const QColor TopRight(0, 0, 255);
inline const QColor BottomLeft(255, 255, 0);
inline const QColor BottomRight(255, 0, 255);

inline const QRect Area(85, 593, 352, 252);

inline QColor colourAt(QPoint page) {
    if (!Area.contains(page))
        return Outside;
    const bool right = page.x() >= Area.left() + Area.width() / 2;
    const bool bottom = page.y() >= Area.top() + Area.height() / 2;
    return bottom ? (right ? BottomRight : BottomLeft) : (right ? TopRight : TopLeft);
}

} // namespace pagepattern
