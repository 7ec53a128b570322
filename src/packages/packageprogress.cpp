#include "packageprogress.h"

#include "desktop/progresswindow.h"

#include <QCoreApplication>

namespace {
int showAfter = 500;
int repaintEvery = 15;
} // namespace

void PackageProgress::setTimings(int showAfterMs, int repaintEveryMs) {
    showAfter = showAfterMs;
    repaintEvery = repaintEveryMs;
}

PackageProgress::PackageProgress(QWidget* window) : m_parent(window) {
    m_started.start();
    m_sinceRepaint.start();
}

PackageProgress::~PackageProgress() {
    finish();
}

void PackageProgress::setStage(const QString& what, const QString& unit) {
    m_what = what;
    m_unit = unit;
    m_done = 0;
    m_total = 0;
    if (m_window)
        showCounts();
}

void PackageProgress::createWindow() {
    ProgressWindow::Parts parts;
    parts.lines = {QStringLiteral("progressText")};
    parts.lineMinimumWidth = 280;
    parts.holdsEveryWindow = true;
    auto* window = new ProgressWindow(m_parent, QStringLiteral("packageProgress"),
                                      QStringLiteral("记录包"), parts);
    // 取消, Esc and the close box all cancel; the work stops at its next step.
    connect(window, &ProgressWindow::cancelRequested, this, [this] { m_cancelled = true; });
    m_window = window;
    showCounts();
    window->show();
}

void PackageProgress::showCounts() {
    m_window->setLine(
        0,
        QStringLiteral("%1…\n已完成 %2 / %3 %4").arg(m_what).arg(m_done).arg(m_total).arg(m_unit));
    // The bar counts in thousandths, whatever the totals.
    m_window->setBar(m_total > 0 ? int(m_done * 1000 / m_total) : 0, 1000);
}

bool PackageProgress::update(qint64 done, qint64 total) {
    if (m_cancelled)
        return false;
    m_done = done;
    m_total = total;
    if (m_sinceRepaint.elapsed() < repaintEvery)
        return true;
    m_sinceRepaint.restart();
    if (!m_window && m_started.elapsed() >= showAfter)
        createWindow();
    if (m_window) {
        showCounts();
        // The window is modal: the main window repaints but takes no input.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } else {
        // Not yet shown: repaint, and keep the input for later.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return !m_cancelled;
}

void PackageProgress::finish() {
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
        m_window = nullptr;
    }
}
