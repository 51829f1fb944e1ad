/*
 * Runs callbacks for descriptors, ports and timers, with one loop per thread and one epoll set per
 * loop. Each source is an entry stored under a numeric id, and epoll hands back that id; runOnce()
 * waits, then dispatch() looks the id up and calls the callback without holding the lock. The
 * modal depth picks the current mode, and sources outside it are kept out of the epoll set. One
 * mutex guards the entry table, the modes and the running counts. remove() waits for a callback in
 * progress on another thread before it returns.
 */
#include "runloop/RunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "runloop/Port.h"

namespace qmh::runloop {

namespace {

// Source ids start at 1, so 0 in an epoll event can only mean the wake descriptor.
constexpr std::uint64_t kWakeId = 0;
constexpr int kMaxEvents = 64;
// Messages taken from one port per wake-up, so one busy port cannot starve the others.
constexpr int kMaxMessagesPerDispatch = 64;

enum class Kind { kFd, kPort, kTimer };

// Converts to what epoll_wait takes: negative means no limit, and the rest is rounded up so the
// wait does not end early. 1.2 ms becomes 2, and 1 ns becomes 1 rather than a busy 0. Long waits
// are capped at the largest int.
int toMilliseconds(std::chrono::nanoseconds timeout) {
    if (timeout.count() < 0) {
        return -1;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// Splits into whole seconds and the rest: 1.5 s gives tv_sec 1 and tv_nsec 500000000.
timespec toTimespec(std::chrono::nanoseconds d) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
    t.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
    return t;
}

}  // namespace

// One registered source. It is held by shared_ptr because dispatch() keeps its own reference while
// the callback runs, so the entry outlives a remove() made from inside that callback.
struct RunLoop::Entry {
    std::uint64_t id = 0;
    Kind kind = Kind::kFd;
    int fd = -1;  // the watched descriptor (for timers our own timerfd)
    std::uint32_t events = 0;
    unsigned modes = 0;
    bool armed = false;  // in the epoll set (its mode is the loop's current mode)
    // Atomic because dispatch() reads it between port messages without taking the mutex.
    std::atomic<bool> removed{false};
    int running = 0;  // callbacks of this entry in progress (nested runs count twice)
    std::thread::id runningThread;
    FdCallback fdCallback;
    PortCallback portCallback;
    TimerCallback timerCallback;
    std::shared_ptr<Port> port;
    bool oneShot = false;

