/*
 * Checks how Lockable, its scope guards Lock and Unlock, and Once behave when the threads library
 * refuses a call. A test arms a fault, runs the operation while a StderrCapture collects the
 * output, then compares the exact diagnostic lines and any status handed back. The guards share
 * one parameterised test, GuardFault, fed by kGuardCases; single tests cover a failing init,
 * destroy and once. Fault rules are global, so the fixture clears them before and after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "FaultInjection.h"
#include "core/Lockable.h"
#include "core/Once.h"
#include "testsupport/DiagLines.h"
#include "testsupport/StderrCapture.h"

namespace {

using qmh::testsupport::diagLines;
using qmh::testsupport::StderrCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace QMH::Core;

class LockFault : public ::testing::Test {
protected:
    void SetUp() override { fault::reset(); }
    void TearDown() override { fault::reset(); }
};

// Exposes the address of the inherited mutex, so a rule can hit this one object and leave other
// mutexes alone.
struct TargetLockable : Lockable {
    fault::Target target() const { return fault::of(&mMutex); }
};

enum class Guard { kLock, kUnlock };

// callerStatus stands for an error the caller stores during the scope; the guard's own later
// failure must not replace it.
struct GuardCase {
    const char* name;
    Guard guard;
    fault::Call failing;  // the threads-library call that is refused
    int error;
    bool withStatus;
    long callerStatus;  // stored by the caller inside the scope (0: none)
    long expectedStatus;
    std::vector<std::string> lines;
};

class GuardFault : public LockFault, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardFault, LinesAndStatus) {
    const GuardCase& c = GetParam();
    TargetLockable lockable;
    ASSERT_EQ(lockable.Init(), 0);
    // An Unlock guard releases on entry and locks again on exit, so the mutex must be held first.
    // This lock comes before the rules are armed, so it is neither refused nor counted.
    if (c.guard == Guard::kUnlock) {
        ASSERT_EQ(lockable.Lock(), 0);
    }
    fault::fail(c.failing, c.error, lockable.target());
    int locks = fault::watch(fault::kMutexLock, lockable.target());
    int unlocks = fault::watch(fault::kMutexUnlock, lockable.target());
    long status = 0;
    long* statusPointer = c.withStatus ? &status : nullptr;
    StderrCapture capture;
    if (c.guard == Guard::kLock) {
        Lock guard(&lockable, statusPointer);
        if (c.callerStatus != 0) {
            status = c.callerStatus;
        }
    } else {
        Unlock guard(&lockable, statusPointer);
        if (c.callerStatus != 0) {
            status = c.callerStatus;
        }
    }
    EXPECT_THAT(diagLines(capture.text()), ElementsAreArray(c.lines));
    EXPECT_EQ(status, c.expectedStatus);
    // A guard whose first step failed makes no second call.
    bool firstStepFailed = (c.guard == Guard::kLock) == (c.failing == fault::kMutexLock);
    // Refused calls count too. A Lock guard whose lock is refused makes one lock call and no
    // unlock, 1 in all; if its unlock is refused instead, both were attempted, giving 2.
    EXPECT_EQ(fault::seen(locks) + fault::seen(unlocks), firstStepFailed ? 1 : 2);
    // Whatever happened, the mutex must be usable again.
    fault::reset();
    if (c.failing == fault::kMutexUnlock) {
        EXPECT_EQ(lockable.Unlock(), 0);  // the refused release left it held
    }
    EXPECT_EQ(lockable.Lock(), 0);
    EXPECT_EQ(lockable.Unlock(), 0);
}

// Two lines are expected per fault: Lockable's own, then the guard's, each starting with the name
// of the function that reports it. Without a status pointer the lines are the same and status
// keeps its initial 0.
const GuardCase kGuardCases[] = {
    {"LockRefused",
     Guard::kLock,
     fault::kMutexLock,
     EDEADLK,
     true,
     0,
     EDEADLK,
     {"Lock: pthread_mutex_lock returned 35", "Lock: Lock returned 35"}},
    {"LockRefusedNoStatus",
     Guard::kLock,
     fault::kMutexLock,
     EDEADLK,
     false,
     0,
     0,
     {"Lock: pthread_mutex_lock returned 35", "Lock: Lock returned 35"}},
    {"UnlockAtScopeEndFails",
     Guard::kLock,
     fault::kMutexUnlock,
     EPERM,
     true,
     0,
     EPERM,
     {"Unlock: pthread_mutex_unlock returned 1", "~Lock: Unlock returned 1"}},
    {"UnlockAtScopeEndKeepsCallerError",
     Guard::kLock,
     fault::kMutexUnlock,
     EPERM,
     true,
     5,
     5,
     {"Unlock: pthread_mutex_unlock returned 1", "~Lock: Unlock returned 1"}},
    {"UnlockAtScopeEndNoStatus",
     Guard::kLock,
     fault::kMutexUnlock,
     EPERM,
     false,
     0,
     0,
     {"Unlock: pthread_mutex_unlock returned 1", "~Lock: Unlock returned 1"}},
    {"ReleaseRefused",
     Guard::kUnlock,
     fault::kMutexUnlock,
     EPERM,
     true,
     0,
     EPERM,
     {"Unlock: pthread_mutex_unlock returned 1", "Unlock: Unlock returned 1"}},
    {"ReleaseRefusedNoStatus",
     Guard::kUnlock,
     fault::kMutexUnlock,
     EPERM,
     false,
     0,
     0,
     {"Unlock: pthread_mutex_unlock returned 1", "Unlock: Unlock returned 1"}},
    {"RelockFails",
     Guard::kUnlock,
     fault::kMutexLock,
     EDEADLK,
     true,
     0,
     EDEADLK,
     {"Lock: pthread_mutex_lock returned 35", "~Unlock: Lock returned 35"}},
    {"RelockFailsKeepsCallerError",
     Guard::kUnlock,
     fault::kMutexLock,
     EDEADLK,
     true,
     7,
     7,
     {"Lock: pthread_mutex_lock returned 35", "~Unlock: Lock returned 35"}},
    {"RelockFailsNoStatus",
     Guard::kUnlock,
     fault::kMutexLock,
     EDEADLK,
     false,
     0,
     0,
     {"Lock: pthread_mutex_lock returned 35", "~Unlock: Lock returned 35"}},
};

// The case name becomes the end of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, GuardFault, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockFault, FailedInitLeavesNothingToDestroy) {
    StderrCapture capture;
    // Without a target the rule counts the destruction of any mutex, so 0 shows that the
    // destructor skipped pthread_mutex_destroy after the failed Init.
    int destroys = fault::watch(fault::kMutexDestroy);
    {
        TargetLockable lockable;
        fault::fail(fault::kMutexInit, ENOMEM, lockable.target());
        EXPECT_EQ(lockable.Init(), ENOMEM);
        EXPECT_EQ(lockable.Lock(), EINVAL);
    }
    EXPECT_EQ(fault::seen(destroys), 0);
    EXPECT_THAT(diagLines(capture.text()), ElementsAre("Init: pthread_mutex_init returned 12",
                                                       "Lock: pthread_mutex_lock returned 22"));
}

TEST_F(LockFault, DestroyFailureIsReported) {
    StderrCapture capture;
    {
        TargetLockable lockable;
        ASSERT_EQ(lockable.Init(), 0);
        // The wrapper still destroys the mutex before reporting EBUSY. A destructor cannot return
        // an error, so the diagnostic line is the only sign of it.
        fault::fail(fault::kMutexDestroy, EBUSY, lockable.target());
    }
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre("~Lockable: pthread_mutex_destroy returned 16"));
}

// pthread_once takes a function without arguments, so the count has to be global.
int gRuns = 0;
void countRun() {
    ++gRuns;
}

TEST_F(LockFault, OnceFailureIsReturnedAndTheNextCallRuns) {
    gRuns = 0;
    Once once(countRun);
    StderrCapture capture;
    // Fails once only: the first Call does not reach the real pthread_once, so the second still
    // runs countRun, and the third finds it done and leaves gRuns at 1.
    fault::fail(fault::kOnce, EINVAL);
    EXPECT_EQ(once.Call(), EINVAL);
    EXPECT_EQ(gRuns, 0);
    EXPECT_EQ(once.Call(), 0);
    EXPECT_EQ(once.Call(), 0);
    EXPECT_EQ(gRuns, 1);
    EXPECT_THAT(diagLines(capture.text()), ElementsAre("Call: pthread_once returned 22"));
}

}  // namespace
