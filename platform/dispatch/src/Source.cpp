// Sources: watcher threads wait for resumed sources and hand each readiness to the source's
// queue (or run it at once for inline sources). The sources are spread over lanes, one epoll
// set each with threads of its own, so that busy sources do not all queue on one set's lock
// and wake-ups. A source is armed one-shot and re-armed after its handler returned, so at most
// one event handler of a source runs at a time and the cancel handler can follow the last
// one. Work an inline handler defers (runAfterCurrent) runs on the same thread once the
// handler returned; a thread about to run such work while no other of its lane waits starts
// another first, so work that blocks never stops the watching.
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Objects.h"
#include "diag/Diagnostics.h"
#include "runloop/Port.h"

const QMHDispatchSourceType qmh_dispatch_source_type_read{qmh::dispatch::kRead};
const QMHDispatchSourceType qmh_dispatch_source_type_write{qmh::dispatch::kWrite};
const QMHDispatchSourceType qmh_dispatch_source_type_mach_recv{qmh::dispatch::kMachRecv};

namespace {
class Lane;
}

struct QMHDispatchSource : QMHDispatchObject {
    ~QMHDispatchSource() override;
    void suspend() override;
    void resume() override;

    int kind = 0;
    dispatch_queue_t queue = nullptr;  // retained; null for inline sources
    int watchFd = -1;                  // our own duplicate of the watched descriptor
    std::uint64_t id = 0;
    Lane* lane = nullptr;

    std::mutex mutex;
    dispatch_block_t event;
    dispatch_block_t cancelHandler;
    unsigned suspended = 1;
    bool registered = false;  // in its lane's epoll set and table
    bool pending = false;     // an event handler is queued or running
    bool cancelled = false;
    bool cancelRun = false;

    void fire();  // on a thread of its lane
    void runEvent();
    void armLocked();
    void finishCancelLocked(std::unique_lock<std::mutex>& lock);
};

namespace {

// Watcher threads of all lanes: deferred work stops adding threads at a cap for the process
// (each lane checks it under its own lock, so it may pass by a thread a lane).
std::atomic<int> gWatcherThreads{0};

class Lane {
public:
    // The epoll sets are made together with the first source and live with the process (one
    // descriptor a lane); the threads come with a lane's first source and go some time after
    // its last.
    Lane() {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epollFd_ < 0) {
            QMH_DIAG("epoll_create1 failed with %d", errno);
        }
    }

    // A lane without its epoll set takes no sources.
    bool usable() const { return epollFd_ >= 0; }

    void join(int kind) {
        int add = 0;
        {
            std::lock_guard lock(mutex_);
            sources_[kind].fetch_add(1, std::memory_order_relaxed);
            add = std::max(0, kMinThreads - threads_);
            countThreadsLocked(add);
        }
        for (int i = 0; i < add; ++i) {
            start();
        }
    }
    void leave(int kind) {
        std::lock_guard lock(mutex_);
        sources_[kind].fetch_sub(1, std::memory_order_relaxed);
    }
    int sources(int kind) const { return sources_[kind].load(std::memory_order_relaxed); }

    // Adds or re-arms; the table keeps a reference while the source is registered.
    void arm(QMHDispatchSource* s) {
        epoll_event ev{};
        ev.events = (s->kind == qmh::dispatch::kWrite ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
        ev.data.u64 = s->id;
        if (!s->registered) {
            {
                std::lock_guard lock(mutex_);
                s->retain();
                table_[s->id] = s;
            }
            s->registered = true;
            if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, s->watchFd, &ev) != 0) {
                QMH_DIAG("epoll_ctl add failed with %d", errno);
            }
        } else if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, s->watchFd, &ev) != 0) {
            QMH_DIAG("epoll_ctl mod failed with %d", errno);
        }
    }

    void disarm(QMHDispatchSource* s) {
        epoll_event ev{};
        ev.events = EPOLLONESHOT;
        ev.data.u64 = s->id;
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, s->watchFd, &ev);
    }

    // Takes the source out; returns whether the table held it (the caller drops that
    // reference once it is done with the source).
    bool remove(QMHDispatchSource* s) {
        if (!s->registered) {
            return false;
        }
        s->registered = false;
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, s->watchFd, nullptr);
        std::lock_guard lock(mutex_);
        table_.erase(s->id);
        return true;
    }

