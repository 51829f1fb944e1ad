// Waits on the current thread's run loop for what a test observes.
#pragma once

#include <chrono>

#include "runloop/CFRunLoop.h"

namespace qmh::converter::test {

// Runs the loop until the condition holds; false when it never did within a generous bound.
template <class Done>
bool runUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    return true;
}

}  // namespace qmh::converter::test
