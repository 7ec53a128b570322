/*
 * Shows a progress window only once work has run for `delay` milliseconds. The work calls update()
 * between its steps; that call creates the window, moves the bar and runs pending events, so a
 * stop request arrives inside it and is returned as false.
 */
#include "desktop/stepprogress.h"

#include "desktop/progresswindow.h"

#include <QCoreApplication>

namespace {
int delay = 500;
} // namespace

void StepProgress::setDelay(int ms) {
    delay = ms;
}

StepProgress::StepProgress(QWidget* parent, const QString& objectName, const QString& title,
                           const QString& text)
    : m_parent(parent), m_objectName(objectName), m_title(title), m_text(text) {
    m_started.start();
}

StepProgress::~StepProgress() {
    delete m_window;
}

bool StepProgress::update(qint64 done, qint64 total) {
    if (!m_window && m_started.elapsed() >= delay) {
        ProgressWindow::Parts parts;
        parts.lines = {QStringLiteral("progressText")};
        parts.lineMinimumWidth = 280;
        parts.staysOnCancel = true;
        parts.holdsEveryWindow = true;
        m_window = new ProgressWindow(m_parent, m_objectName, m_title, parts);
        m_window->setLine(0, m_text);
        QObject::connect(m_window, &ProgressWindow::cancelRequested, m_window, [this] {
            m_cancelled = true;
            m_window->setCancelEnabled(false);
            m_window->setLine(0, QStringLiteral("正在撤回…"));
        });
        m_window->show();
    }
    // Scaled to thousandths in 64 bits, so that large totals fit the bar's int: 3 of 4 gives 750.
    if (m_window && !m_cancelled)
        m_window->setBar(total > 0 ? int(done * 1000 / total) : 0, 1000);
    // Before the window is up nothing blocks the others, so user input waits; afterwards 取消 needs
    // it.
    QCoreApplication::processEvents(m_window ? QEventLoop::AllEvents
                                             : QEventLoop::ExcludeUserInputEvents);
    return !m_cancelled;
}
