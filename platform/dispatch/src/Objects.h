#pragma once
// The objects behind the dispatch handles (internal).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "dispatch/dispatch.h"

namespace qmh::runloop {
class Port;
class RunLoop;
}  // namespace qmh::runloop

struct QMHDispatchQueueAttr {
    bool concurrent;
};

struct QMHDispatchSourceType {
    int kind;
};

namespace qmh::dispatch {
enum SourceKind { kRead = 1, kWrite = 2, kMachRecv = 3 };
// Runs `work` on some pool thread.
void poolSubmit(std::function<void()> work);
// Lets this thread keep work for after its current item (runAfterCurrent), and runs what it
// kept; called by threads that own their loop and hold nothing between items.
void allowDeferredWork();
bool hasDeferredWork();
void runDeferredWork(bool here);
}  // namespace qmh::dispatch

struct QMHDispatchObject {
    QMHDispatchObject() = default;
    virtual ~QMHDispatchObject() = default;
    QMHDispatchObject(const QMHDispatchObject&) = delete;
    QMHDispatchObject& operator=(const QMHDispatchObject&) = delete;

    void retain() { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (!immortal && refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
    virtual void suspend() = 0;
    virtual void resume() = 0;

    std::atomic<long> refs{1};
    std::atomic<void*> context{nullptr};
    bool immortal = false;
};

struct QMHDispatchQueue : QMHDispatchObject {
    enum class Kind { kSerial, kConcurrent, kMain };
    QMHDispatchQueue(std::string label, Kind kind) : label(std::move(label)), kind(kind) {}
    ~QMHDispatchQueue() override;

    void push(dispatch_block_t block);
    // Runs `block` on this thread as an item of the queue when the queue can take it now
    // (not suspended, and for a serial queue idle with nothing queued). False: not run.
    bool runHereIfIdle(dispatch_block_t& block);
    void suspend() override;
    void resume() override;

    const std::string label;
    const Kind kind;

private:
    void scheduleLocked();
    void drainSerial();
    void drainMain();
    // Runs the first queued block with `lock` (on mutex_) released; it is destroyed before the
    // lock is taken again.
    void runFront(std::unique_lock<std::mutex>& lock);
    void attachMainLocked();
    friend dispatch_queue_t dispatch_get_main_queue();
    friend void dispatch_main();

    std::mutex mutex_;
    std::deque<dispatch_block_t> items_;
    unsigned suspended_ = 0;
    bool draining_ = false;
    // Main queue only: the eventfd its run-loop source watches, and whether it is attached.
    int wakeFd_ = -1;
    bool attached_ = false;
};

struct QMHDispatchSemaphore : QMHDispatchObject {
    explicit QMHDispatchSemaphore(long value) : value(value) {}
    void suspend() override {}
    void resume() override {}

    std::mutex mutex;
    std::condition_variable cond;
    long value;
    long waiters = 0;
};
