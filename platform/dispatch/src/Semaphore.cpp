/*
 * Keeps a count under a mutex and lets waiters sleep until it is above zero or a deadline passes.
 * Deadlines are nanoseconds on the steady clock, so setting the wall clock does not move them.
 */
#include <chrono>

#include "Objects.h"

namespace {

std::uint64_t nowNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) {
        return DISPATCH_TIME_FOREVER;
    }
    const std::uint64_t base = when == DISPATCH_TIME_NOW ? nowNs() : when;
    if (delta < 0) {
        const auto d = static_cast<std::uint64_t>(-delta);
        // Stops at 1 instead of wrapping: from a base of 500, -200 gives 300 and -600 gives 1.
        return base > d ? base - d : 1;
    }
    const auto d = static_cast<std::uint64_t>(delta);
    // Capped one below FOREVER, so a finite time never turns into an endless wait.
    return base + d >= DISPATCH_TIME_FOREVER - 1 ? DISPATCH_TIME_FOREVER - 1 : base + d;
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    return value < 0 ? nullptr : new QMHDispatchSemaphore(value);
}

long dispatch_semaphore_wait(dispatch_semaphore_t s, dispatch_time_t timeout) {
    std::unique_lock lock(s->mutex);
    ++s->waiters;
    auto ready = [s] { return s->value > 0; };
    bool ok;
    if (timeout == DISPATCH_TIME_FOREVER) {
        s->cond.wait(lock, ready);
        ok = true;
    } else {
        const std::uint64_t deadline = timeout == DISPATCH_TIME_NOW ? nowNs() : timeout;
        const auto until = std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(static_cast<std::int64_t>(deadline)));
        // The count is checked before the deadline, so even DISPATCH_TIME_NOW takes a unit that is
        // there.
        ok = s->cond.wait_until(lock, until, ready);
    }
    --s->waiters;
    if (!ok) {
        return 1;
    }
    --s->value;
    return 0;
}

long dispatch_semaphore_signal(dispatch_semaphore_t s) {
    std::lock_guard lock(s->mutex);
    ++s->value;
    if (s->waiters > 0) {
        s->cond.notify_one();
        return 1;
    }
    return 0;
}
