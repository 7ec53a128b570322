/*
 * Builds a dialog whose rows depend on Parts and lets the running work write to them through the
 * setters. The ways to stop meet in reject(): the button is connected to it, and QDialog sends Esc
 * and the close box there. It only announces the request and may close the window; ending the work
 * is up to whoever listens.
 */
#include "desktop/progresswindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ProgressWindow::ProgressWindow(QWidget* parent, const QString& objectName, const QString& title,
                               const Parts& parts)
    : QDialog(parent), m_staysOnCancel(parts.staysOnCancel) {
    setObjectName(objectName);
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowModality(parts.holdsEveryWindow ? Qt::ApplicationModal : Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    for (const QString& name : parts.lines) {
        auto* line = new QLabel(this);
        line->setObjectName(name);
        line->setTextFormat(Qt::PlainText);
        if (parts.lineMinimumWidth > 0)
            line->setMinimumWidth(parts.lineMinimumWidth);
        layout->addWidget(line);
        m_lines.append(line);
    }
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    if (!parts.list.isEmpty()) {
        m_list = new QListWidget(this);
        m_list->setObjectName(parts.list);
        m_list->setFixedHeight(parts.listHeight);
        m_list->setSelectionMode(QAbstractItemView::NoSelection);
        m_list->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(m_list);
    }
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Otherwise the dialog would make this its default button, and Enter would stop the work.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &ProgressWindow::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    // Comes last because sizeHint() counts only the rows already in the layout.
    if (parts.fixedWidth > 0)
        setFixedSize(parts.fixedWidth, sizeHint().height());
}

void ProgressWindow::setLine(int line, const QString& text) {
    if (line >= 0 && line < m_lines.size())
        m_lines[line]->setText(text);
}

void ProgressWindow::setBar(int value, int maximum) {
    // The range goes first, since QProgressBar ignores a value outside its present one.
    m_bar->setRange(0, maximum);
    m_bar->setValue(value);
}

void ProgressWindow::addListLine(const QString& text) {
    if (m_list)
        m_list->addItem(text);
}

void ProgressWindow::setCancelEnabled(bool enabled) {
    m_cancel->setEnabled(enabled);
}

void ProgressWindow::reject() {
    // A window that stays up emits this again at each further Esc, even with the button disabled.
    // Listeners must not delete the window directly, as a member is read afterwards.
    emit cancelRequested();
    if (!m_staysOnCancel)
        QDialog::reject();
}
