/*
 * Exercises queues, sources, deferred blocks, semaphores and the pool with real threads, pipes and
 * ports. Gates, condition variables and polls force the order between threads, so the results do
 * not hang on timing. Blocks capture the test's locals by reference, so a test waits for its
 * blocks to finish before it returns. Tests of the main queue turn the run loop by hand, since its
 * blocks run on no other thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"
#include "runloop/Mach.h"
#include "runloop/RunLoop.h"
#include "testsupport/DiagLines.h"
#include "testsupport/Gate.h"
#include "testsupport/PollUntil.h"
#include "testsupport/StderrCapture.h"

namespace {

using namespace std::chrono_literals;
using qmh::testsupport::Gate;
using qmh::testsupport::pollUntil;

// A guard against a hang, not a guess of how long the work takes: each wait ends as soon as
// what it waits for is seen.
constexpr auto kHang = 120s;

TEST(Dispatch, ConcurrentItemsThatWaitForTheLastAllFinish) {
    // With 8 cores this is 32 items, far more than a pool of one thread per core could hold
    // blocked at once.
    const int n = 4 * static_cast<int>(std::thread::hardware_concurrency());
    dispatch_queue_t q = dispatch_queue_create("test.concurrent", DISPATCH_QUEUE_CONCURRENT);
    std::mutex mutex;
    std::condition_variable cond;
    int started = 0;
    int finished = 0;
    for (int i = 0; i < n; ++i) {
        dispatch_async(q, [&] {
            std::unique_lock lock(mutex);
            ++started;
            cond.notify_all();
            // Every item blocks until the last one has started: only a pool that grows
            // while items wait lets them all run.
            cond.wait_for(lock, kHang, [&] { return started == n; });
            ++finished;
            cond.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, kHang, [&] { return finished == n; }));
    EXPECT_EQ(started, n);
    lock.unlock();
    // All n items were blocked at the same moment, each on a thread of its own. The peak is read
    // because the current count may have dropped by now.
    EXPECT_GE(qmh::dispatch::poolThreadPeak(), static_cast<std::size_t>(n));
    dispatch_release(q);
}

TEST(Dispatch, SerialQueueRunsItemsOneAtATimeInOrder) {
    dispatch_queue_t q = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
    EXPECT_STREQ(dispatch_queue_get_label(q), "test.serial");
    // Many times the serial batch of 64, so the order also has to hold across the requeues between
    // batches.
    constexpr int kItems = 2000;
    std::vector<int> order;  // touched only by the queue's items: TSan checks they never overlap
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    for (int i = 0; i < kItems; ++i) {
        dispatch_async(q, [&, i] {
            // fetch_add returns the count before the addition: anything but 0 means another item
            // is still inside.
            if (inside.fetch_add(1) != 0) {
                overlaps.fetch_add(1);
            }
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    // An empty item behind the 2000 others: once it has run they are all done, and order can be
    // read without a lock.
    dispatch_sync(q, [] {});
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(order[i], i);
    }
    dispatch_release(q);
}

TEST(Dispatch, SuspendedQueueHoldsItsItemsUntilResumed) {
    // The two kinds take different paths through push() and resume(), so both are tried.
    for (auto attr : {DISPATCH_QUEUE_SERIAL, DISPATCH_QUEUE_CONCURRENT}) {
        dispatch_queue_t q = dispatch_queue_create("test.suspend", attr);
        // Suspended before the first push, so no item can start early.
        dispatch_suspend(q);
        std::atomic<int> ran{0};
        dispatch_async(q, [&] { ran.fetch_add(1); });
        dispatch_async(q, [&] { ran.fetch_add(1); });
        // Resume only after a second queue proves the pool ran newer work meanwhile.
        dispatch_queue_t other = dispatch_queue_create("test.other", DISPATCH_QUEUE_SERIAL);
        dispatch_sync(other, [] {});
        EXPECT_EQ(ran.load(), 0);
        dispatch_resume(q);
        EXPECT_TRUE(pollUntil([&] { return ran.load() == 2; }));
        dispatch_release(other);
        dispatch_release(q);
    }
}

TEST(Dispatch, CancelHandlerRunsOnceAfterTheRunningEventHandler) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // Concurrent on purpose: a serial queue would keep the two handlers apart by itself and hide a
    // source that does not.
    dispatch_queue_t q = dispatch_queue_create("test.source", DISPATCH_QUEUE_CONCURRENT);
    dispatch_source_t s = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fds[0], 0, q);
    ASSERT_NE(s, nullptr);
    Gate entered, release, cancelled;
    std::atomic<int> events{0};
    std::atomic<int> cancels{0};
    std::atomic<bool> handlerReturned{false};
    std::atomic<bool> cancelSawReturn{false};
    dispatch_source_set_event_handler(s, [&] {
        events.fetch_add(1);
        entered.open();
        // Keeps the event handler running while the test cancels the source.
        release.wait();
        handlerReturned = true;
    });
    dispatch_source_set_cancel_handler(s, [&] {
        // Records whether the event handler was over when this one began.
        cancelSawReturn = handlerReturned.load();
        cancels.fetch_add(1);
        cancelled.open();
    });
    dispatch_resume(s);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    // Makes sure the cancel below meets a running handler and not an idle source.
    ASSERT_TRUE(entered.wait());
    dispatch_source_cancel(s);
    dispatch_source_cancel(s);  // a second cancel changes nothing
    EXPECT_EQ(dispatch_source_testcancel(s), 1);
    EXPECT_FALSE(cancelled.isOpen());  // the handler still runs
    release.open();
    ASSERT_TRUE(cancelled.wait());
    EXPECT_TRUE(cancelSawReturn.load());
    // The byte is still unread, so an armed source would fire again; a cancelled one must
    // not. A serial barrier behind the cancel handler shows the queue ran what it had.
    dispatch_sync(q, [] {});
    EXPECT_EQ(events.load(), 1);
    EXPECT_EQ(cancels.load(), 1);
    dispatch_release(s);
    dispatch_release(q);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Dispatch, CancelOfAnIdleSourceRunsTheCancelHandlerAtOnce) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // The write end of an empty pipe is ready at once, so the source fires on resume without any
    // other step.
    dispatch_source_t s = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_WRITE, fds[1]);
    ASSERT_NE(s, nullptr);
    std::atomic<int> writable{0};
    Gate cancelled;
    dispatch_source_set_event_handler(s, [&] {
        if (writable.fetch_add(1) == 0) {
            // Works from inside because runEvent() lets the source's mutex go around the handler.
            // The source still counts as pending, so the cancel handler runs only once this
            // handler has returned.
            dispatch_source_cancel(s);  // from inside its own handler
        }
    });
    dispatch_source_set_cancel_handler(s, [&] { cancelled.open(); });
    dispatch_resume(s);
    ASSERT_TRUE(cancelled.wait());
    // The pipe is still writable, so a source armed again would have raised the count.
    EXPECT_EQ(writable.load(), 1);
    dispatch_release(s);
    ::close(fds[0]);
    ::close(fds[1]);
}

// A pipe with one byte in it, watched by an inline read source whose handler runs once.
struct ReadyPipe {
    // On failure source stays null, which the tests check before they use the pipe.
    ReadyPipe() {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            source = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_READ, fds[0]);
        }
    }
    ~ReadyPipe() {
        if (source != nullptr) {
            // The lane's table holds a reference of its own that only a cancel drops; release
            // alone would leave the source registered.
            dispatch_source_cancel(source);
            dispatch_release(source);
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // Call it once per pipe: it resumes the source, which starts out suspended with a count of
    // one.
    void fireOnce(std::function<void()> handler) {
        // Keeps this, so the object must stay at its address for as long as the source can fire.
        dispatch_source_set_event_handler(source, [this, handler] {
            char byte;
            // Taking the byte empties the pipe, so the source stays quiet after it is armed again.
            if (::read(fds[0], &byte, 1) == 1) {
                handler();
            }
        });
        dispatch_resume(source);
        (void)!::write(fds[1], "x", 1);
    }
    int fds[2] = {-1, -1};
    dispatch_source_t source = nullptr;
};

TEST(DispatchRunAfterCurrent, RunsOnTheWatchingThreadOnceTheHandlerReturned) {
    dispatch_queue_t q = dispatch_queue_create("after", nullptr);
    ReadyPipe pipe;
    ASSERT_NE(pipe.source, nullptr);
    std::atomic<bool> returned{false};
    // Plain variables: the test reads them only after ran has opened, behind the last write.
    std::thread::id handlerThread, blockThread;
    bool sawReturn = false;
    Gate ran;
    pipe.fireOnce([&] {
        handlerThread = std::this_thread::get_id();
        qmh::dispatch::runAfterCurrent(q, [&] {
            blockThread = std::this_thread::get_id();
            sawReturn = returned.load();
            ran.open();
        });
        // Set after the call above, so a block run inside runAfterCurrent() would have seen false.
        returned = true;
    });
    ASSERT_TRUE(ran.wait());
    // The queue is idle, so the block runs in place; had it been pushed, a pool thread would have
    // run it.
    EXPECT_EQ(blockThread, handlerThread);
    EXPECT_TRUE(sawReturn);
    dispatch_release(q);
}

TEST(DispatchRunAfterCurrent, WaitsItsTurnOnABusySerialQueue) {
    dispatch_queue_t q = dispatch_queue_create("busy", nullptr);
    Gate busy, release, done;
    std::vector<int> order;  // written by items of q only
    // Occupies the queue, so the deferred block cannot run in place and has to be pushed.
    dispatch_async(q, [&] {
        busy.open();
        release.wait();
        order.push_back(1);
    });
    // Without this wait the pipe could fire while the queue is still idle.
    ASSERT_TRUE(busy.wait());
    ReadyPipe pipe;
    ASSERT_NE(pipe.source, nullptr);
    Gate deferred;
    pipe.fireOnce([&] {
        qmh::dispatch::runAfterCurrent(q, [&] {
            order.push_back(2);
            done.open();
        });
        deferred.open();
    });
    ASSERT_TRUE(deferred.wait());
    // Holds whether or not the block has been pushed yet, as item 1 blocks the queue until release
    // opens.
    EXPECT_FALSE(done.isOpen());
    release.open();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    dispatch_release(q);
}

TEST(DispatchRunAfterCurrent, WorkThatBlocksLeavesOtherSourcesWatched) {
    // More blocked handlers than the watchers there are at first, several on each lane: each
    // unblocks only when the next source has fired.
    constexpr int kPipes = 24;
    // On a serial queue the first block would wait for ever in front of the others; here they can
    // all block together.
    dispatch_queue_t q = dispatch_queue_create("blocking", DISPATCH_QUEUE_CONCURRENT);
    // Held by pointer because each source's handler keeps the address of its ReadyPipe.
    std::vector<std::unique_ptr<ReadyPipe>> pipes;
    std::vector<std::unique_ptr<Gate>> fired;
    for (int i = 0; i < kPipes; ++i) {
        pipes.push_back(std::make_unique<ReadyPipe>());
        fired.push_back(std::make_unique<Gate>());
        ASSERT_NE(pipes.back()->source, nullptr);
    }
    std::atomic<int> finished{0};
    for (int i = 0; i < kPipes; ++i) {
        pipes[i]->fireOnce([&, i] {
            // Opened in the handler and not in the deferred block, so it shows that source i was
            // still being watched.
            fired[i]->open();
            qmh::dispatch::runAfterCurrent(q, [&, i] {
                // Block 0 waits for source 1, block 1 for source 2 and so on; block 23 waits for
                // nothing.
                if (i + 1 < kPipes) {
                    fired[i + 1]->wait();
                }
                ++finished;
            });
        });
    }
    EXPECT_TRUE(pollUntil([&] { return finished.load() == kPipes; }));
    EXPECT_GT(qmh::dispatch::watcherThreadCount(), 0u);
    // The threads added for blocked work, and the lanes' own, go once no source is left.
    pipes.clear();
    // A watcher leaves only when its wait times out after 2000 ms without an event, so this takes
    // seconds.
    EXPECT_TRUE(pollUntil([] { return qmh::dispatch::watcherThreadCount() == 0; }));
    dispatch_release(q);
}

TEST(Dispatch, MachReceiveSourceOnTheMainQueueDeliversPortMessages) {
    mach_port_t port = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
    dispatch_source_t s =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_MACH_RECV, port, 0, dispatch_get_main_queue());
    ASSERT_NE(s, nullptr);
    std::vector<mach_msg_id_t> ids;  // main thread only
    dispatch_source_set_event_handler(s, [&] {
        EXPECT_EQ(::gettid(), ::getpid());
        struct {
            mach_msg_header_t header;
            char body[64];
        } msg{};
        // Takes one message per event; the source fires again while more are queued. The zero
        // timeout keeps an empty port from blocking the main thread.
        if (mach_msg(&msg.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof msg, port, 0,
                     MACH_PORT_NULL) == MACH_MSG_SUCCESS) {
            ids.push_back(msg.header.msgh_id);
        }
    });
    dispatch_resume(s);
    std::thread sender([port] {
        for (int id = 1; id <= 3; ++id) {
            mach_msg_header_t h{};
            h.msgh_remote_port = port;
            h.msgh_id = id;
            // A failed ASSERT ends only this thread's function; the test then fails at the
            // comparison of ids.
            ASSERT_EQ(mach_msg(&h, MACH_SEND_MSG, sizeof h, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL),
                      MACH_MSG_SUCCESS);
        }
    });
    sender.join();
    const auto end = std::chrono::steady_clock::now() + kHang;
    // Handlers run only while the loop turns, and the short turns let the deadline be checked.
    while (ids.size() < 3 && std::chrono::steady_clock::now() < end) {
        qmh::runloop::RunLoop::current().runOnce(100ms);
    }
    EXPECT_EQ(ids, (std::vector<mach_msg_id_t>{1, 2, 3}));
    bool cancelled = false;
    // The cancel handler also goes through the main queue, so the loop has to turn again, and a
    // plain bool is enough.
    dispatch_source_set_cancel_handler(s, [&] { cancelled = true; });
    dispatch_source_cancel(s);
    while (!cancelled && std::chrono::steady_clock::now() < end) {
        qmh::runloop::RunLoop::current().runOnce(100ms);
    }
    EXPECT_TRUE(cancelled);
    dispatch_release(s);
    mach_port_deallocate(mach_task_self(), port);
}

TEST(Dispatch, MainQueueRunsOnTheMainThreadInOrder) {
    dispatch_queue_t main = dispatch_get_main_queue();
    std::vector<int> seen;  // main thread only
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            dispatch_async(main, [&seen, i] {
                EXPECT_EQ(::gettid(), ::getpid());
                seen.push_back(i);
            });
        }
    });
    // One thread pushed all 100 blocks in order, and none has run yet, because the main thread was
    // waiting here.
    other.join();
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (seen.size() < 100 && std::chrono::steady_clock::now() < end) {
        qmh::runloop::RunLoop::current().runOnce(100ms);
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

TEST(Dispatch, SemaphoreSignalsAndTimesOut) {
    dispatch_semaphore_t sem = dispatch_semaphore_create(0);
    EXPECT_NE(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_NE(dispatch_semaphore_wait(sem, dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC)),
              0);
    // before is taken ahead of the deadline's own clock reading, so a full wait cannot measure
    // less than 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
    dispatch_async(dispatch_get_global_queue(0, 0), [sem] { dispatch_semaphore_signal(sem); });
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_FOREVER), 0);
    EXPECT_EQ(dispatch_semaphore_signal(sem), 0);  // nobody waits: the count keeps it
    EXPECT_EQ(dispatch_semaphore_wait(sem, DISPATCH_TIME_NOW), 0);
    dispatch_release(sem);
}

// Runs last in this program: it changes the pool's idle time.
TEST(DispatchPool, StopsGrowingAtItsCapWithOneLineAndRetiresIdleThreads) {
    qmh::dispatch::setPoolIdleTimeout(50 * NSEC_PER_MSEC);
    // Threads left by earlier tests go first, so the count starts from zero.
    ASSERT_TRUE(pollUntil([] { return qmh::dispatch::poolThreadCount() == 0; }));
    dispatch_queue_t q = dispatch_queue_create("test.cap", DISPATCH_QUEUE_CONCURRENT);
    // Eight more than the cap: with 1024 threads, 1032 items, of which eight have to wait for a
    // free thread.
    const int n = static_cast<int>(qmh::dispatch::kMaxPoolThreads) + 8;
    Gate release;
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    std::string text;
    {
        qmh::testsupport::StderrCapture capture;
        for (int i = 0; i < n; ++i) {
            dispatch_async(q, [&] {
                started.fetch_add(1);
                // Holds each thread, so the pool must grow for the next item until it reaches the
                // cap.
                release.wait();
                done.fetch_add(1);
            });
        }
        EXPECT_TRUE(pollUntil(
            [&] { return started.load() == static_cast<int>(qmh::dispatch::kMaxPoolThreads); }));
        EXPECT_EQ(qmh::dispatch::poolThreadCount(), qmh::dispatch::kMaxPoolThreads);
        text = capture.text();
    }
    const auto lines = qmh::testsupport::diagLines(text);
    // Several items arrive with the pool full, yet only the first may print.
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_NE(lines[0].find("dispatch pool reached 1024 threads"), std::string::npos);
    release.open();
    // The eight items left over run as well once threads come free.
    EXPECT_TRUE(pollUntil([&] { return done.load() == n; }));
    EXPECT_TRUE(pollUntil([] { return qmh::dispatch::poolThreadCount() == 0; }));
    dispatch_release(q);
}

}  // namespace