private:
    // Two wait from the start: the one that takes an event rarely has to start a thread.
    static constexpr int kMinThreads = 2;
    // Idle time after which a thread above the minimum (or of a lane without sources)
    // retires, unless it is the last one waiting.
    static constexpr int kIdleMs = 2000;
    // Above this many watcher threads in the process, deferred work goes to its queue's pool
    // instead of running on the thread.
    static constexpr int kMaxThreads = 256;

    // The lane's threads and the process's count move together.
    void countThreadsLocked(int delta) {
        threads_ += delta;
        gWatcherThreads.fetch_add(delta);
    }

    bool empty() const {
        return std::all_of(sources_.begin(), sources_.end(),
                           [](const std::atomic<int>& n) { return n.load() == 0; });
    }

    bool start() {
        try {
            std::thread([this] { run(); }).detach();
            return true;
        } catch (const std::system_error& e) {
            std::lock_guard lock(mutex_);
            countThreadsLocked(-1);
            QMH_DIAG("cannot start a watcher thread (%s)", e.what());
            return false;
        }
    }

    void run() {
        pthread_setname_np(pthread_self(), "dispatch-watch");
        qmh::dispatch::allowDeferredWork();
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                ++waiting_;
            }
            // One event at a time: an event waiting behind a handler that blocks goes to
            // another thread.
            epoll_event event;
            const int n = ::epoll_wait(epollFd_, &event, 1, kIdleMs);
            const int error = errno;
            QMHDispatchSource* s = nullptr;
            {
                std::lock_guard lock(mutex_);
                --waiting_;
                // Idle: a thread above the minimum goes, but never the last one that waits
                // (threads busy in handlers or deferred work do not watch), and every thread
                // of a lane without sources goes.
                if (n == 0 && ((threads_ > kMinThreads && waiting_ > 0) || empty())) {
                    countThreadsLocked(-1);
                    capReported_ = false;
                    return;
                }
                if (n > 0) {
                    auto it = table_.find(event.data.u64);
                    if (it != table_.end()) {
                        s = it->second;
                        s->retain();
                    }
                }
            }
            if (n < 0 && error != EINTR) {
                QMH_DIAG("epoll_wait failed with %d", error);
            }
            if (s != nullptr) {
                s->fire();
                s->release();
            }
            if (!qmh::dispatch::hasDeferredWork()) {
                continue;
            }
            // Deferred work may block: another thread waits meanwhile.
            bool more = false;
            bool alone = false;  // no other thread waits, and none may be added
            {
                std::lock_guard lock(mutex_);
                if (waiting_ == 0 && gWatcherThreads.load() < kMaxThreads) {
                    countThreadsLocked(1);
                    more = true;
                } else if (waiting_ == 0) {
                    alone = true;
                    if (!capReported_) {
                        capReported_ = true;
                        QMH_DIAG("%d watcher threads busy; deferred work goes to the pool",
                                 kMaxThreads);
                    }
                }
            }
            if (more && !start()) {
                alone = true;
            }
            qmh::dispatch::runDeferredWork(!alone);
        }
    }

    int epollFd_;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, QMHDispatchSource*> table_;
    int threads_ = 0;
    int waiting_ = 0;
    bool capReported_ = false;
    // Live sources placed here, by kind; changed under mutex_.
    std::array<std::atomic<int>, qmh::dispatch::kMachRecv + 1> sources_{};
};

class Lanes {
public:
    // A lane a core, up to kMaxLanes.
    Lanes()
        : count_(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxLanes)),
          lanes_(new Lane[count_]) {}

    // The usable lane with the fewest sources of this kind: busy reads spread over the
    // cores. Null when no lane has its epoll set.
    Lane* place(int kind) {
        Lane* best = nullptr;
        for (int i = 0; i < count_; ++i) {
            Lane& lane = lanes_[i];
            if (lane.usable() && (best == nullptr || lane.sources(kind) < best->sources(kind))) {
                best = &lane;
            }
        }
        if (best != nullptr) {
            best->join(kind);
        }
        return best;
    }

    std::uint64_t nextId() { return nextId_.fetch_add(1) + 1; }

private:
    static constexpr int kMaxLanes = 8;
    const int count_;
    const std::unique_ptr<Lane[]> lanes_;
    std::atomic<std::uint64_t> nextId_{0};
};

}  // namespace

std::size_t qmh::dispatch::watcherThreadCount() {
    return static_cast<std::size_t>(gWatcherThreads.load());
}

