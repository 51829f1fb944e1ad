#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../src/StatusPageStamp.h"

namespace {

// A page image whose fields all derive from one interrupt number n.
struct Page {
    alignas(8) uint32_t words[8] = {187};

    static uint64_t TimestampOf(uint32_t n) { return (uint64_t(n) << 32) | (n * 3u + 1); }
    static uint32_t ValueOf(uint32_t n) { return n ^ 0x5A5A5A5Au; }

    void Store(size_t word, uint32_t v) {
        std::atomic_ref<uint32_t>(words[word]).store(v, std::memory_order_release);
    }
    // Publishes interrupt n the way a writer that marks its rewrite does: the counter odd
    // while the fields change, then 2n.
    void Publish(uint32_t n) {
        Store(kStampCounterWord, 2 * n - 1);
        Store(kStampTimestampWord, uint32_t(TimestampOf(n)));
        Store(kStampTimestampWord + 1, uint32_t(TimestampOf(n) >> 32));
        Store(kStampValueWord, ValueOf(n));
        Store(kStampCounterWord, 2 * n);
    }
};

// A rewrite between any two loads of a pass makes the reader start again, and it then returns
// the new interrupt whole.
TEST(StatusPageStamp, RewriteDuringAPassIsRetried) {
    for (int rewriteBeforeLoad = 1; rewriteBeforeLoad <= 4; ++rewriteBeforeLoad) {
        SCOPED_TRACE(rewriteBeforeLoad);
        Page page;
        page.Publish(1);
        int loads = 0;
        int passes = 0;
        const OutputInterruptStamp stamp = ReadOutputInterruptStampWith([&](size_t word) {
            if (word == kStampCounterWord && loads % 5 == 0) {
                ++passes;
            }
            if (loads++ == rewriteBeforeLoad) {
                page.Publish(2);
            }
            return page.words[word];
        });
        EXPECT_EQ(passes, 2);
        EXPECT_EQ(stamp.counter, 4u);
        EXPECT_EQ(stamp.timestamp, Page::TimestampOf(2));
        EXPECT_EQ(stamp.value, Page::ValueOf(2));
    }
}

// Under a writer that never stops, every reading with a settled counter belongs to that one
// interrupt. (Run under ThreadSanitizer too: every access is atomic.)
TEST(StatusPageStamp, ConcurrentWriterNeverMixesInterrupts) {
    Page page;
    page.Publish(1);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint32_t n = 2; !stop.load(std::memory_order_relaxed); ++n) {
            page.Publish(n);
        }
    });
    int settled = 0;
    uint32_t last = 0;
    for (int i = 0; i < 200000; ++i) {
        const OutputInterruptStamp s = ReadOutputInterruptStamp(page.words);
        ASSERT_GE(s.counter, last);
        last = s.counter;
        if (s.counter % 2 == 0) {
            ++settled;
            const uint32_t n = s.counter / 2;
            ASSERT_EQ(s.timestamp, Page::TimestampOf(n)) << "counter " << s.counter;
            ASSERT_EQ(s.value, Page::ValueOf(n)) << "counter " << s.counter;
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(settled, 0);
}

}  // namespace
