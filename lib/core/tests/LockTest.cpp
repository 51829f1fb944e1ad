/*
 * Checks the mutex wrapper, its two scope guards and the run-once object by effect rather than by
 * internals. A second thread probes whether the mutex is really held, and captured stderr shows
 * which diagnostic lines were written. Failure cases use an object that was never initialised, so
 * each lock or unlock on it returns EINVAL, which is 22 on Linux. The last two tests run real
 * threads: one looks for lost increments, the other has eight callers race into one initialiser.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "core/Lockable.h"
#include "core/Once.h"
#include "testsupport/DiagLines.h"
#include "testsupport/StderrCapture.h"

namespace {

using qmh::testsupport::diagLines;
using qmh::testsupport::StderrCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace QMH::Core;

// Derives from Lockable to reach mMutex and mInitialised, so a test can see the state of the mutex
// without going through Lock and Unlock.
struct ProbeLockable : Lockable {
    // Whether another thread finds the mutex free (it takes and releases it then).
    bool freeForOtherThread() {
        // Starts at a value that is neither success nor an error number. The join below ends the
        // thread before result is read, so the capture by reference needs no lock. A mutex held
        // elsewhere makes trylock return EBUSY at once instead of blocking the test.
        int result = -1;
        std::thread([&] {
            result = pthread_mutex_trylock(&mMutex);
            if (result == 0) {
                pthread_mutex_unlock(&mMutex);
            }
        }).join();
        return result == 0;
    }
    bool initialised() const { return mInitialised; }
};

TEST(Lockable, InitLockUnlock) {
    StderrCapture capture;
    ProbeLockable lockable;
    EXPECT_FALSE(lockable.initialised());
    ASSERT_EQ(lockable.Init(), 0);
    EXPECT_TRUE(lockable.initialised());
    EXPECT_EQ(lockable.Lock(), 0);
    EXPECT_FALSE(lockable.freeForOtherThread());
    EXPECT_EQ(lockable.Unlock(), 0);
    EXPECT_TRUE(lockable.freeForOtherThread());
    EXPECT_EQ(capture.text(), "");
}

TEST(Lockable, NeverInitialisedIsRefusedWithItsLine) {
    // The capture outlives the inner scope, so a line written by the destructor would show up as a
    // third element below.
    StderrCapture capture;
    {
        Lockable lockable;
        EXPECT_EQ(lockable.Lock(), EINVAL);
        EXPECT_EQ(lockable.Unlock(), EINVAL);
    }  // destroyed without Init: destroys nothing, writes nothing
    EXPECT_THAT(diagLines(capture.text()), ElementsAre("Lock: pthread_mutex_lock returned 22",
                                                       "Unlock: pthread_mutex_unlock returned 22"));
}

// Each line names the source line of the code that writes it.
TEST(Lockable, LinesCarryTheirSourceLine) {
    StderrCapture capture;
    Lockable never;
    { Lock guard(&never, nullptr); }
    const std::string& text = capture.text();
    // Looked up in the source by the text of the message, so the test keeps working when code in
    // Lockable.cpp moves.
    int lockLine = qmh::testsupport::sourceLine("lib/core/src/Lockable.cpp",
                                                "\"pthread_mutex_lock returned %ld\"");
    int guardLine =
        qmh::testsupport::sourceLine("lib/core/src/Lockable.cpp", "\"Lock returned %ld\"");
    // Both lookups have to give a real line number before the comparisons below mean anything.
    ASSERT_GT(lockLine, 0);
    ASSERT_GT(guardLine, 0);
    // The failing Lock call reports first and the guard that made the call reports second, which
    // fixes the indexes 0 and 1.
    EXPECT_EQ(qmh::testsupport::reportedLine(text, 0), lockLine);
    EXPECT_EQ(qmh::testsupport::reportedLine(text, 1), guardLine);
}

TEST(Lockable, SecondInitIsRefusedAndKeepsTheHeldLock) {
    StderrCapture capture;
    ProbeLockable lockable;
    ASSERT_EQ(lockable.Init(), 0);
    ASSERT_EQ(lockable.Lock(), 0);
    // Initialising a mutex again while it is locked is undefined in POSIX, so the second Init has
    // to return before it touches the mutex. The probe below shows that the lock survived.
    EXPECT_EQ(lockable.Init(), EINVAL);
    EXPECT_FALSE(lockable.freeForOtherThread());
    EXPECT_EQ(lockable.Unlock(), 0);
    EXPECT_THAT(diagLines(capture.text()), ElementsAre("Init: Mutex already initialised"));
}

TEST(LockGuard, HoldsForTheScopeAndLeavesStatusZero) {
    ProbeLockable lockable;
    ASSERT_EQ(lockable.Init(), 0);
    // Not 0, so the 0 read inside the scope must have been stored by the guard.
    long status = -1;
    {
        Lock guard(&lockable, &status);
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(lockable.freeForOtherThread());
    }
    // Read again because the guard holds the pointer until its destructor has run. status is
    // declared outside the scope for that reason.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(lockable.freeForOtherThread());
    {
        Lock guard(&lockable);
        EXPECT_FALSE(lockable.freeForOtherThread());
    }
    EXPECT_TRUE(lockable.freeForOtherThread());
}

TEST(UnlockGuard, ReleasesForTheScopeAndTakesItBack) {
    ProbeLockable lockable;
    ASSERT_EQ(lockable.Init(), 0);
    long status = -1;
    {
        Lock outer(&lockable, &status);
        ASSERT_EQ(status, 0);
        {
            // Has its own variable so that the result of the inner guard cannot hide the one the
            // outer guard stored in status.
            long inner = -1;
            Unlock release(&lockable, &inner);
            EXPECT_EQ(inner, 0);
            EXPECT_TRUE(lockable.freeForOtherThread());
        }
        // The end of the Unlock guard's scope takes the mutex back, so the outer Lock guard again
        // owns what it will release.
        EXPECT_FALSE(lockable.freeForOtherThread());
        {
            Unlock release(&lockable);
            EXPECT_TRUE(lockable.freeForOtherThread());
        }
        EXPECT_FALSE(lockable.freeForOtherThread());
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(lockable.freeForOtherThread());
}

// A guard whose first step failed writes its line, stores the code and does nothing at
// scope end. The one-argument form and the two-argument form with a null status pointer
// behave alike.
TEST(Guards, FailedFirstStepDoesNothingAtScopeEnd) {
    Lockable never;  // not initialised: every lock and unlock is refused
    {
        StderrCapture capture;
        // Starts at 0 so that EINVAL can only come from the guard.
        long status = 0;
        { Lock guard(&never, &status); }
        EXPECT_EQ(status, EINVAL);
        // One line comes from Lockable and one from the guard. If the destructor still tried to
        // unlock, a line from Unlock would follow.
        EXPECT_THAT(diagLines(capture.text()),
                    ElementsAre("Lock: pthread_mutex_lock returned 22", "Lock: Lock returned 22"));
    }
    for (bool nullStatus : {false, true}) {
        StderrCapture capture;
        if (nullStatus) {
            Lock guard(&never, nullptr);
        } else {
            Lock guard(&never);
        }
        EXPECT_THAT(diagLines(capture.text()),
                    ElementsAre("Lock: pthread_mutex_lock returned 22", "Lock: Lock returned 22"));
    }
    {
        StderrCapture capture;
        long status = 0;
        { Unlock guard(&never, &status); }
        EXPECT_EQ(status, EINVAL);
        EXPECT_THAT(
            diagLines(capture.text()),
            ElementsAre("Unlock: pthread_mutex_unlock returned 22", "Unlock: Unlock returned 22"));
    }
    for (bool nullStatus : {false, true}) {
        StderrCapture capture;
        if (nullStatus) {
            Unlock guard(&never, nullptr);
        } else {
            Unlock guard(&never);
        }
        EXPECT_THAT(
            diagLines(capture.text()),
            ElementsAre("Unlock: pthread_mutex_unlock returned 22", "Unlock: Unlock returned 22"));
    }
}

TEST(Guards, ExcludeOtherThreads) {
    Lockable lockable;
    ASSERT_EQ(lockable.Init(), 0);
    // A plain long on purpose: two increments that overlap could lose one, and the final sum would
    // come out short.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Declared before both guards, so it is still alive when their destructors run.
                long status = 0;
                Lock guard(&lockable, &status);
                ++counter;
                // True for 20 of the 2000 rounds in each thread. The guard lives only inside this
                // block, so the mutex is held again before the second increment.
                if (i % 100 == 0) {
                    Unlock release(&lockable, &status);
                    std::this_thread::yield();
                }
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Four threads with 2000 rounds of two increments each give 16000.
    EXPECT_EQ(counter, 4 * 2000 * 2);
}

// Both flags have namespace scope because the initialiser takes no arguments and cannot be handed
// a test's local variables.
std::atomic<int> gOnceRuns{0};
std::atomic<bool> gOnceFinished{false};

void slowInitialiser() {
    gOnceRuns.fetch_add(1);
    // Keeps the first call running long enough for the other threads to arrive in the middle of
    // it. The finished flag is set after the sleep, so a caller that did not wait would read
    // false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gOnceFinished.store(true);
}

QMH::Core::Once gOnce(slowInitialiser);

TEST(Once, RacingCallersRunTheFunctionOnceAndWaitForIt) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> sawFinished{0};
    std::atomic<int> results{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            // Spins until all eight threads have arrived, so that they enter Call as close
            // together as possible.
            while (ready.load() < kThreads) {
            }
            long result = gOnce.Call();
            results.fetch_add(result == 0 ? 1 : 0);
            // Read after Call has returned. The count reaches 8 only if each caller, and not just
            // the one that ran the function, waited for its end.
            sawFinished.fetch_add(gOnceFinished.load() ? 1 : 0);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(gOnceRuns.load(), 1);
    EXPECT_EQ(results.load(), kThreads);
    EXPECT_EQ(sawFinished.load(), kThreads);
    // A late call succeeds as well and leaves the run count at 1.
    EXPECT_EQ(gOnce.Call(), 0);
    EXPECT_EQ(gOnceRuns.load(), 1);
}

}  // namespace