    // Only a timer's descriptor belongs to the entry. A watched fd stays the caller's, and a port
    // closes its own.
    ~Entry() {
        if (kind == Kind::kTimer && fd >= 0) {
            ::close(fd);
        }
    }
};

struct RunLoop::State {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::unordered_map<std::uint64_t, std::shared_ptr<Entry>> entries;
    std::uint64_t nextId = 1;
    int modalDepth = 0;
    // Atomic so that stop() can set it without the mutex; runOnce() clears it as it reads it, so
    // one stop is reported once.
    std::atomic<bool> stopRequested{false};
};

RunLoop& RunLoop::current() {
    std::shared_ptr<RunLoop> loop = currentShared();
    if (!loop) {
        throw std::system_error(errno ? errno : ENOMEM, std::generic_category(), "run loop");
    }
    return *loop;
}

// Callers include the C-style functions (CFRunLoopGetCurrent and the like), which answer a
// loop that cannot be made with null: nothing here throws.
std::shared_ptr<RunLoop> RunLoop::currentShared() noexcept {
    // Stays null after a failed attempt, so the next call on this thread tries again.
    thread_local std::shared_ptr<RunLoop> loop;
    if (!loop) {
        try {
            std::shared_ptr<RunLoop> made(new RunLoop);
            if (made->epollFd_ >= 0 && made->wakeFd_ >= 0) {
                loop = std::move(made);
            }
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
        }
    }
    return loop;
}

RunLoop::RunLoop() : state_(std::make_unique<State>()) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0) {
        return;  // unusable: currentShared() drops it
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

RunLoop::~RunLoop() {
    state_->entries.clear();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
    if (epollFd_ >= 0) {
        ::close(epollFd_);
    }
}

unsigned RunLoop::currentMode() const {
    std::lock_guard lock(state_->mutex);
    return state_->modalDepth > 0 ? kModeModal : kModeDefault;
}

std::size_t RunLoop::sourceCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

namespace {

// Registers or re-registers `e` with the events its mode asks for. For a port the descriptor
// is used under the port's lock, so it cannot be closed meanwhile; a dead port is skipped
// (closing its descriptor already took it out of the epoll set).
template <class E>
bool control(int epollFd, E& e, int op, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    // The event carries the id and not a pointer, so an event for an entry removed in the meantime
    // finds nothing in the table instead of touching freed memory.
    ev.data.u64 = e.id;
    auto apply = [&](int fd) {
        if (fd < 0) {
            return false;
        }
        return ::epoll_ctl(epollFd, op, fd, op == EPOLL_CTL_DEL ? nullptr : &ev) == 0;
    };
    if (e.kind == Kind::kPort) {
        return e.port->withReceiveFd(apply);
    }
    return apply(e.fd);
}

}  // namespace

// The caller holds the mutex. Only entries whose wanted state differs from `armed` cost a system
// call, so calling this again without a change does nothing.
void RunLoop::applyModeLocked() {
    unsigned mode = state_->modalDepth > 0 ? kModeModal : kModeDefault;
    for (auto& [id, e] : state_->entries) {
        bool want = (e->modes & mode) != 0;
        if (want != e->armed) {
            // Out of the set rather than registered for no events: epoll reports a hang-up
            // even then, which would wake a modal wait again and again.
            control(epollFd_, *e, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, e->events);
            e->armed = want;
        }
    }
}

void RunLoop::enterModal() {
    std::lock_guard lock(state_->mutex);
    // Modal scopes nest: going from 1 to 2 changes no source, and the default ones come back only
    // when the depth is 0 again.
    ++state_->modalDepth;
    applyModeLocked();
}

void RunLoop::leaveModal() {
    // Re-armed sources that are ready make the epoll descriptor readable by themselves.
    std::lock_guard lock(state_->mutex);
    --state_->modalDepth;
    applyModeLocked();
}

namespace {
template <class E, class S>
SourceId insert(int epollFd, S& state, std::shared_ptr<E> e) {
    // Held from before the descriptor enters the epoll set until the entry is in the table. A loop
    // thread that sees an event at once then blocks in dispatch() until it can find the id.
    std::lock_guard lock(state.mutex);
    e->id = state.nextId++;
    unsigned mode = state.modalDepth > 0 ? kModeModal : kModeDefault;
    e->armed = (e->modes & mode) != 0;
    // A source outside the current mode stays out of the epoll set until its mode comes.
    // Its descriptor is still checked now, so a bad one is refused at once.
    if (!control(epollFd, *e, EPOLL_CTL_ADD, e->events)) {
        // The entry is dropped here with its last reference, which also closes the descriptor of a
        // timer.
        return {};
    }
    if (!e->armed) {
        control(epollFd, *e, EPOLL_CTL_DEL, 0);
    }
    // Copied out first, because the next line moves `e` away.
    SourceId id{e->id};
    state.entries.emplace(e->id, std::move(e));
    return id;
}
}  // namespace

SourceId RunLoop::addFdSource(int fd, std::uint32_t events, FdCallback callback, unsigned modes) {
    // A source must belong to at least one known mode; removeModes() keeps the same rule by
    // removing a source that would be left with none.
    if (fd < 0 || !callback || (modes & kModeCommon) == 0) {
        return {};
    }
    auto e = std::make_shared<Entry>();
    e->kind = Kind::kFd;
    e->fd = fd;
    e->events = events;
    e->modes = modes & kModeCommon;
    e->fdCallback = std::move(callback);
    return insert(epollFd_, *state_, std::move(e));
}

SourceId RunLoop::addPortSource(std::shared_ptr<Port> port, PortCallback callback, unsigned modes) {
    if (!port || !callback || (modes & kModeCommon) == 0) {
        return {};
    }
    auto e = std::make_shared<Entry>();
    e->kind = Kind::kPort;
    e->port = std::move(port);
    e->events = EPOLLIN;
    e->modes = modes & kModeCommon;
    e->portCallback = std::move(callback);
    return insert(epollFd_, *state_, std::move(e));
}

SourceId RunLoop::addTimer(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval,
                           TimerCallback callback, unsigned modes) {
    if (!callback || (modes & kModeCommon) == 0 || interval.count() < 0) {
        return {};
    }
    int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    auto e = std::make_shared<Entry>();
    e->kind = Kind::kTimer;
    e->fd = fd;  // owned by the entry from here on
    e->events = EPOLLIN;
    e->modes = modes & kModeCommon;
    e->timerCallback = std::move(callback);
    // An interval of zero gives a timer that expires once, and dispatch() removes its entry after
    // the callback.
    e->oneShot = interval.count() == 0;
    itimerspec spec{};
    // A zero it_value would disarm the timer; fire "now" as one nanosecond.
    spec.it_value = toTimespec(delay.count() > 0 ? delay : std::chrono::nanoseconds(1));
    spec.it_interval = toTimespec(interval);
    if (::timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        return {};
    }
    return insert(epollFd_, *state_, std::move(e));
}

bool RunLoop::addModes(SourceId id, unsigned modes) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(id.value);
    if (it == state_->entries.end()) {
        return false;
    }
    // Unknown bits are masked out. The new mode may be the current one, so the epoll set is
    // brought up to date at once.
    it->second->modes |= modes & kModeCommon;
    applyModeLocked();
    return true;
}

bool RunLoop::removeModes(SourceId id, unsigned modes) {
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->entries.find(id.value);
        if (it == state_->entries.end()) {
            return false;
        }
        // If some other mode remains, only the bits are cleared: a source in two modes that loses
        // one keeps its id and callback. Losing the last mode falls through to remove(), which is
        // called after this lock is released because it takes the mutex itself.
        if ((it->second->modes & ~modes) != 0) {
            it->second->modes &= ~modes;
            applyModeLocked();
            return true;
        }
    }
    return remove(id);
}

