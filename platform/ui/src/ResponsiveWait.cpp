/*
 * Alternates short sleeps with event processing until the deadline passes. Skipping socket
 * notifiers also stops the RunLoopBridge, so even common-mode sources stay held.
 */
#include "ui/ResponsiveWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <algorithm>

#include "runloop/RunLoop.h"

namespace qmh::ui {

namespace {

constexpr int kSliceMs = 20;

WaitHandler& handler() {
    static WaitHandler h;
    return h;
}

}  // namespace

void setWaitHandler(WaitHandler h) {
    handler() = std::move(h);
}

void waitResponsively(int milliseconds) {
    runloop::ModalScope modal;
    if (handler()) {
        handler()(milliseconds);
        return;
    }
    const QDeadlineTimer deadline(milliseconds);
    constexpr auto kHeld = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(kHeld);
        // The last sleep is cut to the time left, so the wait does not run a whole slice over.
        QThread::msleep(
            static_cast<unsigned long>(std::min<qint64>(kSliceMs, deadline.remainingTime())));
    }
    // Handles events that arrived during the last sleep, and gives a wait of zero one pass.
    QCoreApplication::processEvents(kHeld);
}

}  // namespace qmh::ui
