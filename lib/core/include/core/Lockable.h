// A plain mutex and the two scoped guards that hold it for a scope or give it up for one.
// Operations return 0 or an error number and write one diagnostic line per failure.
#pragma once
// The core's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <pthread.h>

namespace QMH::Core {

// A non-recursive mutex. Init must succeed before Lock or Unlock are used.
class Lockable {
public:
    Lockable() = default;
    ~Lockable();
    Lockable(const Lockable&) = delete;
    Lockable& operator=(const Lockable&) = delete;

    long Init();
    long Lock();
    long Unlock();

protected:
    pthread_mutex_t mMutex{};
    bool mInitialised = false;
};

// Holds a Lockable from construction to the end of the scope. With a status pointer the
// result of the lock goes into *status, and a failed unlock at scope end goes there only
// while *status still reads 0.
class Lock {
public:
    explicit Lock(Lockable* target);
    Lock(Lockable* target, long* status);
    virtual ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

protected:
    Lockable* mLockable;
    long* mStatus;
    bool mHeld;
};

// Gives up a held Lockable from construction to the end of the scope, then takes it again.
class Unlock {
public:
    explicit Unlock(Lockable* target);
    Unlock(Lockable* target, long* status);
    virtual ~Unlock();
    Unlock(const Unlock&) = delete;
    Unlock& operator=(const Unlock&) = delete;

protected:
    Lockable* mLockable;
    long* mStatus;
    bool mReleased;
};

}  // namespace QMH::Core
// NOLINTEND(readability-identifier-naming)
