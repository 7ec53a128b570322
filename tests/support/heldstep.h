#pragma once

// Work off the event loop held at a chosen moment: the first file change of
// a kind (FileStep's step names: "move", "data", …) waits on the work's
// thread until the test, on the event loop, has done what it means to do
// meanwhile (a click on 取消, a closed window) and called release(). The
// work then waits a little longer, so that the loop's answer to its next
// question reaches it, and goes on.

#include "core/storage/filestep.h"

#include <QByteArray>
#include <QThread>

#include <atomic>

namespace testsupport {

class HeldStep {
public:
    explicit HeldStep(const char* at = "move") : m_at(at) {
        setFileStepHook([this](const char* step) {
            if (m_at != step || m_held.exchange(true))
                return;
            // Never for ever: a test that does not release fails, not hangs.
            for (int waited = 0; !m_released && waited < 20000; ++waited)
                QThread::msleep(1);
            QThread::msleep(200);
        });
    }
    ~HeldStep() { setFileStepHook({}); }
    HeldStep(const HeldStep&) = delete;
    HeldStep& operator=(const HeldStep&) = delete;

    bool held() const { return m_held; }
    void release() { m_released = true; }

private:
    QByteArray m_at;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_released{false};
};

} // namespace testsupport
