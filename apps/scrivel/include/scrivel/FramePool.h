// Buffers for the frames taken out of the client's segments, given back when their packet
// goes and handed out again: a recording's frames are all of one size, and fresh pages for
// every frame would cost more than copying it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace QMH {

class FramePool;

// Gives a buffer back to its pool, or frees it when the pool is gone.
struct FrameReturner {
    std::weak_ptr<FramePool> pool;
    uint64_t bytes = 0;
    void operator()(uint8_t* frame) const;
};
using PooledFrame = std::unique_ptr<uint8_t[], FrameReturner>;

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // Buffers kept for use again; more are freed when they come back.
    static constexpr size_t kKept = 16;

    // A page-aligned buffer of `bytes`, its contents undefined; null when there is no memory.
    PooledFrame Take(uint64_t bytes);
    ~FramePool();

private:
    friend struct FrameReturner;
    void Give(uint8_t* frame, uint64_t bytes);

    struct Kept {
        uint8_t* frame;
        uint64_t bytes;
    };
    std::mutex mMutex;
    std::vector<Kept> mKept;
};

}  // namespace QMH
