/*
 * Makes chosen pthread, allocation and clock calls fail, then checks what Threaded returns, what
 * it writes to stderr and how many workers it still counts. Most tests arm a rule in the fault
 * namespace, drive a Counter pool into it and compare the captured diagnostics with exact text.
 * The numbers in that text are Linux errno values, such as 22 for EINVAL. Timing matters
 * throughout: a rule has to be armed at a point where the intended thread makes the next matching
 * call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "FaultInjection.h"
#include "LiveThreads.h"
#include "core/Threaded.h"
#include "testsupport/DiagLines.h"
#include "testsupport/StderrCapture.h"

namespace {

using QMH::Core::Lock;
using QMH::Core::Threaded;
using qmh::testsupport::diagLines;
using qmh::testsupport::StderrCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Fault rules and the lists of created and joined threads are shared by the whole process, so they
// are cleared on both sides of each test.
class ThreadedFault : public ::testing::Test {
protected:
    void SetUp() override { fault::reset(); }
    void TearDown() override { fault::reset(); }
};

// Counts items pushed into it; stops itself before its members go.
class Counter : public Threaded {
public:
    // Workers call the virtual hooks below, so they have to be joined while the object is still a
    // Counter; in ~Threaded the overrides no longer apply.
    ~Counter() override { StopAll(); }

    // Identifies this pool's own mutex, and cond() its condition, so that a rule can be aimed at
    // that one object.
    fault::Target mutex() const { return fault::of(&mMutex); }
    fault::Target cond() const { return fault::of(&mCond); }
    int threadCount() const { return mThreadCount; }

    // The inner scope releases the mutex before WakeAll, so woken workers do not run straight into
    // a lock held here.
    void push(int n) {
        {
            long status = 0;
            QMH::Core::Lock guard(this, &status);
            pending_ += n;
        }
        WakeAll();
    }
    // Waits until `n` or more are done; true when exactly `n` are.
    bool waitForDone(int n) {
        // The mutex is released between looks so that workers can get on. Going past `n` gives
        // false, which would mean that some work ran more than once.
        for (;;) {
            {
                long status = 0;
                QMH::Core::Lock guard(this, &status);
                if (done_ >= n) {
                    return done_ == n;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    using Live = LiveThreads<Counter>;

protected:
    // Neither hook takes a lock, though push and waitForDone use the same counters under the
    // mutex, so both depend on being called with it held. The returned pointer only has to be
    // non-null to mean "there is work"; RunThreadPass ignores it.
    void* WorkToDo() override {
        Live::markThisThread();
        if (pending_ == 0) {
            return nullptr;
        }
        --pending_;
        return this;
    }
    void RunThreadPass(void*) override { ++done_; }

private:
    int pending_ = 0;
    int done_ = 0;
};

// One way for Init(4) to fail. `skip` is how many matching calls succeed before the failing one:
// with 2, the third pthread_create fails, so two workers are left and Init still returns the
// error.
struct InitCase {
    const char* name;
    fault::Call failing;
    int error;
    int skip;
    long expectedStatus;
    int threadsLeft;
    std::vector<std::string> lines;
};

class InitFault : public ThreadedFault, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitFault, StatusLinesAndWhatKeepsRunning) {
    const InitCase& c = GetParam();
    StderrCapture capture;
    {
        Counter pool;
        fault::Target target = 0;
        // Mutex and condition rules are aimed at the pool's own objects. An allocation has no
        // object yet, so it is picked by its size in bytes, 4 * sizeof(pthread_t), or 32 where
        // pthread_t takes 8. Thread creation keeps 0, which names no particular target.
        if (c.failing == fault::kMutexInit) {
            target = pool.mutex();
        } else if (c.failing == fault::kCondInit) {
            target = pool.cond();
        } else if (c.failing == fault::kCalloc) {
            target = 4 * sizeof(pthread_t);
        }
        fault::fail(c.failing, c.error, target, c.skip);
        EXPECT_EQ(pool.Init(4), c.expectedStatus);
        EXPECT_EQ(pool.threadCount(), c.threadsLeft);
        // Without workers nothing would be done and waitForDone would not return.
        if (c.threadsLeft > 0) {
            pool.push(50);  // the threads that did start do the work
            EXPECT_TRUE(pool.waitForDone(50));
        }
        // A failed mutex or condition leaves StopAll nothing to work with, hence EINVAL. In the
        // other cases both exist, so StopAll succeeds even with no thread to join.
        EXPECT_EQ(pool.StopAll(),
                  c.failing == fault::kMutexInit || c.failing == fault::kCondInit ? EINVAL : 0);
        EXPECT_EQ(pool.threadCount(), 0);
    }
    // Read after the pool's scope has ended, so that lines written by its destructors are
    // included.
    std::vector<std::string> lines = diagLines(capture.text());
    // Without a condition StopAll is refused, from the test and from the destructor.
    std::vector<std::string> expected = c.lines;
    if (c.failing == fault::kMutexInit || c.failing == fault::kCondInit) {
        expected.push_back("StopAll: Cond not initialised.  Missing Threaded::Init() call?");
        expected.push_back("StopAll: Cond not initialised.  Missing Threaded::Init() call?");
    }
    EXPECT_THAT(lines, ElementsAreArray(expected));
}

// A mutex failure gives two lines because the lower layer reports it and Threaded::Init reports it
// again; the other failures are reported once. 12 is ENOMEM and 11 is EAGAIN.
const InitCase kInitCases[] = {
    {"MutexInit",
     fault::kMutexInit,
     ENOMEM,
     0,
     ENOMEM,
     0,
     {"Init: pthread_mutex_init returned 12", "Init: Lockable::Init returned 12"}},
    {"CondInit", fault::kCondInit, EAGAIN, 0, EAGAIN, 0, {"Init: pthread_cond_init returned 11"}},
    {"ThreadArray",
     fault::kCalloc,
     ENOMEM,
     0,
     ENOMEM,
     0,
     {"Init: Failed to allocate 4 Thread objects"}},
    {"ThirdThread",
     fault::kThreadCreate,
     EAGAIN,
     2,
     EAGAIN,
     2,
     {"Init: pthread_create returned 11"}},
    {"FirstThread",
     fault::kThreadCreate,
     EAGAIN,
     0,
     EAGAIN,
     0,
     {"Init: pthread_create returned 11"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, InitFault, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadedFault, StopAllJoinsLastStartedFirst) {
    Counter pool;
    ASSERT_EQ(pool.Init(5), 0);
    std::vector<pthread_t> created = fault::createdThreads();
    ASSERT_EQ(created.size(), 5u);
    EXPECT_EQ(pool.StopAll(), 0);
    // The created list is in start order, so reversed it is the order in which the joins are
    // expected.
    std::reverse(created.begin(), created.end());
    EXPECT_EQ(fault::joinedThreads(), created);
}

TEST_F(ThreadedFault, FailedJoinsAreReportedAndTheLoopGoesOn) {
    for (int failingJoin : {0, 2}) {  // the first joined (last started) or the last joined
        StderrCapture capture;
        Counter pool;
        ASSERT_EQ(pool.Init(3), 0);
        fault::fail(fault::kThreadJoin, ESRCH, 0, failingJoin);
        // StopAll returns the result of its last join. A failure in join 0 is overwritten by the
        // two successes after it, giving 0; a failure in join 2 is the last result, giving ESRCH.
        EXPECT_EQ(pool.StopAll(), failingJoin == 2 ? ESRCH : 0);
        EXPECT_EQ(pool.threadCount(), 0);
        EXPECT_EQ(fault::joinedThreads().size(), 3u);
        EXPECT_THAT(diagLines(capture.text()), ElementsAre("StopAll: pthread_join returned 3"));
        // Empties the joined list as well; otherwise the second round would count six joins
        // instead of three.
        fault::reset();
    }
}

TEST_F(ThreadedFault, StopAllLockAndWakeFailures) {
    StderrCapture capture;
    Counter pool;
    ASSERT_EQ(pool.Init(2), 0);
    while (Counter::Live::count() < 2) {  // both workers took the mutex once and now sleep
        std::this_thread::yield();
    }
    // Workers asleep on the condition make no new pthread_mutex_lock call, so the next one to
    // match is StopAll's own. Armed earlier, the rule could have hit a starting worker.
    fault::fail(fault::kMutexLock, EDEADLK, pool.mutex());
    EXPECT_EQ(pool.StopAll(), EDEADLK);
    // A StopAll that fails joins nobody and keeps the count, so it can be called again.
    EXPECT_EQ(pool.threadCount(), 2);
    fault::fail(fault::kCondBroadcast, EINVAL, pool.cond());
    EXPECT_EQ(pool.StopAll(), EINVAL);
    EXPECT_EQ(pool.threadCount(), 2);
    // The workers may have seen the stop already, or still sleep; either way it ends.
    EXPECT_EQ(pool.StopAll(), 0);
    EXPECT_EQ(pool.threadCount(), 0);
    // Each layer adds its own line on the way up: one failed lock gives three lines and one failed
    // broadcast gives two.
    EXPECT_THAT(
        diagLines(capture.text()),
        ElementsAre("Lock: pthread_mutex_lock returned 35", "Lock: Lock returned 35",
                    "StopAll: Lock returned 35", "WakeAll: pthread_cond_broadcast returned 22",
                    "StopAll: WakeAll returned 22"));
}

TEST_F(ThreadedFault, WakeOneFailure) {
    StderrCapture capture;
    Counter pool;
    // Init(0) reports EINVAL but still sets up the mutex and condition, which gives a pool with no
    // workers to interfere.
    EXPECT_EQ(pool.Init(0), EINVAL);
    fault::fail(fault::kCondSignal, EINVAL, pool.cond());
    EXPECT_EQ(pool.WakeOne(), EINVAL);
    // The rule fails one call only, so the second signal goes through.
    EXPECT_EQ(pool.WakeOne(), 0);
    EXPECT_THAT(diagLines(capture.text()), ElementsAre("WakeOne: pthread_cond_signal returned 22"));
}

TEST_F(ThreadedFault, WorkerEndsWhenItsLockOrWaitFails) {
    struct Case {
        fault::Call failing;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {fault::kMutexLock,
         {"Lock: pthread_mutex_lock returned 22", "Lock: Lock returned 22",
          "RunThread: Lock returned 22"}},
        {fault::kCondWait, {"RunThread: pthread_cond_wait returned 22"}},
    };
    for (const Case& c : cases) {
        StderrCapture capture;
        Counter pool;
        // Armed before Init, because the worker may reach its first lock before Init returns.
        int rule = fault::fail(c.failing, EINVAL,
                               c.failing == fault::kMutexLock ? pool.mutex() : pool.cond());
        ASSERT_EQ(pool.Init(1), 0);
        // Without this wait StopAll could take the lock failure meant for the worker, or stop the
        // worker before it ever waits on the condition.
        while (fault::seen(rule) == 0) {  // the worker met its failure
            std::this_thread::yield();
        }
        EXPECT_EQ(pool.StopAll(), 0);  // joins the worker that ended by itself
        EXPECT_THAT(diagLines(capture.text()), ElementsAreArray(c.lines));
        fault::reset();
    }
}

TEST_F(ThreadedFault, SleepFailures) {
    Counter pool;
    ASSERT_EQ(pool.Init(0), EINVAL);
    long status = 0;
    // Sleep waits on the condition, so the caller must hold the mutex. The guard is declared after
    // the pool and is therefore destroyed first, which frees the mutex for the StopAll in
    // ~Counter.
    Lock guard(&pool, &status);
    ASSERT_EQ(status, 0);
    struct Case {
        fault::Call failing;
        int error;
        long long micros;
        std::vector<std::string> lines;
    };
    // A limit of -1 leads to the untimed wait and 1000 to the timed one. The last case fails while
    // the deadline is being worked out, before any wait.
    const Case cases[] = {
        {fault::kCondWait, EINVAL, -1, {"Sleep: pthread_cond_wait returned 22"}},
        {fault::kCondTimedwait, EINVAL, 1000, {"Sleep: pthread_cond_timedwait returned 22"}},
        {fault::kGettimeofday,
         EFAULT,
         1000,
         {"TimespecForMicrosIntoFuture: gettimeofday returned 14",
          "Sleep: TimespecForMicrosIntoFuture returned 14"}},
    };
    for (const Case& c : cases) {
        StderrCapture capture;
        fault::fail(c.failing, c.error, c.failing == fault::kGettimeofday ? 0 : pool.cond());
        bool woken = false;
        EXPECT_EQ(pool.Sleep(c.micros, &woken), c.error);
        // A failed Sleep must not look like a timeout, so `woken` has to change from false to
        // true.
        EXPECT_TRUE(woken);
        EXPECT_THAT(diagLines(capture.text()), ElementsAreArray(c.lines));
        fault::reset();
    }
}

TEST_F(ThreadedFault, DestructorReportsConditionFailure) {
    StderrCapture capture;
    {
        Counter pool;
        ASSERT_EQ(pool.Init(2), 0);
        // Takes effect in ~Threaded, after ~Counter has joined the workers. A destructor returns
        // no status, so the stderr line is what can be checked.
        fault::fail(fault::kCondDestroy, EBUSY, pool.cond());
    }
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre("~Threaded: pthread_cond_destroy returned 16"));
}

TEST_F(ThreadedFault, DetachFailuresAreReportedAndTheLoopGoesOn) {
    StderrCapture capture;
    Counter pool;
    ASSERT_EQ(pool.Init(3), 0);
    // Once detached, workers can no longer be joined, and the live count is how the test learns
    // that they have ended. It must therefore include all three first.
    while (Counter::Live::count() < 3) {
        std::this_thread::yield();
    }
    // With no skip the first of the three detaches fails; the watch below counts calls without
    // making them fail.
    fault::fail(fault::kThreadDetach, ESRCH);
    int detaches = fault::watch(fault::kThreadDetach);
    EXPECT_EQ(pool.DetachAll(), 0);  // the last detach succeeded
    EXPECT_EQ(fault::seen(detaches), 3);
    EXPECT_EQ(pool.threadCount(), 0);
    EXPECT_EQ(pool.StopAll(), 0);  // wakes the detached workers; none to join
    // The detached workers still use the pool's mutex and condition, so the pool must not be
    // destroyed before they are gone.
    while (Counter::Live::count() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Counter::Live::count(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THAT(diagLines(capture.text()), ElementsAre("DetachAll: pthread_detach returned 3"));
}

}  // namespace
