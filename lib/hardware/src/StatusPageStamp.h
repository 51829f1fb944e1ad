// Reading the video output interrupt fields of the status page while the driver rewrites them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hardware/CardDriver.h"

struct OutputInterruptStamp {
    uint32_t counter;
    uint64_t timestamp;
    uint32_t value;
};

inline constexpr size_t kStampCounterWord =
    offsetof(PellorinStatusPage, outputInterruptCounter) / 4;
inline constexpr size_t kStampTimestampWord =
    offsetof(PellorinStatusPage, outputInterruptTimestamp) / 4;  // low word; high word next
inline constexpr size_t kStampValueWord = offsetof(PellorinStatusPage, outputInterruptValue) / 4;

// Reads the counter, the time stamp and the value, and starts again until the counter reads
// the same before and after. `load(word)` reads one 32-bit word of the page.
template <class Load>
OutputInterruptStamp readOutputInterruptStampWith(Load&& load) {
    OutputInterruptStamp stamp;
    uint32_t again;
    do {
        stamp.counter = load(kStampCounterWord);
        const uint64_t low = load(kStampTimestampWord);
        const uint64_t high = load(kStampTimestampWord + 1);
        stamp.timestamp = (high << 32) | low;
        stamp.value = load(kStampValueWord);
        again = load(kStampCounterWord);
    } while (again != stamp.counter);
    return stamp;
}

// The same on a mapped page, every word loaded atomically.
inline OutputInterruptStamp readOutputInterruptStamp(uint32_t* page) {
    return readOutputInterruptStampWith([page](size_t word) {
        return std::atomic_ref<uint32_t>(page[word]).load(std::memory_order_acquire);
    });
}
