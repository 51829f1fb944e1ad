/*
 * Exercises Threaded's normal behaviour and its refusals: draining a queue, stopping during a
 * pass, missing or repeated Init, Sleep and detaching. Tests bring a pool to a known state, mostly
 * by polling a counter, then check return codes, worker counts and stderr text. WorkQueue keeps
 * its results under the pool's mutex, and its hold flag can freeze a pass halfway. The pool
 * classes call StopAll in their own destructors, so that joined workers do not call into a partly
 * destroyed object.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "ItemPool.h"
#include "LiveThreads.h"
#include "core/Threaded.h"
#include "testsupport/DiagLines.h"
#include "testsupport/StderrCapture.h"

namespace {

using QMH::Core::Lock;
using QMH::Core::Threaded;
using QMH::Core::Unlock;
using qmh::testsupport::diagLines;
using qmh::testsupport::StderrCapture;
using ::testing::Each;
using ::testing::ElementsAre;

constexpr const char* kNotInitialised = "Cond not initialised.  Missing Threaded::Init() call?";

// A queue of items; each pass takes one, releases the mutex while it "works" and records
// which item it ran on which thread.
class WorkQueue : public ItemPool {
public:
    ~WorkQueue() override { StopAll(); }

    // ASSERT_EQ returns from this function only; the calling test goes on after a failed push.
    void push(int item) { ASSERT_EQ(ItemPool::push(item), 0); }
    void waitUntilDone(size_t count) {
        // done() takes and releases the mutex on each call, so workers can record results between
        // looks.
        while (done() < count) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    size_t done() {
        long status = 0;
        QMH::Core::Lock guard(this, &status);
        return done_.size();
    }
    std::vector<int> doneItems() {
        long status = 0;
        QMH::Core::Lock guard(this, &status);
        return done_;
    }
    size_t distinctThreads() {
        long status = 0;
        QMH::Core::Lock guard(this, &status);
        return std::set<pthread_t>(threadsSeen_.begin(), threadsSeen_.end()).size();
    }
    int threadCount() const { return mThreadCount; }
    bool stopping() const { return mStopping; }
    pthread_t threadId(int i) const { return mThreads[i]; }

    // Atomic because tests and workers use both of these without holding the mutex.
    std::atomic<int> mPassesRunning{0};
    std::atomic<bool> mHoldPasses{false};

protected:
    // Entered with the mutex held. The inner scope gives it up and takes it back at its closing
    // brace, so the two push_back calls below are protected; moved inside that scope they would
    // race with other workers and with done().
    void runItem(int item) override {
        {
            long status = 0;
            QMH::Core::Unlock release(this, &status);
            mPassesRunning.fetch_add(1);
            while (mHoldPasses.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            mPassesRunning.fetch_sub(1);
        }
        done_.push_back(item);
        threadsSeen_.push_back(pthread_self());
    }

private:
    std::vector<int> done_;
    std::vector<pthread_t> threadsSeen_;
};

class PoolDrain : public ::testing::TestWithParam<int> {};

TEST_P(PoolDrain, EveryItemRunsOnceAndStopAllJoinsEveryWorker) {
    const int threads = GetParam();
    constexpr int kItems = 2000;
    StderrCapture capture;
    WorkQueue pool;
    ASSERT_EQ(pool.Init(threads), 0);
    EXPECT_EQ(pool.threadCount(), threads);
    for (int i = 0; i < kItems; ++i) {
        pool.push(i);
    }
    pool.waitUntilDone(kItems);
    std::vector<int> done = pool.doneItems();
    ASSERT_EQ(done.size(), size_t(kItems));
    // 2000 results with 2000 different values means that no item was lost or run twice.
    std::set<int> distinct(done.begin(), done.end());
    EXPECT_EQ(distinct.size(), size_t(kItems));
    // Only an upper bound holds, since a few quick workers may empty the queue before the others
    // get an item.
    EXPECT_LE(pool.distinctThreads(), size_t(threads));
    EXPECT_EQ(pool.StopAll(), 0);
    EXPECT_EQ(pool.threadCount(), 0);
    EXPECT_TRUE(pool.stopping());
    // A second StopAll finds nobody to wake or join.
    EXPECT_EQ(pool.StopAll(), 0);
    EXPECT_EQ(capture.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Threads, PoolDrain, ::testing::Values(1, 2, 4, 8));

TEST(Pool, StopWaitsForThePassInProgress) {
    WorkQueue pool;
    ASSERT_EQ(pool.Init(2), 0);
    // Set before the push, or the worker could finish the item before it is held.
    pool.mHoldPasses = true;
    pool.push(7);
    // Stopping before a worker has taken the item could leave it unrun, and the final check
    // expects it to be done.
    while (pool.mPassesRunning.load() == 0) {
        std::this_thread::yield();
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(pool.StopAll(), 0);
        stopped = true;
    });
    // Gives StopAll time to return too early. On a slow machine this can only miss such an error,
    // not report a false one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(stopped.load());
    // The pass has to end before the stopper can be joined, because StopAll is waiting for it.
    pool.mHoldPasses = false;
    stopper.join();
    EXPECT_THAT(pool.doneItems(), ElementsAre(7));
}

// Work handed out after the stop request is not run.
class StopsWhileHandingOut : public Threaded {
public:
    ~StopsWhileHandingOut() override { StopAll(); }
    std::atomic<int> mPasses{0};
    std::atomic<int> mAsked{0};

protected:
    // Sets the stop flag itself and still returns work, so the stop always falls between finding
    // work and running it, with no need for lucky timing.
    void* WorkToDo() override {
        mAsked.fetch_add(1);
        mStopping = true;
        return this;
    }
    void RunThreadPass(void*) override { mPasses.fetch_add(1); }
};

TEST(Pool, WorkFoundAfterTheStopRequestIsNotRun) {
    StopsWhileHandingOut pool;
    ASSERT_EQ(pool.Init(3), 0);
    while (pool.mAsked.load() == 0) {  // a worker got work before anyone asked it to stop
        std::this_thread::yield();
    }
    EXPECT_EQ(pool.StopAll(), 0);
    EXPECT_EQ(pool.mPasses.load(), 0);
    // A worker asks at most once, because it sees the stop after its first answer. Workers that
    // start late may not ask at all, so the count can be below 3.
    EXPECT_LE(pool.mAsked.load(), 3);
}

TEST(Pool, InitWithoutThreads) {
    StderrCapture capture;
    {
        WorkQueue pool;
        // The status is EINVAL, yet the mutex and condition are set up, which is why the four
        // calls below return 0.
        EXPECT_EQ(pool.Init(0), EINVAL);
        EXPECT_EQ(pool.threadCount(), 0);
        EXPECT_EQ(pool.WakeOne(), 0);
        EXPECT_EQ(pool.WakeAll(), 0);
        EXPECT_EQ(pool.StopAll(), 0);
        EXPECT_EQ(pool.DetachAll(), 0);
    }
    {
        WorkQueue pool;
        // A negative count is refused in the same way. The condition must exist here too, or the
        // destructor's StopAll would write a line and the capture would not be empty.
        EXPECT_EQ(pool.Init(-3), EINVAL);
        EXPECT_EQ(pool.threadCount(), 0);
    }
    EXPECT_EQ(capture.text(), "");
}

TEST(Pool, InitTwiceIsRefused) {
    StderrCapture capture;
    WorkQueue pool;
    ASSERT_EQ(pool.Init(2), 0);
    // The second Init stops at the mutex that already exists, before it reaches the threads, so
    // the first two workers stay and can still run the item pushed below.
    EXPECT_EQ(pool.Init(2), EINVAL);
    EXPECT_EQ(pool.threadCount(), 2);
    pool.push(1);
    pool.waitUntilDone(1);
    EXPECT_EQ(pool.done(), 1u);
    EXPECT_EQ(pool.StopAll(), 0);
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre("Init: Mutex already initialised", "Init: Lockable::Init returned 22"));
}

TEST(Pool, EveryOperationNeedsInit) {
    StderrCapture capture;
    {
        WorkQueue pool;
        bool woken = true;
        EXPECT_EQ(pool.WakeOne(), EINVAL);
        EXPECT_EQ(pool.WakeAll(), EINVAL);
        EXPECT_EQ(pool.Sleep(10, &woken), EINVAL);
        EXPECT_EQ(pool.StopAll(), EINVAL);
        EXPECT_EQ(pool.DetachAll(), EINVAL);
        // Runs the worker loop on the test's own thread; it returns at once because there is no
        // condition to wait on.
        pool.RunThread();
        EXPECT_EQ(Threaded::StaticRunThread(&pool), nullptr);
        EXPECT_EQ(Threaded::StaticRunThread(nullptr), nullptr);
        EXPECT_TRUE(woken);
    }
    // The destructors of WorkQueue and Threaded add one StopAll line (the subclass's own).
    std::vector<std::string> lines = diagLines(capture.text());
    // Five direct calls, two RunThread lines and the destructor's StopAll make eight.
    // StaticRunThread(nullptr) returns without writing a line.
    ASSERT_EQ(lines.size(), 8u);
    const char* functions[] = {"WakeOne",   "WakeAll",   "Sleep",     "StopAll",
                               "DetachAll", "RunThread", "RunThread", "StopAll"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], std::string(functions[i]) + ": " + kNotInitialised);
    }
}

TEST(Pool, SleepTimesOutOrIsWoken) {
    WorkQueue pool;
    ASSERT_EQ(pool.Init(0), EINVAL);  // mutex and condition, no workers
    long status = 0;
    // Sleep must be called with the mutex held. The guard is destroyed before the pool, so the
    // StopAll in the destructor can lock it.
    Lock guard(&pool, &status);
    ASSERT_EQ(status, 0);

    bool woken = true;
    auto start = std::chrono::steady_clock::now();
    // A limit of 0 counts as a timeout, so `woken` has to change from true to false.
    EXPECT_EQ(pool.Sleep(0, &woken), 0);
    EXPECT_FALSE(woken);
    // The limit is in microseconds: a tenth of a second, where milliseconds would be 100 s. The
    // margin is that factor of 1000, not a guess of how soon this thread runs again.
    EXPECT_EQ(pool.Sleep(100000, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));

    // The waker can take the mutex only while this thread waits, so every wake-up counts.
    for (long long limit : {-1LL, 10LL * 1000000}) {
        std::atomic<bool> done{false};
        std::thread waker([&] {
            // Repeats until told to stop, because a wake-up sent while nobody is waiting is lost.
            while (!done.load()) {
                long s = 0;
                Lock g(&pool, &s);
                pool.WakeAll();
            }
        });
        // Reset for each limit, so that a true left by the previous round cannot pass the check.
        woken = false;
        EXPECT_EQ(pool.Sleep(limit, &woken), 0);
        EXPECT_TRUE(woken);
        done = true;
        {
            // The waker may be blocked on the mutex that this thread holds, so joining it without
            // releasing the mutex would deadlock.
            long s = 0;
            Unlock release(&pool, &s);
            waker.join();
        }
    }
}

// Detached workers leave the pool's count; a thread-local marks when each has ended.
class CountsLiveWorkers : public Threaded {
public:
    ~CountsLiveWorkers() override { StopAll(); }
    using Live = LiveThreads<CountsLiveWorkers>;
    int threadCount() const { return mThreadCount; }

protected:
    // Being asked once is enough to mark the worker as live. With no work to do it goes to sleep,
    // so it stays alive until StopAll wakes it.
    void* WorkToDo() override {
        Live::markThisThread();
        return nullptr;
    }
};

TEST(Pool, DetachAllLeavesWorkersRunningOutsideTheCount) {
    CountsLiveWorkers pool;
    ASSERT_EQ(pool.Init(3), 0);
    // Workers that have not yet asked for work are not counted, and the check for 3 after
    // DetachAll would fail.
    while (CountsLiveWorkers::Live::count() < 3) {
        std::this_thread::yield();
    }
    EXPECT_EQ(pool.DetachAll(), 0);
    EXPECT_EQ(pool.threadCount(), 0);
    EXPECT_EQ(CountsLiveWorkers::Live::count(), 3);
    EXPECT_EQ(pool.StopAll(), 0);  // wakes them; nothing to join
    // Nothing joins detached workers, so the pool has to be kept until they have stopped using it.
    while (CountsLiveWorkers::Live::count() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(CountsLiveWorkers::Live::count(), 0);
    // The count can reach zero while the threads are still finishing, so they get a short time to
    // exit.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace
