// Runs one routine once per process, whichever thread asks first; the others wait for it.
#pragma once
// The core's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <pthread.h>

namespace QMH::Core {

class Once {
public:
    // constexpr so that a static Once is ready before any static constructor can call it.
    constexpr explicit Once(void (*function)()) : mFunction(function) {}
    virtual ~Once() {}
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    long Call();

protected:
    void (*mFunction)();
    pthread_once_t mOnceControl = PTHREAD_ONCE_INIT;
};

}  // namespace QMH::Core
// NOLINTEND(readability-identifier-naming)