namespace {

Lanes& lanes() {
    static Lanes* l = new Lanes;  // lives with the process, as its threads do
    return *l;
}

int duplicateWatchFd(int kind, std::uintptr_t handle) {
    if (kind == qmh::dispatch::kMachRecv) {
        auto port = qmh::runloop::portForName(static_cast<mach_port_t>(handle));
        if (!port) {
            return -1;
        }
        return port->withReceiveFd(
            [](int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
    }
    return ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
}

dispatch_source_t makeSource(dispatch_source_type_t type, std::uintptr_t handle,
                             dispatch_queue_t queue) {
    if (type == nullptr) {
        return nullptr;
    }
    const int fd = duplicateWatchFd(type->kind, handle);
    if (fd < 0) {
        return nullptr;
    }
    Lane* lane = lanes().place(type->kind);
    if (lane == nullptr) {
        ::close(fd);
        return nullptr;
    }
    auto* s = new QMHDispatchSource;
    s->kind = type->kind;
    s->watchFd = fd;
    s->id = lanes().nextId();
    s->lane = lane;
    s->queue = queue;
    if (queue != nullptr) {
        queue->retain();
    }
    return s;
}

}  // namespace

QMHDispatchSource::~QMHDispatchSource() {
    lane->leave(kind);
    if (watchFd >= 0) {
        ::close(watchFd);
    }
    if (queue != nullptr) {
        queue->release();
    }
}

void QMHDispatchSource::armLocked() {
    if (!cancelled && suspended == 0 && !pending) {
        lane->arm(this);
    }
}

void QMHDispatchSource::fire() {
    {
        std::lock_guard lock(mutex);
        if (cancelled || suspended > 0 || pending) {
            return;  // re-armed by resume, or never again
        }
        pending = true;
    }
    retain();
    if (queue == nullptr) {
        runEvent();
    } else {
        queue->push([this] { runEvent(); });
    }
}

void QMHDispatchSource::runEvent() {
    std::unique_lock lock(mutex);
    if (!cancelled && event) {
        dispatch_block_t handler = event;
        lock.unlock();
        handler();
        handler = nullptr;
        lock.lock();
    }
    pending = false;
    if (cancelled) {
        finishCancelLocked(lock);
    } else {
        armLocked();
        lock.unlock();
    }
    release();
}

// Called with the lock held once cancelled and no event handler is pending; unlocks.
void QMHDispatchSource::finishCancelLocked(std::unique_lock<std::mutex>& lock) {
    if (cancelRun || pending) {
        lock.unlock();
        return;
    }
    cancelRun = true;
    const bool held = lane->remove(this);
    // Our duplicate goes before the cancel handler runs: by then the source holds nothing.
    if (watchFd >= 0) {
        ::close(watchFd);
        watchFd = -1;
    }
    dispatch_block_t handler = std::move(cancelHandler);
    event = nullptr;
    lock.unlock();
    if (handler) {
        if (queue == nullptr) {
            handler();
        } else {
            retain();
            queue->push([this, h = std::move(handler)] {
                h();
                release();
            });
        }
    }
    if (held) {
        release();
    }
}

void QMHDispatchSource::suspend() {
    std::lock_guard lock(mutex);
    // An armed source is taken out of the wait at once: readiness while suspended wakes
    // nobody.
    if (suspended++ == 0 && registered && !pending && !cancelled) {
        lane->disarm(this);
    }
}

void QMHDispatchSource::resume() {
    std::lock_guard lock(mutex);
    if (suspended == 0) {
        QMH_DIAG("dispatch_resume on a source that is not suspended");
        return;
    }
    if (--suspended == 0) {
        armLocked();
    }
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, std::uintptr_t handle,
                                         unsigned long, dispatch_queue_t queue) {
    return makeSource(type, handle, queue ? queue : dispatch_get_global_queue(0, 0));
}

void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler) {
    if (source != nullptr) {
        std::lock_guard lock(source->mutex);
        if (!source->cancelled) {
            source->event = std::move(handler);
        }
    }
}

void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler) {
    if (source != nullptr) {
        dispatch_source_set_event_handler(
            source, [source, handler] { handler(dispatch_get_context(source)); });
    }
}

void dispatch_source_set_cancel_handler(dispatch_source_t source, dispatch_block_t handler) {
    if (source != nullptr) {
        std::lock_guard lock(source->mutex);
        if (!source->cancelRun) {
            source->cancelHandler = std::move(handler);
        }
    }
}

void dispatch_source_cancel(dispatch_source_t source) {
    if (source == nullptr) {
        return;
    }
    std::unique_lock lock(source->mutex);
    if (source->cancelled) {
        return;
    }
    source->cancelled = true;
    // A pending handler finishes the cancellation when it returns.
    source->finishCancelLocked(lock);
}

long dispatch_source_testcancel(dispatch_source_t source) {
    if (source == nullptr) {
        return 0;
    }
    std::lock_guard lock(source->mutex);
    return source->cancelled ? 1 : 0;
}

dispatch_object_t::dispatch_object_t(dispatch_source_t source) : object(source) {}

namespace qmh::dispatch {

dispatch_source_t createInlineSource(dispatch_source_type_t type, std::uintptr_t handle) {
    return makeSource(type, handle, nullptr);
}

}  // namespace qmh::dispatch
