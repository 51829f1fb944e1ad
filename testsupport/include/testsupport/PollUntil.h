#pragma once
// Polls what a test observes until it holds.

#include <chrono>
#include <functional>
#include <thread>

namespace qmh::testsupport {

// Polls done() until it holds; false after a minute, a guard against a hang however busy the
// machine, not a guess of how long the work takes.
inline bool pollUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qmh::testsupport
