/*
 * Runs a pool of POSIX threads that share one mutex and one condition variable. Init starts the
 * workers; each loops in RunThread, asking WorkToDo for an item and passing it to RunThreadPass,
 * or waiting on mCond when there is none. Both hooks are called with the mutex held, so passes run
 * one at a time unless a hook releases it. Work must be added under the mutex and followed by
 * WakeOne or WakeAll. StopAll sets mStopping, wakes all workers and joins them.
 */
#include "core/Threaded.h"

#include <cerrno>

#include "core/Timing.h"
#include "diag/Diagnostics.h"

namespace QMH::Core {

#define QMH_COND_NOT_INITIALISED() QMH_DIAG("Cond not initialised.  Missing Threaded::Init() call?")

Threaded::~Threaded() {
    // Init can fail after the condition is set up, so this stops whatever workers were started. If
    // StopAll has already run, mThreadCount is 0 and nothing is joined twice.
    if (mCondInitialised) {
        StopAll();
        long result = pthread_cond_destroy(&mCond);
        if (result != 0) {
            QMH_DIAG("pthread_cond_destroy returned %ld", result);
        }
    }
    mThreads.reset();
}

long Threaded::Init(int threadCount) {
    long result = Lockable::Init();
    if (result != 0) {
        QMH_DIAG("Lockable::Init returned %ld", result);
        return result;
    }
    result = pthread_cond_init(&mCond, nullptr);
    if (result != 0) {
        QMH_DIAG("pthread_cond_init returned %ld", result);
        return result;
    }
    mCondInitialised = true;
    if (threadCount < 1) {
        return EINVAL;
    }
    mThreads.reset(static_cast<pthread_t*>(std::calloc(threadCount, sizeof(pthread_t))));
    if (!mThreads) {
        QMH_DIAG("Failed to allocate %d Thread objects", threadCount);
        return ENOMEM;
    }
    for (int i = 0; i < threadCount; ++i) {
        // The count always names the threads already running, whatever happens next.
        mThreadCount = i;
        result = pthread_create(&mThreads[i], nullptr, StaticRunThread, this);
        if (result != 0) {
            QMH_DIAG("pthread_create returned %ld", result);
            return result;
        }
    }
    mThreadCount = threadCount;
    return 0;
}

// Without an override there is no work, so workers just wait until they are stopped.
void* Threaded::WorkToDo() {
    return nullptr;
}

void Threaded::RunThreadPass(void*) {}

long Threaded::WakeOne() {
    if (!mCondInitialised) {
        QMH_COND_NOT_INITIALISED();
        return EINVAL;
    }
    long result = pthread_cond_signal(&mCond);
    if (result != 0) {
        QMH_DIAG("pthread_cond_signal returned %ld", result);
    }
    return result;
}

long Threaded::WakeAll() {
    if (!mCondInitialised) {
        QMH_COND_NOT_INITIALISED();
        return EINVAL;
    }
    long result = pthread_cond_broadcast(&mCond);
    if (result != 0) {
        QMH_DIAG("pthread_cond_broadcast returned %ld", result);
    }
    return result;
}

// Call with the mutex held; the wait releases it and takes it again before returning. A negative
// micros waits without a deadline. A timeout returns 0 with woken false. Condition variables can
// wake spuriously, so a true woken does not prove that anyone called WakeOne, and the caller must
// recheck the state it waits for.
long Threaded::Sleep(long long micros, bool* woken) {
    if (!mCondInitialised) {
        QMH_COND_NOT_INITIALISED();
        return EINVAL;
    }
    if (woken != nullptr) {
        *woken = true;
    }
    if (micros < 0) {
        long result = pthread_cond_wait(&mCond, &mMutex);
        if (result != 0) {
            QMH_DIAG("pthread_cond_wait returned %ld", result);
        }
        return result;
    }
    timespec deadline;
    long result = Util::Timing::TimespecForMicrosIntoFuture(micros, &deadline);
    if (result != 0) {
        QMH_DIAG("TimespecForMicrosIntoFuture returned %ld", result);
        return result;
    }
    result = pthread_cond_timedwait(&mCond, &mMutex, &deadline);
    if (result == ETIMEDOUT) {
        if (woken != nullptr) {
            *woken = false;
        }
        return 0;
    }
    if (result != 0) {
        QMH_DIAG("pthread_cond_timedwait returned %ld", result);
    }
    return result;
}

long Threaded::StopAll() {
    if (!mCondInitialised) {
        QMH_COND_NOT_INITIALISED();
        return EINVAL;
    }
    {
        long status = 0;
        QMH::Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            return status;
        }
        // Set under the mutex, so a worker either has yet to check the flag or is already waiting
        // and gets the broadcast. Without the lock the broadcast could fall between check and wait
        // and be lost.
        mStopping = true;
        long result = WakeAll();
        if (result != 0) {
            QMH_DIAG("WakeAll returned %ld", result);
            return result;
        }
    }
    // Joined without the mutex, so that workers can finish their pass and leave.
    long result = 0;
    for (int i = mThreadCount - 1; i >= 0; --i) {
        result = pthread_join(mThreads[i], nullptr);
        if (result != 0) {
            QMH_DIAG("pthread_join returned %ld", result);
        }
        mThreads[i] = 0;
        // Counting down with each join means that a second StopAll finds no threads.
        --mThreadCount;
    }
    return result;
}

long Threaded::DetachAll() {
    if (!mCondInitialised) {
        QMH_COND_NOT_INITIALISED();
        return EINVAL;
    }
    long result = 0;
    for (int i = mThreadCount - 1; i >= 0; --i) {
        result = pthread_detach(mThreads[i]);
        if (result != 0) {
            QMH_DIAG("pthread_detach returned %ld", result);
        }
        mThreads[i] = 0;
        --mThreadCount;
    }
    return result;
}

void* Threaded::StaticRunThread(void* pool) {
    if (pool != nullptr) {
        static_cast<Threaded*>(pool)->RunThread();
    }
    return nullptr;
}

void Threaded::RunThread() {
    if (!mCondInitialised) {
        QMH_COND_NOT_INITIALISED();
        return;
    }
    long status = 0;
    QMH::Core::Lock lock(this, &status);
    if (status != 0) {
        QMH_DIAG("Lock returned %ld", status);
        return;
    }
    for (;;) {
        if (mStopping) {
            return;
        }
        // The mutex stays held from a null answer to the wait, so work queued under it cannot slip
        // in unnoticed. An override that releases the mutex inside WorkToDo lets a stop request
        // in, hence the second check of mStopping.
        void* work = WorkToDo();
        if (work == nullptr) {
            long result = pthread_cond_wait(&mCond, &mMutex);
            if (result != 0) {
                QMH_DIAG("pthread_cond_wait returned %ld", result);
                return;
            }
            continue;
        }
        // Work handed out after the stop request is left to its owner.
        if (mStopping) {
            continue;
        }
        RunThreadPass(work);
    }
}

}  // namespace QMH::Core
