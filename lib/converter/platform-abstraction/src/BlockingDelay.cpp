// The utility's blocking delay, and the seam tests put in its place.
#include <chrono>
#include <thread>

#include "converter/PlatformAbstraction.h"

namespace {

qmh::converter::SleepFunction gSleep = nullptr;

}  // namespace

void PlatformAbstraction::sleepMs(uint64_t milliseconds) {
    if (gSleep != nullptr) {
        gSleep(milliseconds);
        return;
    }
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>(double(milliseconds) / 1000.0);
    std::this_thread::sleep_until(until);
}

namespace qmh::converter {

SleepFunction setSleepFunction(SleepFunction sleep) {
    const SleepFunction previous = gSleep;
    gSleep = sleep;
    return previous;
}

}  // namespace qmh::converter
