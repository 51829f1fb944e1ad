// A pool of worker threads sharing the pool's mutex (the Lockable base) and one condition
// variable. Each worker holds the mutex, asks WorkToDo for work and runs RunThreadPass on
// it, or sleeps until WakeOne/WakeAll. A subclass supplies both and stops the pool (StopAll)
// in its own destructor before releasing what its passes use.
//
// Inside a subclass, Lock and Unlock name the mutex operations of the base; the guards are
// spelt QMH::Core::Lock and QMH::Core::Unlock there.
#pragma once
// The core's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <pthread.h>

#include <cstdlib>
#include <memory>

#include "core/Lockable.h"

namespace QMH::Core {

class Threaded : public Lockable {
public:
    Threaded() = default;
    virtual ~Threaded();

    // Initialises mutex and condition and starts threadCount workers; call it once, on a
    // fully constructed object.
    virtual long Init(int threadCount);
    // Called by a worker with the mutex held; must not block. Null means no work.
    virtual void* WorkToDo();
    // Called by a worker with the mutex held, with what WorkToDo returned.
    virtual void RunThreadPass(void* work);

    long WakeOne();
    long WakeAll();
    // Waits on the pool's condition; the caller holds the mutex. Negative micros: no limit.
    long Sleep(long long micros, bool* woken);
    // Asks every worker to end and joins them, last started first.
    long StopAll();
    // Detaches every worker, last started first.
    long DetachAll();

    static void* StaticRunThread(void* pool);
    void RunThread();

protected:
    struct FreeDeleter {
        void operator()(pthread_t* p) const { std::free(p); }
    };

    int mThreadCount = 0;
    std::unique_ptr<pthread_t[], FreeDeleter> mThreads;
    pthread_cond_t mCond{};
    bool mCondInitialised = false;
    bool mStopping = false;
};

}  // namespace QMH::Core
// NOLINTEND(readability-identifier-naming)
