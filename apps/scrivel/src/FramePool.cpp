#include "scrivel/FramePool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace QMH {

namespace {

constexpr size_t kMostReserved = 4096;

uint64_t MappedBytes(uint64_t bytes) {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void FrameReturner::operator()(uint8_t* frame) const {
    if (auto kept = pool.lock()) {
        kept->Give(frame, bytes);
    } else {
        FramePool::Unmap(frame, bytes);
    }
}

PooledFrame FramePool::Take(uint64_t bytes) {
    {
        std::lock_guard lock(mMutex);
        // The one given back last: its pages are the likeliest to be still cached.
        for (auto it = mKept.rbegin(); it != mKept.rend(); ++it) {
            if (it->bytes == bytes) {
                uint8_t* frame = it->frame;
                mKeptBytes -= bytes;
                mKept.erase(std::next(it).base());
                return PooledFrame(frame, FrameReturner{weak_from_this(), bytes});
            }
        }
    }
    if (bytes == 0 || bytes > SIZE_MAX / 2) {
        return PooledFrame(nullptr, FrameReturner{});
    }
    // Populated at once: faulting each page in during the copy costs far more.
    void* frame = mmap(nullptr, MappedBytes(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (frame == MAP_FAILED) {
        return PooledFrame(nullptr, FrameReturner{});
    }
    return PooledFrame(static_cast<uint8_t*>(frame), FrameReturner{weak_from_this(), bytes});
}

void FramePool::Keep(size_t count) {
    std::vector<Kept> extra;
    {
        std::lock_guard lock(mMutex);
        mKeep = count;
        Trim(extra);
        // Room for every buffer kept, so that giving one back allocates nothing.
        mKept.reserve(std::min<size_t>(count + 1, kMostReserved));
    }
    for (const Kept& k : extra) {
        Unmap(k.frame, k.bytes);
    }
}

void FramePool::Give(uint8_t* frame, uint64_t bytes) {
    std::vector<Kept> extra;
    {
        std::lock_guard lock(mMutex);
        mKept.push_back({frame, bytes});
        mKeptBytes += bytes;
        Trim(extra);
    }
    for (const Kept& k : extra) {
        Unmap(k.frame, k.bytes);
    }
}

void FramePool::Trim(std::vector<Kept>& extra) {
    // The oldest size is the least likely to come again.
    while (!mKept.empty() && (mKept.size() > mKeep || mKeptBytes > mMaxKeptBytes)) {
        extra.push_back(mKept.front());
        mKeptBytes -= mKept.front().bytes;
        mKept.erase(mKept.begin());
    }
}

void FramePool::Unmap(uint8_t* frame, uint64_t bytes) {
    munmap(frame, MappedBytes(bytes));
}

FramePool::~FramePool() {
    for (const Kept& k : mKept) {
        Unmap(k.frame, k.bytes);
    }
}

}  // namespace QMH
