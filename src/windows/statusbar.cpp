#include "statusbar.h"

#include "core/collection/recordbook.h"
#include "desktop/tooltips.h"
#include "text/gbktext.h"

#include <QLabel>

StatusBar::StatusBar(const RecordBook& book, QWidget* parent) : QStatusBar(parent), m_book(book) {
    setObjectName(QStringLiteral("statusBar"));
    setSizeGripEnabled(false);
    setFixedHeight(Height);
    const char* names[3] = {"recordCountPart", "namePart", "addressPart"};
    const char* initial[3] = {"记录数:", "标题:", "地址:"};
    for (int i = 0; i < 3; ++i) {
        m_parts[i] = new QLabel(QString::fromUtf8(initial[i]), this);
        m_parts[i]->setObjectName(QString::fromUtf8(names[i]));
        m_parts[i]->setTextFormat(Qt::PlainText);
        m_parts[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_parts[i]->setIndent(2);
    }
    placeParts();
    const auto tip = [this] {
        return gbk::toUnicode(m_book.selectedName() + gbk::fromUtf8("：") +
                              m_book.selectedAddress());
    };
    // With nothing selected the tip is the colon alone: nothing to read out.
    installTooltip(this, tip,
                   [this, tip] { return m_book.selectedIndex() < 0 ? QString() : tip(); });
    setAccessibleNames();
}

void StatusBar::setAccessibleNames() {
    // The parts read as they show ("记录数:3"); the bar says what it is.
    setAccessibleName(QStringLiteral("状态栏"));
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    placeParts();
}

void StatusBar::placeParts() {
    // Right edges at 100 and 250 pixels; the last part runs to the right edge.
    const int edges[] = {0, 100, 250, width()};
    for (int i = 0; i < 3; ++i)
        m_parts[i]->setGeometry(edges[i], 0, qMax(0, edges[i + 1] - edges[i]), height());
}

void StatusBar::RefreshStatusBar() {
    m_parts[0]->setText(QStringLiteral("记录数:") + QString::number(m_book.count()));
    m_parts[1]->setText(QStringLiteral("标题:") + gbk::toUnicode(m_book.selectedName()));
    m_parts[2]->setText(QStringLiteral("地址:") + gbk::toUnicode(m_book.selectedAddress()));
    // The tip follows the selection; a screen reader reads it as the bar's
    // description.
    updateTooltipDescription(this);
}
