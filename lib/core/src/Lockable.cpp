#include "core/Lockable.h"

#include <cerrno>

#include "diag/Diagnostics.h"

namespace QMH::Core {

long Lockable::Init() {
    // Initialising a live mutex would drop whatever lock it holds.
    if (mInitialised) {
        QMH_DIAG("Mutex already initialised");
        return EINVAL;
    }
    long result = pthread_mutex_init(&mMutex, nullptr);
    if (result != 0) {
        QMH_DIAG("pthread_mutex_init returned %ld", result);
        return result;
    }
    mInitialised = true;
    return 0;
}

// glibc locks a never-initialised (zeroed) mutex without complaint; callers rely on the
// answer of a checking threads library, EINVAL, so that a missing Init shows up.
long Lockable::Lock() {
    long result = mInitialised ? pthread_mutex_lock(&mMutex) : EINVAL;
    if (result != 0) {
        QMH_DIAG("pthread_mutex_lock returned %ld", result);
    }
    return result;
}

long Lockable::Unlock() {
    long result = mInitialised ? pthread_mutex_unlock(&mMutex) : EINVAL;
    if (result != 0) {
        QMH_DIAG("pthread_mutex_unlock returned %ld", result);
    }
    return result;
}

Lockable::~Lockable() {
    if (!mInitialised) {
        return;
    }
    long result = pthread_mutex_destroy(&mMutex);
    if (result != 0) {
        QMH_DIAG("pthread_mutex_destroy returned %ld", result);
    }
}

// A null status pointer in the two-argument forms acts as the one-argument form.

Lock::Lock(Lockable* target) : Lock(target, nullptr) {}

Lock::Lock(Lockable* target, long* status) : mLockable(target), mStatus(status), mHeld(false) {
    long result = mLockable->Lock();
    if (mStatus != nullptr) {
        *mStatus = result;
    }
    if (result != 0) {
        QMH_DIAG("Lock returned %ld", result);
        return;
    }
    mHeld = true;
}

Lock::~Lock() {
    if (mLockable == nullptr || !mHeld) {
        return;
    }
    long result = mLockable->Unlock();
    if (result != 0) {
        QMH_DIAG("Unlock returned %ld", result);
        if (mStatus != nullptr && *mStatus == 0) {
            *mStatus = result;
        }
    }
}

Unlock::Unlock(Lockable* target) : Unlock(target, nullptr) {}

Unlock::Unlock(Lockable* target, long* status)
    : mLockable(target), mStatus(status), mReleased(false) {
    long result = mLockable->Unlock();
    if (mStatus != nullptr) {
        *mStatus = result;
    }
    if (result != 0) {
        QMH_DIAG("Unlock returned %ld", result);
        return;
    }
    mReleased = true;
}

Unlock::~Unlock() {
    if (mLockable == nullptr || !mReleased) {
        return;
    }
    long result = mLockable->Lock();
    if (result != 0) {
        QMH_DIAG("Lock returned %ld", result);
        if (mStatus != nullptr && *mStatus == 0) {
            *mStatus = result;
        }
    }
}

}  // namespace QMH::Core
