/*
 * Runs blocks in one of three ways: a concurrent queue gives each one to the pool, a serial queue
 * lets a single drain work through its list, and the main queue wakes a run loop through an
 * eventfd. The list, the suspension count and the draining flag change under the queue's mutex,
 * which is let go while a block runs so that the block can use the queue itself. Work handed to
 * the pool carries a reference, so the queue outlives its creator's release. A block kept per
 * thread runs after the current handler, or falls back to an ordinary push.
 */
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "Objects.h"
#include "diag/Diagnostics.h"
#include "runloop/RunLoop.h"

namespace {

// Items a serial queue runs before it gives its thread back to the pool, so that one busy
// queue does not hold a thread for ever while others wait.
constexpr int kSerialBatch = 64;

bool onMainThread() {
    // On Linux the first thread of a process has a thread id equal to the process id.
    return ::syscall(SYS_gettid) == ::getpid();
}

// Work kept by runAfterCurrent on a thread that allows it: one block at a time.
struct Deferred {
    // Off by default, so a thread that never calls runDeferredWork() pushes its block instead of
    // keeping it for ever.
    bool allowed = false;
    QMHDispatchQueue* queue = nullptr;  // retained while kept
    dispatch_block_t block;
};
thread_local Deferred tDeferred;

}  // namespace

const QMHDispatchQueueAttr qmh_dispatch_queue_attr_concurrent{true};

QMHDispatchQueue::~QMHDispatchQueue() {
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

// Takes the block over. While the queue is suspended the block only joins items_, and resume()
// starts it later.
void QMHDispatchQueue::push(dispatch_block_t block) {
    if (kind == Kind::kConcurrent) {
        std::lock_guard lock(mutex_);
        if (suspended_ > 0) {
            items_.push_back(std::move(block));
            return;
        }
        // Taken before the submit, because the pool may run the block and release the queue before
        // poolSubmit returns.
        retain();
        qmh::dispatch::poolSubmit([this, b = std::move(block)]() mutable {
            b();
            // Destroys the captures while the reference still holds the queue.
            b = nullptr;
            release();
        });
        return;
    }
    std::unique_lock lock(mutex_);
    items_.push_back(std::move(block));
    if (kind == Kind::kSerial && suspended_ == 0 && !draining_) {
        // Submitted after the lock is let go: the pool thread does not wake only to wait
        // for it.
        draining_ = true;
        retain();
        lock.unlock();
        qmh::dispatch::poolSubmit([this] { drainSerial(); });
        return;
    }
    // Reached by the main queue, which needs a wake-up, and by a serial queue that is suspended or
    // already draining, for which this call does nothing.
    scheduleLocked();
}

// Runs the block on the calling thread if that breaks no order. On false the block is untouched
// and the caller can still push it; on true it has run and is empty.
bool QMHDispatchQueue::runHereIfIdle(dispatch_block_t& block) {
    if (kind == Kind::kMain) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (suspended_ > 0 || (kind == Kind::kSerial && (draining_ || !items_.empty()))) {
            return false;
        }
        if (kind == Kind::kSerial) {
            // Claims the queue as a drain would: blocks pushed meanwhile only join items_.
            draining_ = true;
        }
    }
    retain();
    block();
    block = nullptr;
    if (kind == Kind::kSerial) {
        std::unique_lock lock(mutex_);
        if (!items_.empty() && suspended_ == 0) {
            // Queued meanwhile: a pool thread goes on, with this reference.
            lock.unlock();
            qmh::dispatch::poolSubmit([this] { drainSerial(); });
            return true;
        }
        // Cleared under the same lock as the check for items, so a later push sees the flag down
        // and starts a drain. If the queue was suspended meanwhile, its items stay until resume().
        draining_ = false;
    }
    // The lock is gone by now, as this release may delete the queue and its mutex.
    release();
    return true;
}

