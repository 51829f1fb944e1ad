// Polls `done` until it holds or a generous deadline passed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qmh::xpcservice::test {

inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qmh::xpcservice::test