bool RunLoop::contains(SourceId id) const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.count(id.value) != 0;
}

unsigned RunLoop::modes(SourceId id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(id.value);
    return it == state_->entries.end() ? 0 : it->second->modes;
}

bool RunLoop::remove(SourceId id) {
    std::unique_lock lock(state_->mutex);
    auto it = state_->entries.find(id.value);
    if (it == state_->entries.end()) {
        return false;
    }
    std::shared_ptr<Entry> e = std::move(it->second);
    state_->entries.erase(it);
    // Tells a port dispatch in progress to stop after the current message.
    e->removed.store(true);
    if (e->armed) {
        control(epollFd_, *e, EPOLL_CTL_DEL, 0);
    }
    auto self = std::this_thread::get_id();
    // Waiting for a callback on this same thread would never end, since that callback is the one
    // calling. From another thread, returning means the callback has finished, so the caller can
    // free what it uses.
    state_->idle.wait(lock, [&] { return e->running == 0 || e->runningThread == self; });
    return true;
}

bool RunLoop::dispatch(std::uint64_t id, std::uint32_t events) {
    std::shared_ptr<Entry> e;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->entries.find(id);
        // An earlier callback in the same batch of events may have removed this source.
        if (it == state_->entries.end()) {
            return false;
        }
        unsigned mode = state_->modalDepth > 0 ? kModeModal : kModeDefault;
        // The mode may also have changed since epoll_wait returned, for example when an earlier
        // callback opened a modal scope. The event is skipped; a port or timer that is still ready
        // is reported again once its mode is back.
        if ((it->second->modes & mode) == 0) {
            return false;
        }
        e = it->second;
        // Counted under the same lock as the lookup, so remove() either takes the entry out first
        // or sees it running.
        ++e->running;
        e->runningThread = std::this_thread::get_id();
    }
    switch (e->kind) {
        case Kind::kFd:
            e->fdCallback(events);
            break;
        case Kind::kTimer: {
            std::uint64_t expirations = 0;
            // Reading resets the expiry count, and several missed intervals give one callback: a
            // count of 3 still calls it once. If a nested run has already read it, the read fails
            // and the callback is skipped.
            if (::read(e->fd, &expirations, sizeof expirations) == sizeof expirations) {
                e->timerCallback();
                if (e->oneShot) {
                    // Does not block although `running` is still above zero, because this thread
                    // is the one running the entry.
                    remove(SourceId{id});
                }
            }
            break;
        }
        case Kind::kPort: {
            // A buffer per call, so a callback that runs the loop again does not overwrite the
            // message it was given.
            alignas(mach_msg_header_t) std::array<unsigned char, kMaxMessageSize> buffer;
            for (int n = 0; n < kMaxMessagesPerDispatch && !e->removed.load(); ++n) {
                std::size_t size = 0;
                kern_return_t kr = e->port->receive(buffer.data(), buffer.size(), &size);
                if (kr == MACH_RCV_TOO_LARGE) {
                    // The oversized message is already dropped, so go on with the next; it still
                    // counts towards the limit.
                    continue;
                }
                if (kr != KERN_SUCCESS) {
                    break;
                }
                e->portCallback(buffer.data(), size);
            }
            break;
        }
    }
    {
        std::lock_guard lock(state_->mutex);
        --e->running;
    }
    // Wakes a remove() that waits for the count to reach zero.
    state_->idle.notify_all();
    return true;
}