// The caller holds mutex_.
void QMHDispatchQueue::scheduleLocked() {
    if (suspended_ > 0 || items_.empty()) {
        return;
    }
    if (kind == Kind::kMain) {
        // Writes add up in the eventfd: three pushes before a turn of the loop leave 3, and one
        // read takes them all.
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        return;
    }
    if (kind == Kind::kConcurrent) {
        while (!items_.empty()) {
            retain();
            qmh::dispatch::poolSubmit([this, b = std::move(items_.front())]() mutable {
                b();
                b = nullptr;
                release();
            });
            items_.pop_front();
        }
        return;
    }
    // The running drain looks at items_ again before it stops, so it finds the new work.
    if (draining_) {
        return;
    }
    draining_ = true;
    retain();
    qmh::dispatch::poolSubmit([this] { drainSerial(); });
}

// Owns one reference, which passes to the next drain on a requeue and is released otherwise. With
// 150 items queued, three turns run 64, 64 and 22.
void QMHDispatchQueue::drainSerial() {
    std::unique_lock lock(mutex_);
    for (int n = 0;; ++n) {
        // Checked before the batch limit, so a queue emptied by exactly 64 items ends here without
        // another submit.
        if (items_.empty() || suspended_ > 0) {
            draining_ = false;
            break;
        }
        if (n == kSerialBatch) {
            // Requeue behind other work; draining_ stays set, so order is kept.
            lock.unlock();
            qmh::dispatch::poolSubmit([this] { drainSerial(); });
            return;
        }
        runFront(lock);
    }
    lock.unlock();
    release();
}

// Needs the lock held and items_ not empty, and returns with the lock held again.
void QMHDispatchQueue::runFront(std::unique_lock<std::mutex>& lock) {
    dispatch_block_t block = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    block();
    // Captures are destroyed before relocking, since their destructors may call into this queue.
    block = nullptr;
    lock.lock();
}

// Reads the eventfd before looking at items_: a push after the read writes again, so its wake-up
// is not lost.
void QMHDispatchQueue::drainMain() {
    std::uint64_t count = 0;
    (void)!::read(wakeFd_, &count, sizeof count);
    std::unique_lock lock(mutex_);
    // Only what is queued now: items queued by these items run on the next turn of the loop.
    std::size_t n = items_.size();
    while (n-- > 0 && suspended_ == 0 && !items_.empty()) {
        runFront(lock);
    }
    // A suspended queue gets no wake-up here; resume() writes one.
    if (!items_.empty() && suspended_ == 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
}

// Adds the source to the calling thread's run loop, hence the check for the main thread before the
// call.
void QMHDispatchQueue::attachMainLocked() {
    if (attached_) {
        return;
    }
    attached_ = true;
    qmh::runloop::RunLoop::current().addFdSource(
        wakeFd_, EPOLLIN, [this](std::uint32_t) { drainMain(); }, qmh::runloop::kModeCommon);
}

// Calls nest. A block already running goes on; a drain stops before its next item.
void QMHDispatchQueue::suspend() {
    std::lock_guard lock(mutex_);
    ++suspended_;
}

void QMHDispatchQueue::resume() {
    std::lock_guard lock(mutex_);
    if (suspended_ == 0) {
        QMH_DIAG("dispatch_resume on a queue that is not suspended (%s)", label.c_str());
        return;
    }
    if (--suspended_ == 0) {
        scheduleLocked();
    }
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
    const bool concurrent = attr != nullptr && attr->concurrent;
    return new QMHDispatchQueue(label ? label : "", concurrent ? QMHDispatchQueue::Kind::kConcurrent
                                                               : QMHDispatchQueue::Kind::kSerial);
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    return queue ? queue->label.c_str() : "";
}

// Any thread may create the queue. Blocks pushed before the main thread first asks stay in items_
// with the eventfd readable, so they run once it is attached.
dispatch_queue_t dispatch_get_main_queue() {
    static QMHDispatchQueue* main = [] {
        auto* q = new QMHDispatchQueue("com.apple.main-thread", QMHDispatchQueue::Kind::kMain);
        q->immortal = true;
        q->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (q->wakeFd_ < 0) {
            QMH_DIAG_AS("dispatch_get_main_queue", "eventfd failed with %d", errno);
        }
        return q;
    }();
    // The main thread's run loop drains the queue from the first time that thread asks.
    if (onMainThread()) {
        std::lock_guard lock(main->mutex_);
        main->attachMainLocked();
    }
    return main;
}

// Both arguments are ignored: all priorities share one queue.
dispatch_queue_t dispatch_get_global_queue(long, unsigned long) {
    static QMHDispatchQueue* global = [] {
        auto* q =
            new QMHDispatchQueue("com.apple.root.default-qos", QMHDispatchQueue::Kind::kConcurrent);
        q->immortal = true;
        return q;
    }();
    return global;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
    if (queue == nullptr || !block) {
        QMH_DIAG("dispatch_async without a queue or a block");
        return;
    }
    queue->push(std::move(block));
}

// Must not be called from a block of the same serial queue: the new item would wait behind the one
// that waits for it.
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block) {
    if (queue == nullptr || !block) {
        QMH_DIAG("dispatch_sync without a queue or a block");
        return;
    }
    if (queue->kind == QMHDispatchQueue::Kind::kMain && onMainThread()) {
        block();  // the main thread is the main queue's only runner
        return;
    }
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    queue->push([&] {
        block();
        // Notifying under the lock keeps the waiter from returning, and destroying cond, before
        // the call is over.
        std::lock_guard lock(mutex);
        done = true;
        cond.notify_one();
    });
    std::unique_lock lock(mutex);
    cond.wait(lock, [&] { return done; });
}

