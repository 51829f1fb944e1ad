#pragma once
// Polls what a test observes until it holds.

#include <chrono>
#include <functional>
#include <thread>

namespace qmh::testsupport {

// Polls done() until it holds; false after a minute (or `cap`), a guard against a hang however
// busy the machine, not a guess of how long the work takes.
inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds cap = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + cap;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qmh::testsupport
