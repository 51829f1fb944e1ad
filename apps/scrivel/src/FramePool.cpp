#include "scrivel/FramePool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace QMH {

namespace {

constexpr size_t kMostReserved = 4096;

uint64_t mappedBytes(uint64_t bytes) {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void FrameReturner::operator()(uint8_t* frame) const {
    if (auto kept = pool.lock()) {
        kept->give(frame, bytes);
    } else {
        FramePool::unmap(frame, bytes);
    }
}

PooledFrame FramePool::take(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // The one given back last: its pages are the likeliest to be still cached.
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->bytes == bytes) {
                uint8_t* frame = it->frame;
                keptBytes_ -= bytes;
                kept_.erase(std::next(it).base());
                return PooledFrame(frame, FrameReturner{weak_from_this(), bytes});
            }
        }
    }
    if (bytes == 0 || bytes > SIZE_MAX / 2) {
        return PooledFrame(nullptr, FrameReturner{});
    }
    // Populated at once: faulting each page in during the copy costs far more.
    void* frame = mmap(nullptr, mappedBytes(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (frame == MAP_FAILED) {
        return PooledFrame(nullptr, FrameReturner{});
    }
    return PooledFrame(static_cast<uint8_t*>(frame), FrameReturner{weak_from_this(), bytes});
}

void FramePool::keep(size_t count) {
    std::vector<Kept> extra;
    {
        std::lock_guard lock(mutex_);
        keep_ = count;
        trim(extra);
        // Room for every buffer kept, so that giving one back allocates nothing.
        kept_.reserve(std::min<size_t>(count + 1, kMostReserved));
    }
    for (const Kept& k : extra) {
        unmap(k.frame, k.bytes);
    }
}

void FramePool::give(uint8_t* frame, uint64_t bytes) {
    std::vector<Kept> extra;
    {
        std::lock_guard lock(mutex_);
        kept_.push_back({frame, bytes});
        keptBytes_ += bytes;
        trim(extra);
    }
    for (const Kept& k : extra) {
        unmap(k.frame, k.bytes);
    }
}

void FramePool::trim(std::vector<Kept>& extra) {
    // The oldest size is the least likely to come again.
    while (!kept_.empty() && (kept_.size() > keep_ || keptBytes_ > maxKeptBytes_)) {
        extra.push_back(kept_.front());
        keptBytes_ -= kept_.front().bytes;
        kept_.erase(kept_.begin());
    }
}

void FramePool::unmap(uint8_t* frame, uint64_t bytes) {
    munmap(frame, mappedBytes(bytes));
}

FramePool::~FramePool() {
    for (const Kept& k : kept_) {
        unmap(k.frame, k.bytes);
    }
}

}  // namespace QMH
