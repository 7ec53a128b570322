/*
 * Builds the shared frame of the check windows: a summary line over a tree list, with a row of
 * buttons below. The constructor leaves list and model empty; a derived class adds its buttons
 * through addButton, then fills both. Model, list and button row must exist by the time the base
 * constructor returns, since derived constructors use them at once.
 */
#include "checkwindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

CheckWindow::CheckWindow(Collection& collection, QWidget* parent, const Frame& frame)
    : QDialog(parent), m_collection(collection) {
    setObjectName(QString::fromUtf8(frame.objectName));
    setWindowTitle(frame.title);
    setAccessibleName(frame.title);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    resize(frame.size);

    m_summaryLine = new QLabel(this);
    m_summaryLine->setObjectName(QStringLiteral("summary"));
    m_summaryLine->setTextFormat(Qt::PlainText);
    m_model = new QStandardItemModel(0, int(frame.columns.size()), this);
    m_model->setHorizontalHeaderLabels(frame.columns);
    m_list = new QTreeView(this);
    m_list->setObjectName(QString::fromUtf8(frame.listName));
    m_list->setAccessibleName(frame.listAccessibleName);
    m_list->setModel(m_model);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setStretchLastSection(true);
    // Widths may be fewer than columns: {180} with two columns sets the first and leaves the
    // second to stretch.
    for (int column = 0; column < frame.columnWidths.size(); ++column)
        m_list->setColumnWidth(column, frame.columnWidths[column]);
    m_summaryLine->setBuddy(m_list);

    // The stretch has to be in the row before the first addButton call, which places buttons
    // relative to it.
    m_buttons = new QHBoxLayout;
    m_buttons->addStretch();
    QPushButton* close = addButton("closeButton", QStringLiteral("关闭"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summaryLine);
    layout->addWidget(m_list, 1);
    layout->addLayout(m_buttons);
}

QPushButton* CheckWindow::addButton(const char* objectName, const QString& text,
                                    const QString& accessibleName) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromUtf8(objectName));
    button->setAccessibleName(accessibleName.isEmpty() ? text : accessibleName);
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then press
    // one while the focus is elsewhere.
    button->setAutoDefault(false);
    // Left to right, before the stretch that keeps 关闭 at the end.
    if (qstrcmp(objectName, "closeButton") == 0)
        m_buttons->addWidget(button);
    else
        m_buttons->insertWidget(m_buttonCount++, button);
    return button;
}
