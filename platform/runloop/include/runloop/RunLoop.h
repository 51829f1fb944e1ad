#pragma once
// One run loop per thread, on epoll. Sources (file descriptors, ports, timers) are added in
// a set of modes; the loop delivers only sources of its current mode: the default mode, or
// the modal mode while a ModalScope lives on it.
//
// Thread safety: adding and removing sources, stop() and wakeUp() may be called from any
// thread. Callbacks run on the loop's own thread, inside run() or runOnce(). Removing a source
// from another thread waits for a callback of that source that is running; once remove()
// has returned, no callback of that source starts. Removal from inside a callback (of that
// source or another) does not wait.
//
// Driving from another event loop (Qt): watch epollFd() for readability and call runOnce(0)
// when it is readable. Timers are timerfds, so they make the descriptor readable too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace qmh::runloop {

class Port;
struct PortMessage;

// Modes as a bit set. A source added in Common runs in both.
enum Mode : unsigned {
    kModeDefault = 1u << 0,
    kModeModal = 1u << 1,
    kModeCommon = kModeDefault | kModeModal,
};

enum class RunResult {
    kHandledSource,  // at least one callback ran
    kTimedOut,       // nothing happened within the timeout
    kStopped,        // stop() was called
};

class RunLoop;

// Returned by the add functions; keeps nothing alive by itself. Pass it to remove().
struct SourceId {
    std::uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
    friend bool operator==(SourceId, SourceId) = default;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using FdCallback = std::function<void(std::uint32_t epollEvents)>;
    using TimerCallback = std::function<void()>;
    // One message: the header pointer and the message size (msgh_size).
    using PortCallback = std::function<void(void* message, std::size_t size)>;

    // The calling thread's loop, created on first use. The thread keeps one reference until
    // it exits; others may keep theirs (for example to add a source from another thread).
    // currentShared() is null while the loop cannot be made (no descriptor or memory left;
    // a later call tries again); current() throws std::system_error then.
    static RunLoop& current();
    static std::shared_ptr<RunLoop> currentShared() noexcept;

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // `events` are epoll events (EPOLLIN, EPOLLOUT); level-triggered. The descriptor stays
    // the caller's: it must stay open until the source is removed. One source per descriptor
    // and loop (a second gives an empty id).
    SourceId addFdSource(int fd, std::uint32_t events, FdCallback callback,
                         unsigned modes = kModeDefault);
    // Every message of the port's receive queue is handed to the callback. The loop keeps the
    // port object alive until the source is removed. Returns an empty id for a dead port.
    SourceId addPortSource(std::shared_ptr<Port> port, PortCallback callback,
                           unsigned modes = kModeDefault);
    // First firing after `delay`; then every `interval` (zero: once, then the timer is removed).
    SourceId addTimer(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval,
                      TimerCallback callback, unsigned modes = kModeDefault);
    // Adds modes to a source's set. False for an unknown source.
    bool addModes(SourceId id, unsigned modes);
    // Takes modes out of a source's set; the source is removed when none remains.
    bool removeModes(SourceId id, unsigned modes);
    // True when the source was present.
    bool remove(SourceId id);
    bool contains(SourceId id) const;
    // The modes of a source, 0 when it is not in this loop.
    unsigned modes(SourceId id) const;

    // Runs until stop(). Returns at once when stop() was called before.
    void run();
    // Waits up to `timeout` (negative: without limit) for work and handles what is ready.
    RunResult runOnce(std::chrono::nanoseconds timeout);
    // Makes run() (or a waiting runOnce) return. Safe from any thread and from callbacks.
    void stop();
    // Interrupts a wait without stopping.
    void wakeUp();

    unsigned currentMode() const;
    int epollFd() const { return epollFd_; }
    std::size_t sourceCount() const;

private:
    friend class ModalScope;
    struct Entry;
    struct State;
    RunLoop();
    void enterModal();
    void leaveModal();
    void applyModeLocked();
    bool dispatch(std::uint64_t id, std::uint32_t events);

    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::unique_ptr<State> state_;
};

// While it lives, its loop delivers only modal-mode sources; default-mode sources wait.
// Made and destroyed on the loop's thread; scopes nest.
class ModalScope {
public:
    explicit ModalScope(RunLoop& loop = RunLoop::current());
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    RunLoop& loop_;
};

}  // namespace qmh::runloop