void dispatch_main() {
    dispatch_get_main_queue();
    for (;;) {
        qmh::runloop::RunLoop::current().run();
    }
}

void dispatch_retain(dispatch_object_t handle) {
    QMHDispatchObject* object = handle.object;
    if (object != nullptr) {
        object->retain();
    }
}

void dispatch_release(dispatch_object_t handle) {
    QMHDispatchObject* object = handle.object;
    if (object != nullptr) {
        object->release();
    }
}

void dispatch_set_context(dispatch_object_t handle, void* context) {
    QMHDispatchObject* object = handle.object;
    if (object != nullptr) {
        object->context.store(context);
    }
}

void* dispatch_get_context(dispatch_object_t handle) {
    QMHDispatchObject* object = handle.object;
    return object != nullptr ? object->context.load() : nullptr;
}

void dispatch_suspend(dispatch_object_t handle) {
    QMHDispatchObject* object = handle.object;
    if (object != nullptr) {
        object->suspend();
    }
}

void dispatch_resume(dispatch_object_t handle) {
    QMHDispatchObject* object = handle.object;
    if (object != nullptr) {
        object->resume();
    }
}

namespace qmh::dispatch {

void allowDeferredWork() {
    tDeferred.allowed = true;
}

bool hasDeferredWork() {
    return tDeferred.queue != nullptr;
}

// `here` false: the thread must not block now; the work goes to its queue.
void runDeferredWork(bool here) {
    // A block run here may defer another one, which the next pass picks up.
    while (tDeferred.queue != nullptr) {
        QMHDispatchQueue* queue = std::exchange(tDeferred.queue, nullptr);
        dispatch_block_t block = std::move(tDeferred.block);
        tDeferred.block = nullptr;
        if (!here || !queue->runHereIfIdle(block)) {
            queue->push(std::move(block));
        }
        queue->release();
    }
}

void runAfterCurrent(dispatch_queue_t queue, dispatch_block_t block) {
    if (queue == nullptr || !block) {
        QMH_DIAG("runAfterCurrent without a queue or a block");
        return;
    }
    // A second block in the same handler is pushed, as the slot holds one, and main queue blocks
    // must stay on the main thread.
    if (!tDeferred.allowed || tDeferred.queue != nullptr ||
        queue->kind == QMHDispatchQueue::Kind::kMain) {
        queue->push(std::move(block));
        return;
    }
    queue->retain();
    tDeferred.queue = queue;
    tDeferred.block = std::move(block);
}

}  // namespace qmh::dispatch

dispatch_object_t::dispatch_object_t(dispatch_queue_t queue) : object(queue) {}
dispatch_object_t::dispatch_object_t(dispatch_semaphore_t semaphore) : object(semaphore) {}
