#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../src/StatusPageStamp.h"

namespace {

// A page image whose fields all derive from one interrupt number n.
struct Page {
    alignas(8) uint32_t words[8] = {187};

    static uint64_t timestampOf(uint32_t n) { return (uint64_t(n) << 32) | (n * 3u + 1); }
    static uint32_t valueOf(uint32_t n) { return n ^ 0x5A5A5A5Au; }

    void store(size_t word, uint32_t v) {
        std::atomic_ref<uint32_t>(words[word]).store(v, std::memory_order_release);
    }
    // Publishes interrupt n the way a writer that marks its rewrite does: the counter odd
    // while the fields change, then 2n.
    void publish(uint32_t n) {
        store(kStampCounterWord, 2 * n - 1);
        store(kStampTimestampWord, uint32_t(timestampOf(n)));
        store(kStampTimestampWord + 1, uint32_t(timestampOf(n) >> 32));
        store(kStampValueWord, valueOf(n));
        store(kStampCounterWord, 2 * n);
    }
};

// A rewrite between any two loads of a pass makes the reader start again, and it then returns
// the new interrupt whole.
TEST(StatusPageStamp, RewriteDuringAPassIsRetried) {
    for (int rewriteBeforeLoad = 1; rewriteBeforeLoad <= 4; ++rewriteBeforeLoad) {
        SCOPED_TRACE(rewriteBeforeLoad);
        Page page;
        page.publish(1);
        int loads = 0;
        int passes = 0;
        const OutputInterruptStamp stamp = readOutputInterruptStampWith([&](size_t word) {
            if (word == kStampCounterWord && loads % 5 == 0) {
                ++passes;
            }
            if (loads++ == rewriteBeforeLoad) {
                page.publish(2);
            }
            return page.words[word];
        });
        EXPECT_EQ(passes, 2);
        EXPECT_EQ(stamp.counter, 4u);
        EXPECT_EQ(stamp.timestamp, Page::timestampOf(2));
        EXPECT_EQ(stamp.value, Page::valueOf(2));
    }
}

// Under a writer that never stops, every reading with a settled counter belongs to that one
// interrupt. Every 64th interrupt the writer holds the page settled until the reader has read
// it, so settled readings are seen however the two threads are scheduled. (Run under
// ThreadSanitizer too: every access is atomic.)
TEST(StatusPageStamp, ConcurrentWriterNeverMixesInterrupts) {
    Page page;
    page.publish(1);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> lastRead{0};
    std::thread writer([&] {
        for (uint32_t n = 2; !stop.load(std::memory_order_relaxed); ++n) {
            page.publish(n);
            if (n % 64 == 0) {
                while (lastRead.load() != 2 * n && !stop.load(std::memory_order_relaxed)) {
                    std::this_thread::yield();
                }
            }
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& writer;
        ~Join() {
            stop = true;
            writer.join();
        }
    } join{stop, writer};
    int settled = 0, held = 0;
    uint32_t last = 0;
    // Enough reads to meet the writer, and at least three of its held interrupts.
    for (int i = 0; i < 200000 || held < 3; ++i) {
        const OutputInterruptStamp s = readOutputInterruptStamp(page.words);
        lastRead.store(s.counter);
        ASSERT_GE(s.counter, last);
        if (s.counter % 2 == 0) {
            ++settled;
            held += s.counter != last && s.counter % 128 == 0;
            const uint32_t n = s.counter / 2;
            ASSERT_EQ(s.timestamp, Page::timestampOf(n)) << "counter " << s.counter;
            ASSERT_EQ(s.value, Page::valueOf(n)) << "counter " << s.counter;
        }
        last = s.counter;
    }
    EXPECT_GE(settled, 3);
}

}  // namespace
