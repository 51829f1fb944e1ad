/*
 * Runs the calling thread's loop by single turns or until stopped, and checks which descriptor,
 * timer and port callbacks it makes. Tests on one thread share the loop that RunLoop::current()
 * returns, so a source must be gone before the locals its callback captures go out of scope. Most
 * descriptor tests make a pipe readable, run a turn and count calls. The removal tests with
 * threads run the loop on a second thread, which hands it out through a promise, and add or remove
 * sources from outside.
 */
#include "runloop/RunLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "runloop/Port.h"

namespace qmh::runloop {
namespace {

using namespace std::chrono_literals;

// A descriptor that can be made ready at will: one put() makes it readable and one take() undoes
// that. Being non-blocking, take() on an empty pipe returns at once instead of hanging the loop.
struct Pipe {
    int fds[2]{-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void put() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
    void take() {
        char c;
        [[maybe_unused]] auto r = ::read(fds[0], &c, 1);
    }
    int readEnd() const { return fds[0]; }
};

TEST(RunLoop, FdSourceDeliversReadiness) {
    RunLoop& loop = RunLoop::current();
    Pipe p;
    int calls = 0;
    std::uint32_t seen = 0;
    // The callback drains the pipe, since a byte left behind would keep the descriptor readable
    // for the next turn.
    SourceId id = loop.addFdSource(p.readEnd(), EPOLLIN, [&](std::uint32_t ev) {
        ++calls;
        seen = ev;
        p.take();
    });
    ASSERT_TRUE(id);
    EXPECT_EQ(loop.runOnce(0ns), RunResult::kTimedOut);
    p.put();
    EXPECT_EQ(loop.runOnce(1s), RunResult::kHandledSource);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(seen & EPOLLIN);
    EXPECT_TRUE(loop.remove(id));
    EXPECT_FALSE(loop.remove(id));
    // This byte stays unread, so the count can only hold at 1 if the loop has really stopped
    // watching the descriptor.
    p.put();
    EXPECT_EQ(loop.runOnce(10ms), RunResult::kTimedOut);
    EXPECT_EQ(calls, 1);
}

TEST(RunLoop, OneShotTimerFiresOnceAndLeaves) {
    RunLoop& loop = RunLoop::current();
    int fired = 0;
    // An interval of zero makes the timer one-shot: the loop drops it after firing, and no
    // remove() is needed.
    SourceId id = loop.addTimer(1ms, 0ns, [&] { ++fired; });
    while (fired == 0) {
        loop.runOnce(100ms);
    }
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(loop.contains(id));
    EXPECT_EQ(loop.runOnce(5ms), RunResult::kTimedOut);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoop, RepeatingTimerAndStop) {
    RunLoop& loop = RunLoop::current();
    int fired = 0;
    // The third firing stops the loop from inside its own callback, and the exact count of 3 shows
    // that no further firing slips in before run() returns. The timer itself survives stop(),
    // hence the remove() afterwards.
    SourceId id = loop.addTimer(1ms, 1ms, [&] {
        if (++fired == 3) {
            loop.stop();
        }
    });
    loop.run();
    EXPECT_EQ(fired, 3);
    loop.remove(id);
}

TEST(RunLoop, StopFromAnotherThreadEndsRun) {
    RunLoop& loop = RunLoop::current();
    std::thread t([&] {
        // Gives run() time to start, so that stop() normally has to wake a loop that is already
        // waiting.
        std::this_thread::sleep_for(10ms);
        loop.stop();
    });
    loop.run();  // returns only through stop()
    t.join();
}

// Which sources a loop delivers with and without a ModalScope.
TEST(RunLoop, ModalScopeDeliversOnlyModalSources) {
    struct Case {
        unsigned mode;
        bool inModal;
        bool inDefault;
    };
    // With one byte written, a default source gets 0 calls inside the scope and 1 after it. A
    // modal or common source gets its 1 call inside, drains the pipe and gets no more, so all
    // three rows end at 1.
    const Case cases[] = {
        {kModeDefault, false, true},
        {kModeModal, true, false},
        {kModeCommon, true, true},
    };
    RunLoop& loop = RunLoop::current();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Pipe p;
        int calls = 0;
        SourceId id = loop.addFdSource(
            p.readEnd(), EPOLLIN,
            [&](std::uint32_t) {
                ++calls;
                p.take();
            },
            c.mode);
        p.put();
        {
            ModalScope modal(loop);
            EXPECT_EQ(loop.currentMode(), kModeModal);
            loop.runOnce(20ms);
            EXPECT_EQ(calls, c.inModal ? 1 : 0);
            {
                // The inner scope must give back the mode it found, which is modal; going back to
                // default would release held sources too early.
                ModalScope nested(loop);  // scopes nest
            }
            EXPECT_EQ(loop.currentMode(), kModeModal);
            loop.runOnce(5ms);
            EXPECT_EQ(calls, c.inModal ? 1 : 0);
        }
        EXPECT_EQ(loop.currentMode(), kModeDefault);
        loop.runOnce(20ms);
        // A held default source fires once the scope is gone.
        EXPECT_EQ(calls, (c.inModal || c.inDefault) ? 1 : 0);
        loop.remove(id);
    }
}

TEST(RunLoop, HeldSourceDoesNotSpinTheLoop) {
    RunLoop& loop = RunLoop::current();
    Pipe p;
    SourceId id = loop.addFdSource(p.readEnd(), EPOLLIN, [&](std::uint32_t) { p.take(); });
    // A hang-up is added to the unread byte because epoll reports EPOLLHUP even when no events are
    // requested, so clearing the event mask alone would not silence a held descriptor.
    p.put();
    ::close(p.fds[1]);  // hung up as well as readable
    // Keeps the destructor from closing the same number twice, when it might already belong to
    // another descriptor.
    p.fds[1] = -1;
    ModalScope modal(loop);
    // The ready default-mode descriptor must not wake a modal wait.
    EXPECT_EQ(loop.runOnce(20ms), RunResult::kTimedOut);
    pollfd pf{loop.epollFd(), POLLIN, 0};
    // The loop's epoll descriptor must be quiet too, or an outer event loop polling it would spin
    // on work that cannot be delivered yet.
    EXPECT_EQ(::poll(&pf, 1, 0), 0);
    loop.remove(id);
}

TEST(RunLoop, EpollDescriptorSignalsPendingWork) {
    RunLoop& loop = RunLoop::current();
    Pipe p;
    int calls = 0;
    SourceId id = loop.addFdSource(p.readEnd(), EPOLLIN, [&](std::uint32_t) {
        ++calls;
        p.take();
    });
    loop.runOnce(0ns);  // whatever earlier tests left pending
    pollfd pf{loop.epollFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&pf, 1, 0), 0);
    p.put();
    // Polling only reports the readiness and consumes nothing, so the zero-timeout turn below
    // still finds the source to deliver.
    ASSERT_EQ(::poll(&pf, 1, 1000), 1);  // what a Qt socket notifier would see
    EXPECT_EQ(loop.runOnce(0ns), RunResult::kHandledSource);
    EXPECT_EQ(calls, 1);
    loop.remove(id);
}

TEST(RunLoop, RemovingItselfFromItsCallbackDoesNotWait) {
    RunLoop& loop = RunLoop::current();
    Pipe p;
    int calls = 0;
    // Declared ahead of the call so that the callback can capture it; it is assigned before the
    // loop runs and the callback reads it.
    SourceId id;
    id = loop.addFdSource(p.readEnd(), EPOLLIN, [&](std::uint32_t) {
        ++calls;
        // Here the remover is the running callback itself, so waiting for that callback to finish
        // would deadlock.
        EXPECT_TRUE(loop.remove(id));
    });
    p.put();
    loop.runOnce(1s);
    // The byte was not taken and the pipe is still readable, so a source that was still registered
    // would be called a second time here.
    loop.runOnce(5ms);
    EXPECT_EQ(calls, 1);
}

TEST(RunLoop, NestedRunFromACallback) {
    RunLoop& loop = RunLoop::current();
    Pipe outer, inner;
    int innerCalls = 0;
    SourceId b = loop.addFdSource(inner.readEnd(), EPOLLIN, [&](std::uint32_t) {
        ++innerCalls;
        inner.take();
    });
    SourceId a = loop.addFdSource(outer.readEnd(), EPOLLIN, [&](std::uint32_t) {
        // Drained before the nested turn, which should find only the inner pipe ready. The inner
        // source is then served from within this callback, and the turn outside must not deliver
        // it again.
        outer.take();
        inner.put();
        loop.runOnce(1s);  // as a modal alert's own loop would
    });
    outer.put();
    loop.runOnce(1s);
    EXPECT_EQ(innerCalls, 1);
    loop.remove(a);
    loop.remove(b);
}

TEST(RunLoopThreads, SourceAddedFromAnotherThreadWakesTheLoop) {
    RunLoop& loop = RunLoop::current();
    Pipe p;
    // Written in advance, so the source is ready the moment the other thread adds it.
    p.put();
    std::atomic<int> calls{0};
    SourceId id;
    std::thread t([&] {
        std::this_thread::sleep_for(10ms);
        id = loop.addFdSource(p.readEnd(), EPOLLIN, [&](std::uint32_t) {
            ++calls;
            p.take();
        });
    });
    while (calls == 0) {
        loop.runOnce(1s);
    }
    // The other thread writes the id, so it may be read only after the join.
    t.join();
    EXPECT_EQ(calls, 1);
    loop.remove(id);
}

// Removal from another thread waits for the running callback, and none starts afterwards.
TEST(RunLoopThreads, RemovalWaitsForRunningCallback) {
    auto loopPromise = std::promise<std::shared_ptr<RunLoop>>();
    Pipe p;
    p.put();  // stays readable: the callback never drains it
    std::atomic<bool> inCallback{false}, release{false}, removed{false};
    std::atomic<int> callsAfterRemoval{0};
    std::atomic<bool> quit{false};
    SourceId id;
    std::promise<SourceId> idPromise;
    std::thread loopThread([&] {
        auto loop = RunLoop::currentShared();
        idPromise.set_value(loop->addFdSource(p.readEnd(), EPOLLIN, [&](std::uint32_t) {
            // The flag is set once remove() has returned, so a call that sees it started too late.
            if (removed) {
                ++callsAfterRemoval;
            }
            inCallback = true;
            // Holds the callback open until the test lets go, which makes the overlap with the
            // removal certain instead of a matter of timing.
            while (!release) {
                std::this_thread::yield();
            }
        }));
        loopPromise.set_value(loop);
        while (!quit) {
            loop->runOnce(5ms);
        }
    });
    auto loop = loopPromise.get_future().get();
    id = idPromise.get_future().get();
    // The removal may start only when the callback is known to be running; earlier, remove() could
    // return without having anything to wait for.
    while (!inCallback) {
        std::this_thread::yield();
    }
    auto removal = std::async(std::launch::async, [&] {
        loop->remove(id);
        removed = true;
    });
    EXPECT_EQ(removal.wait_for(30ms), std::future_status::timeout);  // blocked by the callback
    release = true;
    removal.get();
    // The pipe is still readable and the loop turns every 5 ms or sooner, so a source left behind
    // would have time to show itself.
    std::this_thread::sleep_for(20ms);
    quit = true;
    loopThread.join();
    EXPECT_EQ(callsAfterRemoval, 0);
}

// Many rounds of removal racing a busy source: never a call after remove() returned.
TEST(RunLoopThreads, RemovedSourceIsNeverCalledAgain) {
    std::atomic<bool> quit{false};
    std::promise<std::shared_ptr<RunLoop>> loopPromise;
    std::thread loopThread([&] {
        auto loop = RunLoop::currentShared();
        loopPromise.set_value(loop);
        while (!quit) {
            loop->runOnce(1ms);
        }
    });
    auto loop = loopPromise.get_future().get();
    Pipe p;
    // Nothing reads this byte, so the source is ready on every turn and keeps calling while it is
    // registered.
    p.put();
    for (int round = 0; round < 200; ++round) {
        // The callback refers to these locals of a single round, which is only possible because
        // remove() guarantees that no call outlives it.
        std::atomic<bool> removed{false};
        std::atomic<int> late{0};
        std::atomic<int> calls{0};
        SourceId id = loop->addFdSource(p.readEnd(), EPOLLIN, [&](std::uint32_t) {
            if (removed) {
                ++late;
            }
            ++calls;
        });
        // Even rounds wait for a first call and so remove a source in full use; odd rounds remove
        // at once, perhaps before any call.
        while (calls == 0 && round % 2 == 0) {
            std::this_thread::yield();
        }
        loop->remove(id);
        removed = true;
        // Comparing totals also catches a call that began before the flag was set but counted
        // itself after remove() returned, which the late counter would miss.
        int atRemoval = calls;
        std::this_thread::sleep_for(50us);
        ASSERT_EQ(late, 0) << "round " << round;
        ASSERT_EQ(calls, atRemoval) << "round " << round;
    }
    quit = true;
    loopThread.join();
}

TEST(RunLoop, PortSourceHandsOverEachMessage) {
    RunLoop& loop = RunLoop::current();
    auto port = Port::create();
    ASSERT_TRUE(port);
    std::vector<std::pair<mach_msg_id_t, std::size_t>> got;
    SourceId id = loop.addPortSource(port, [&](void* msg, std::size_t size) {
        got.emplace_back(static_cast<mach_msg_header_t*>(msg)->msgh_id, size);
    });
    ASSERT_TRUE(id);
    const char body[] = "event";
    EXPECT_EQ(port->sendMessage(7, body, sizeof body), MACH_MSG_SUCCESS);
    EXPECT_EQ(port->sendMessage(8, nullptr, 0), MACH_MSG_SUCCESS);
    // One turn must hand over both queued messages, in the order they were sent.
    loop.runOnce(1s);
    ASSERT_EQ(got.size(), 2u);
    // The size covers header and body: "event" with its terminator adds 6 bytes, while the second
    // message is a bare header.
    EXPECT_EQ(got[0], std::make_pair(mach_msg_id_t{7}, sizeof(mach_msg_header_t) + sizeof body));
    EXPECT_EQ(got[1], std::make_pair(mach_msg_id_t{8}, sizeof(mach_msg_header_t)));
    loop.remove(id);
    // Destroyed only after its source is removed; from then on the loop must refuse the port and
    // return an id that tests false.
    port->destroy();
    EXPECT_FALSE(loop.addPortSource(port, [](void*, std::size_t) {}));
}

}  // namespace
}  // namespace qmh::runloop
