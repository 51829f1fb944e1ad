// The frame buffers: page-aligned, handed out again once given back, as many kept as asked
// (and no more bytes than the limit), the rest unmapped; a buffer that outlives its pool is
// unmapped when it goes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "scrivel/FramePool.h"

namespace {

using QMH::FramePool;
using QMH::PooledFrame;

bool isMapped(const void* address, uint64_t bytes) {
    return msync(const_cast<void*>(address), bytes, MS_ASYNC) == 0;
}

TEST(FramePool, KeepsAsManyBuffersAsAskedAndUnmapsTheRest) {
    struct Case {
        size_t keep;
        int given;  // buffers taken at once, then given back
        uint64_t bytes;
        uint64_t maxKept;  // bytes
        size_t reused;     // of them handed out again
    };
    const Case cases[] = {
        {FramePool::kKeptIdle, 20, 12288, FramePool::kMaxKeptBytes, FramePool::kKeptIdle},
        {150, 120, 12288, FramePool::kMaxKeptBytes, 120},
        {0, 4, 12288, FramePool::kMaxKeptBytes, 0},
        // The byte limit holds whatever the count.
        {1000, 20, 12288, 5 * 12288 + 100, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "keep " << c.keep << ", " << c.given << " of " << c.bytes << " bytes");
        auto pool = std::make_shared<FramePool>(c.maxKept);
        pool->keep(c.keep);
        std::vector<uint8_t*> first;
        {
            std::vector<PooledFrame> frames;
            for (int i = 0; i < c.given; ++i) {
                frames.push_back(pool->take(c.bytes));
                ASSERT_NE(frames.back(), nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(frames.back().get()) % 4096, 0u);
                frames.back()[0] = 1;
                frames.back()[c.bytes - 1] = 2;
                first.push_back(frames.back().get());
            }
        }
        size_t mapped = 0;
        for (uint8_t* f : first) {
            mapped += isMapped(f, c.bytes);
        }
        EXPECT_EQ(mapped, c.reused);
        std::vector<PooledFrame> again;
        for (int i = 0; i < c.given; ++i) {
            again.push_back(pool->take(c.bytes));
        }
        // A buffer handed out again still holds what was written into it; fresh pages are
        // zero (their address may well be one given back and unmapped).
        size_t reused = 0;
        for (const PooledFrame& f : again) {
            reused += f[0] == 1 && f[c.bytes - 1] == 2;
        }
        EXPECT_EQ(reused, c.reused);
        // Keeping fewer unmaps what is over.
        again.clear();
        pool->keep(1);
        mapped = 0;
        for (uint8_t* f : first) {
            mapped += isMapped(f, c.bytes);
        }
        EXPECT_LE(mapped, 1u);
    }
}

TEST(FramePool, ABufferThatOutlivesItsPoolIsUnmappedWhenItGoes) {
    auto pool = std::make_shared<FramePool>();
    PooledFrame frame = pool->take(100000);
    ASSERT_NE(frame, nullptr);
    uint8_t* address = frame.get();
    pool.reset();
    EXPECT_TRUE(isMapped(address, 100000));
    frame.reset();
    EXPECT_FALSE(isMapped(address, 100000));
}

TEST(FramePool, ThreadsTakeAndGiveBackAtOnce) {
    auto pool = std::make_shared<FramePool>();
    pool->keep(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 200; ++i) {
                PooledFrame f = pool->take(4096 * (1 + (i + t) % 3));
                ASSERT_NE(f, nullptr);
                f[0] = static_cast<uint8_t>(i);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

}  // namespace
