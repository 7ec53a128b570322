/*
 * Drives one timer whose tick either sends a ping or checks the age of the one still unanswered,
 * so no two are out together. Each watch() or stop() raises the generation, which makes late
 * answers to earlier pings harmless.
 */
#include "pagewatchdog.h"

#include <QPointer>

PageWatchdog::PageWatchdog(Ping ping, QObject* parent) : QObject(parent), m_ping(std::move(ping)) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &PageWatchdog::tick);
}

void PageWatchdog::watch() {
    ++m_generation;
    m_waiting = false;
    m_paused = false;
    m_timer.start();
}

void PageWatchdog::stop() {
    ++m_generation;
    m_waiting = false;
    m_paused = false;
    m_timer.stop();
}

void PageWatchdog::pause() {
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    m_paused = true;
}

void PageWatchdog::resume() {
    if (!m_paused)
        return;
    m_paused = false;
    // The question that was out counts from now.
    if (m_waiting)
        m_waitingFor.start();
    m_timer.start();
}

void PageWatchdog::tick() {
    if (m_waiting) {
        if (m_waitingFor.elapsed() < m_limitMs)
            return;
        // Stopping comes before the signal, so a slot may call watch() again without having it
        // undone here.
        stop();
        emit hung();
        return;
    }
    const quint64 generation = m_generation;
    QPointer<PageWatchdog> self(this);
    // Set before the ping, since an answer may arrive inside the call.
    m_waiting = true;
    m_waitingFor.start();
    if (!m_ping([self, generation] {
            if (self && self->m_generation == generation)
                self->m_waiting = false;
        }))
        m_waiting = false;
}
