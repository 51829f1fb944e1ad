// Buffers for the frames taken out of the client's segments, given back when their packet
// goes and handed out again. A recording's frames are all of one size, and fresh pages cost
// far more than copying a frame into pages already there (each one faulted in and zeroed), so
// while a recording runs the pool keeps as many buffers as its queue can hold at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace QMH {

class FramePool;

// Gives a buffer back to its pool, or unmaps it when the pool is gone.
struct FrameReturner {
    std::weak_ptr<FramePool> pool;
    uint64_t bytes = 0;
    void operator()(uint8_t* frame) const;
};
using PooledFrame = std::unique_ptr<uint8_t[], FrameReturner>;

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // Buffers kept between recordings.
    static constexpr size_t kKeptIdle = 16;
    // Bytes kept at most, whatever the count asked for.
    static constexpr uint64_t kMaxKeptBytes = 1ull << 30;

    explicit FramePool(uint64_t maxKeptBytes = kMaxKeptBytes) : maxKeptBytes_(maxKeptBytes) {}

    // A page-aligned buffer of `bytes` (its last page filled out), its pages in place, its
    // contents undefined; null when there is no memory.
    PooledFrame take(uint64_t bytes);
    // How many buffers to keep for use again; those over it are unmapped now.
    void keep(size_t count);
    ~FramePool();

private:
    friend struct FrameReturner;
    void give(uint8_t* frame, uint64_t bytes);
    static void unmap(uint8_t* frame, uint64_t bytes);

    struct Kept {
        uint8_t* frame;
        uint64_t bytes;
    };
    // With the mutex held: moves the buffers over the count or the bytes into `extra`.
    void trim(std::vector<Kept>& extra);
    std::mutex mutex_;
    std::vector<Kept> kept_;
    uint64_t keptBytes_ = 0;
    size_t keep_ = kKeptIdle;
    const uint64_t maxKeptBytes_;
};

}  // namespace QMH
