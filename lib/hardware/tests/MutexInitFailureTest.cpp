// An instance whose mutex cannot be made does not open, and leaves nothing behind. The
// library's calls of pthread_mutex_init are routed here by the linker (--wrap).
#include <pthread.h>

#include <atomic>

#include "SimCardFixture.h"

namespace {
std::atomic<int> gMutexInitFailure{0};
}

extern "C" int __real_pthread_mutex_init(pthread_mutex_t* mutex,
                                         const pthread_mutexattr_t* attributes);

extern "C" int __wrap_pthread_mutex_init(pthread_mutex_t* mutex,
                                         const pthread_mutexattr_t* attributes) {
    if (const int failure = gMutexInitFailure.load()) {
        return failure;
    }
    return __real_pthread_mutex_init(mutex, attributes);
}

namespace {

class MutexInit : public SimCardTest {};

TEST_F(MutexInit, AFailedMutexFailsTheOpen) {
    publish(0);
    takeBaseline();
    gMutexInitFailure = EAGAIN;
    PellorinInstanceRec* instance = nullptr;
    EXPECT_FALSE(ConnectToDriverCore(&instance, nullptr));
    EXPECT_EQ(instance, nullptr);
    gMutexInitFailure = 0;
    expectNothingLeft();
    ASSERT_TRUE(ConnectToDriverCore(&instance, nullptr));
    EXPECT_EQ(instance->mutexInitialised, 1);
    CloseDriverConnectionCore(instance);
    expectNothingLeft();
}

}  // namespace