RunResult RunLoop::runOnce(std::chrono::nanoseconds timeout) {
    // Catches a stop() made before this call or from a callback of the previous round, without
    // waiting.
    if (state_->stopRequested.exchange(false)) {
        return RunResult::kStopped;
    }
    std::array<epoll_event, kMaxEvents> events;
    int n;
    do {
        n = ::epoll_wait(epollFd_, events.data(), kMaxEvents, toMilliseconds(timeout));
    } while (n < 0 && errno == EINTR);
    bool handled = false;
    bool stopped = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeId) {
            std::uint64_t value;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &value, sizeof value);
            stopped = stopped || state_->stopRequested.exchange(false);
            // A plain wake-up ends the wait but does not count as a handled source.
            continue;
        }
        // dispatch() stands on the left of || so that it runs for each event, even after one was
        // handled.
        handled = dispatch(events[i].data.u64, events[i].events) || handled;
    }
    // Checked after the whole batch, so sources that were ready together with the stop still get
    // their callbacks.
    if (stopped) {
        return RunResult::kStopped;
    }
    return handled ? RunResult::kHandledSource : RunResult::kTimedOut;
}

void RunLoop::run() {
    while (runOnce(std::chrono::nanoseconds(-1)) != RunResult::kStopped) {
    }
}

void RunLoop::stop() {
    // The flag goes first: the woken thread looks at it right after reading the descriptor, and in
    // the other order could miss it and wait again.
    state_->stopRequested.store(true);
    wakeUp();
}

void RunLoop::wakeUp() {
    std::uint64_t one = 1;
    // An eventfd adds up its writes, so several wake-ups before the next read end a single wait.
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

// Ties the modal depth to a C++ scope, so each entry is matched by a leave even when the scope
// ends through an exception.
ModalScope::ModalScope(RunLoop& loop) : loop_(loop) {
    loop_.enterModal();
}
ModalScope::~ModalScope() {
    loop_.leaveModal();
}

}  // namespace qmh::runloop
