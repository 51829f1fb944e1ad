// A thread whose run loop cannot be made (no descriptor left): the C-style functions answer
// null or return at once, and no exception crosses them. epoll_create1 is wrapped (see
// CMakeLists.txt) so that the test can make it fail.
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "runloop/CoreFoundation.h"
#include "runloop/RunLoop.h"

namespace {
std::atomic<bool> gFail{false};
}  // namespace

extern "C" int __real_epoll_create1(int flags);
extern "C" int __wrap_epoll_create1(int flags) {
    if (gFail.load()) {
        errno = EMFILE;
        return -1;
    }
    return __real_epoll_create1(flags);
}

namespace {

TEST(NoRunLoop, NullNotAnExceptionThenALoopOnceItCanBeMade) {
    struct Outcome {
        bool nullLoop = false;
        CFRunLoopRunResult run = kCFRunLoopRunHandledSource;
        bool threw = false;
        bool loopLater = false;
    } outcome;
    std::thread([&] {
        gFail = true;
        outcome.nullLoop = CFRunLoopGetCurrent() == nullptr;
        outcome.run = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
        CFRunLoopRun();  // returns at once
        try {
            qmh::runloop::RunLoop::current();
        } catch (const std::system_error&) {
            outcome.threw = true;  // the C++ interface reports it as an exception
        }
        gFail = false;
        outcome.loopLater = CFRunLoopGetCurrent() != nullptr;
    }).join();
    EXPECT_TRUE(outcome.nullLoop);
    EXPECT_EQ(outcome.run, kCFRunLoopRunFinished);
    EXPECT_TRUE(outcome.threw);
    EXPECT_TRUE(outcome.loopLater);
}

}  // namespace
