// One pool for every queue. A thread is added whenever an item is queued while no thread is
// idle, because items may block (driver calls waiting for the card); idle threads retire.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Objects.h"
#include "diag/Diagnostics.h"

namespace qmh::dispatch {
namespace {

class Pool {
public:
    void submit(std::function<void()> work) {
        std::unique_lock lock(mutex_);
        items_.push_back(std::move(work));
        // Each queued item gets a wake-up token for an idle thread or a new thread.
        if (idle_ > wakeups_) {
            ++wakeups_;
            lock.unlock();
            cond_.notify_one();  // the woken thread does not find the lock still held
            return;
        }
        if (threads_ >= kMaxPoolThreads) {
            if (!capReported_) {
                capReported_ = true;
                QMH_DIAG("dispatch pool reached %zu threads; work waits for a free one",
                         kMaxPoolThreads);
            }
            return;
        }
        ++threads_;
        if (threads_ > peak_) {
            peak_ = threads_;
        }
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error& e) {
            --threads_;
            QMH_DIAG("cannot start a dispatch thread (%s)", e.what());
        }
    }

    std::size_t threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::size_t peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    void setIdle(std::chrono::nanoseconds t) {
        std::lock_guard lock(mutex_);
        idleTimeout_ = t;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "dispatch");
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!items_.empty()) {
                std::function<void()> work = std::move(items_.front());
                items_.pop_front();
                lock.unlock();
                work();
                work = nullptr;  // the item's captures go before the lock is taken again
                lock.lock();
            }
            ++idle_;
            const bool woken = cond_.wait_for(lock, idleTimeout_, [this] { return wakeups_ > 0; });
            --idle_;
            if (woken) {
                --wakeups_;
                continue;
            }
            if (items_.empty()) {
                --threads_;
                capReported_ = false;
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::function<void()>> items_;
    std::size_t threads_ = 0;
    std::size_t peak_ = 0;
    std::size_t idle_ = 0;
    std::size_t wakeups_ = 0;
    bool capReported_ = false;
    std::chrono::nanoseconds idleTimeout_ = std::chrono::seconds(2);
};

// Never destroyed: detached pool threads may still run while the process exits.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

void poolSubmit(std::function<void()> work) {
    pool().submit(std::move(work));
}

std::size_t poolThreadCount() {
    return pool().threads();
}

std::size_t poolThreadPeak() {
    return pool().peak();
}

void setPoolIdleTimeout(std::int64_t nanoseconds) {
    pool().setIdle(std::chrono::nanoseconds(nanoseconds));
}

}  // namespace qmh::dispatch
