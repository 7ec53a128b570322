#include "statusbar.h"

#include "desktop/tooltips.h"
#include "recordbook/recordbook.h"
#include "text/gbktext.h"

#include <QLabel>

StatusBar::StatusBar(const RecordBook& book, int width, QWidget* parent)
    : QStatusBar(parent), m_book(book) {
    setObjectName(QStringLiteral("statusBar"));
    setSizeGripEnabled(false);
    setFixedHeight(Height);
    const char* names[3] = {"recordCountPart", "namePart", "addressPart"};
    const char* initial[3] = {"记录数:", "标题:", "地址:"};
    const int widths[3] = {100, 150, width - 250};
    for (int i = 0; i < 3; ++i) {
        m_parts[i] = new QLabel(QString::fromUtf8(initial[i]), this);
        m_parts[i]->setObjectName(QString::fromUtf8(names[i]));
        m_parts[i]->setFixedWidth(widths[i] - (i == 2 ? 4 : 2));
        m_parts[i]->setTextFormat(Qt::PlainText);
        addWidget(m_parts[i], i == 2 ? 1 : 0);
    }
    InstallTooltip(this, [this] {
        return gbk::toUnicode(m_book.selectedName() + gbk::fromUtf8("：") +
                              m_book.selectedAddress());
    });
}

void StatusBar::RefreshStatusBar() {
    m_parts[0]->setText(QStringLiteral("记录数:") + QString::number(m_book.count()));
    m_parts[1]->setText(QStringLiteral("标题:") + gbk::toUnicode(m_book.selectedName()));
    m_parts[2]->setText(QStringLiteral("地址:") + gbk::toUnicode(m_book.selectedAddress()));
}
