// Drives the thread's run loop from Qt's event loop: one socket notifier on the loop's epoll
// descriptor, and runOnce(0) whenever it is readable. The loop's modes still decide which
// sources run (an alert's ModalScope holds back default-mode sources).
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace qmh::runloop {
class RunLoop;
}

namespace qmh::ui {

class RunLoopBridge : public QObject {
public:
    explicit RunLoopBridge(QObject* parent = nullptr);
    ~RunLoopBridge() override;

private:
    std::shared_ptr<runloop::RunLoop> loop_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qmh::ui
