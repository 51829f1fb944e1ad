/*
 * Ties the current thread's run loop to Qt; without a loop the bridge stays idle.
 */
#include "ui/RunLoopBridge.h"

#include <QSocketNotifier>
#include <chrono>

#include "runloop/RunLoop.h"

namespace qmh::ui {

RunLoopBridge::RunLoopBridge(QObject* parent)
    : QObject(parent), loop_(runloop::RunLoop::currentShared()) {
    if (!loop_) {
        return;
    }
    notifier_ = new QSocketNotifier(loop_->epollFd(), QSocketNotifier::Read, this);
    // The zero timeout handles what is ready and returns, since blocking here would freeze Qt's
    // event loop.
    connect(notifier_, &QSocketNotifier::activated, this,
            [this] { loop_->runOnce(std::chrono::nanoseconds(0)); });
}

RunLoopBridge::~RunLoopBridge() = default;

}  // namespace qmh::ui
