#pragma once
// A gate that holds the threads passing it until the test opens it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qmh::testsupport {

// Opens once, for good; it opens at the latest when it goes, and its end waits until the
// threads it held have left it, so a test that stops early still lets them end. A wait is
// bounded by a guard against a hang, not by a guess of how long the work takes.
class Gate {
public:
    static constexpr std::chrono::seconds kHang{120};

    Gate() = default;
    ~Gate() {
        std::unique_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return waiters_ == 0; });
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void open() {
        // Notified under the lock: an ending gate may destroy the condition variable as soon
        // as it sees the gate open.
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until the gate is open; false when the hang guard ran out first.
    bool wait() {
        std::unique_lock lock(mutex_);
        ++waiters_;
        const bool opened = changed_.wait_for(lock, kHang, [this] { return open_; });
        if (--waiters_ == 0) {
            changed_.notify_all();  // an ending gate waits for this
        }
        return opened;
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiters_ = 0;
};

}  // namespace qmh::testsupport
