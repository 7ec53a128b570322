#include "statusbar.h"

#include "core/collection/recordbook.h"
#include "desktop/tooltips.h"
#include "text/gbktext.h"

#include <QLabel>

namespace {

// What a part or the tip is given of a text of any length: enough to fill
// it many times over, so that no more is ever measured or laid out.
QString cutForShow(const QString& text, qsizetype most) {
    return text.size() > most ? text.left(most) + QChar(0x2026) : text;
}

} // namespace

StatusBar::StatusBar(const RecordBook& book, QWidget* parent) : QStatusBar(parent), m_book(book) {
    setObjectName(QStringLiteral("statusBar"));
    setSizeGripEnabled(false);
    setFixedHeight(Height);
    const char* names[3] = {"recordCountPart", "namePart", "addressPart"};
    const char* initial[3] = {"记录数:", "标题:", "地址:"};
    for (int i = 0; i < 3; ++i) {
        m_texts[i] = QString::fromUtf8(initial[i]);
        m_parts[i] = new QLabel(m_texts[i], this);
        m_parts[i]->setObjectName(QString::fromUtf8(names[i]));
        m_parts[i]->setTextFormat(Qt::PlainText);
        m_parts[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_parts[i]->setIndent(2);
    }
    placeParts();
    const auto tip = [this] {
        return cutForShow(
            gbk::toUnicode(m_book.selectedName() + gbk::fromUtf8("：") + m_book.selectedAddress()),
            1000);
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
    elideParts();
}

void StatusBar::elideParts() {
    for (int i = 0; i < 3; ++i) {
        QLabel* part = m_parts[i];
        const QString text = cutForShow(m_texts[i], 500);
        // A part that has no width yet (the bar is not laid out) is elided
        // once it has.
        const int room = part->contentsRect().width() - part->indent();
        part->setText(room > 0 ? part->fontMetrics().elidedText(text, Qt::ElideRight, room) : text);
    }
}

void StatusBar::RefreshStatusBar() {
    m_texts[0] = QStringLiteral("记录数:") + QString::number(m_book.count());
    m_texts[1] = QStringLiteral("标题:") + gbk::toUnicode(m_book.selectedName());
    m_texts[2] = QStringLiteral("地址:") + gbk::toUnicode(m_book.selectedAddress());
    elideParts();
    // The tip follows the selection; a screen reader reads it as the bar's
    // description.
    updateTooltipDescription(this);
}
