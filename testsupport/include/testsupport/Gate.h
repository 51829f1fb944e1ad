#pragma once
// A gate that holds the threads passing it until the test opens it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qmh::testsupport {

// Opens once, for good; it opens at the latest when it goes, so that a test that stops early
// still lets the threads it held end. A wait is bounded by a guard against a hang, not by a
// guess of how long the work takes.
class Gate {
public:
    static constexpr std::chrono::seconds kHang{120};

    Gate() = default;
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until the gate is open; false when the hang guard ran out first.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHang, [this] { return open_; });
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace qmh::testsupport
