// Counts the threads that have marked themselves and not yet ended: each keeps a thread-local
// marker, so a worker leaves the count only when its thread is gone. One count per Tag.
#pragma once

#include <atomic>

template <class Tag>
class LiveThreads {
public:
    static void markThisThread() { thread_local Marker marker; }
    static int count() { return sLive_.load(); }

private:
    struct Marker {
        Marker() { sLive_.fetch_add(1); }
        ~Marker() { sLive_.fetch_sub(1); }
    };
    static inline std::atomic<int> sLive_{0};
};
