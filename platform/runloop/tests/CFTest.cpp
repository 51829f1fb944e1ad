/*
 * Tests the C-style port, run loop and value calls from the outside, mostly by sending real
 * messages to a port and running a thread's loop to see which ones arrive. A Received struct or an
 * array of flags travels through the context's info pointer, so the callbacks report back without
 * globals. Several tests compare counts of open descriptors, live objects or port names before and
 * after, so whatever they create must be released before the last check. The threaded tests race
 * or block the loop from a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "runloop/CoreFoundation.h"
#include "runloop/Port.h"
#include "runloop/RunLoop.h"
#include "testsupport/OpenFds.h"

namespace {

using qmh::testsupport::openFdCount;

// Filled by recordMessage() through the info pointer. It lives on the test's stack, so it must
// outlast the port that points to it.
struct Received {
    CFMachPortRef port = nullptr;
    std::vector<std::pair<mach_msg_id_t, CFIndex>> messages;
};

void recordMessage(CFMachPortRef port, void* msg, CFIndex size, void* info) {
    auto* r = static_cast<Received*>(info);
    r->port = port;
    // The id tells which message arrived and in what order; the size shows how much of it was
    // handed over.
    r->messages.emplace_back(static_cast<mach_msg_header_t*>(msg)->msgh_id, size);
}

// Sends a header and a 4-byte value. Without a send time-out the call waits for room in a full
// queue.
void send(mach_port_t name, mach_msg_id_t id) {
    struct {
        mach_msg_header_t header;
        std::uint32_t value;
    } m{};
    m.header.msgh_remote_port = name;
    m.header.msgh_id = id;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG, sizeof m, 0, 0, 0, 0), MACH_MSG_SUCCESS);
}

// The registration and teardown a device-event client performs, step by step, then a check
// that nothing is left: no descriptor, port name or CF object.
TEST(CFMachPort, RegistrationAndTeardownLeaveNothing) {
    CFRunLoopGetCurrent();  // the thread's loop is not a leak
    std::size_t fds = openFdCount();
    long objects = qmh::cf::liveObjectCount();
    std::size_t ports = qmh::runloop::livePortCount();

    mach_port_t name = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &name), KERN_SUCCESS);
    Received received;
    CFMachPortContext context{0, &received, nullptr, nullptr, nullptr};
    // Starts with the opposite of the expected answer, so the check below proves that the call
    // wrote it. The UnknownPortGivesNoObject test does the same the other way round.
    Boolean shouldFree = true;
    CFMachPortRef machPort =
        CFMachPortCreateWithPort(kCFAllocatorDefault, name, recordMessage, &context, &shouldFree);
    ASSERT_NE(machPort, nullptr);
    EXPECT_FALSE(shouldFree);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, machPort, 0);
    ASSERT_NE(source, nullptr);
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    EXPECT_TRUE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));

    send(name, 5);
    send(name, 6);
    // One run delivers both messages although it returns after the first handled source, because a
    // single dispatch drains the port, up to 64 messages.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunHandledSource);
    ASSERT_EQ(received.messages.size(), 2u);
    EXPECT_EQ(received.port, machPort);
    EXPECT_EQ(received.messages[0].first, 5);
    // The size covers the whole message, header included, and not just the value.
    EXPECT_EQ(received.messages[0].second,
              static_cast<CFIndex>(sizeof(mach_msg_header_t) + sizeof(std::uint32_t)));
    EXPECT_EQ(CFMachPortGetPort(machPort), name);

    CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
    EXPECT_FALSE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));
    send(name, 7);
    // With its only source removed the loop reports finished, not timed out. Message 7 stays in
    // the port unread.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunFinished);
    EXPECT_EQ(received.messages.size(), 2u);

    CFRelease(source);
    CFRelease(machPort);
    // Success here also shows that releasing the CF object left the name valid, as the test
    // allocated it. This gives up the single reference, which frees the name and closes both
    // descriptors, dropping message 7.
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_SUCCESS);
    EXPECT_EQ(openFdCount(), fds);
    EXPECT_EQ(qmh::cf::liveObjectCount(), objects);
    EXPECT_EQ(qmh::runloop::livePortCount(), ports);
}

// Here CFMachPortCreate makes the port itself, so the release of the object must take the port
// with it, without a mach_port_deallocate.
TEST(CFMachPort, OwnPortIsDestroyedWithTheObject) {
    std::size_t fds = openFdCount();
    Received received;
    CFMachPortContext context{0, &received, nullptr, nullptr, nullptr};
    CFMachPortRef machPort =
        CFMachPortCreate(kCFAllocatorDefault, recordMessage, &context, nullptr);
    ASSERT_NE(machPort, nullptr);
    mach_port_t name = CFMachPortGetPort(machPort);
    // The name must resolve before the release, or the null check after it would prove nothing.
    EXPECT_NE(qmh::runloop::portForName(name), nullptr);
    CFRelease(machPort);
    EXPECT_EQ(qmh::runloop::portForName(name), nullptr);
    EXPECT_EQ(openFdCount(), fds);
}

TEST(CFMachPort, UnknownPortGivesNoObject) {
    Boolean shouldFree = false;
    // The name has the right tag but generation bits of 0, and the table gives out generations
    // from 1 to 255, so it cannot match a live port.
    EXPECT_EQ(CFMachPortCreateWithPort(kCFAllocatorDefault, 0x3000ABCD, recordMessage, nullptr,
                                       &shouldFree),
              nullptr);
    EXPECT_TRUE(shouldFree);
}

// Follows one source through its modes: default only, then both, then modal only, then none.
// Messages sent while it is held back must wait in the port and arrive later, not get lost.
TEST(CFRunLoop, ModalModeHoldsDefaultSources) {
    Received received;
    CFMachPortContext context{0, &received, nullptr, nullptr, nullptr};
    CFMachPortRef machPort =
        CFMachPortCreate(kCFAllocatorDefault, recordMessage, &context, nullptr);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, machPort, 0);
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    send(CFMachPortGetPort(machPort), 1);
    // Timed out rather than finished: the loop still has a source, only not in this mode.
    EXPECT_EQ(CFRunLoopRunInMode(kQMHModalRunLoopMode, 0.02, true), kCFRunLoopRunTimedOut);
    EXPECT_TRUE(received.messages.empty());
    {
        qmh::runloop::ModalScope modal;
        // While a modal scope is open, even a run that asks for the default mode must not deliver
        // to a default source.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunTimedOut);
        EXPECT_TRUE(received.messages.empty());
    }
    // Message 1, held back through both runs above, arrives now that the scope has closed.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(received.messages.size(), 1u);
    // Added in the modal mode too, it is delivered while modal.
    CFRunLoopAddSource(loop, source, kQMHModalRunLoopMode);
    send(CFMachPortGetPort(machPort), 2);
    EXPECT_EQ(CFRunLoopRunInMode(kQMHModalRunLoopMode, 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(received.messages.size(), 2u);
    // Taken out of the default mode only, it stays in the modal one.
    CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
    EXPECT_FALSE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode));
    EXPECT_TRUE(CFRunLoopContainsSource(loop, source, kQMHModalRunLoopMode));
    send(CFMachPortGetPort(machPort), 3);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunTimedOut);
    EXPECT_EQ(received.messages.size(), 2u);
    // Message 3 was sent before the default run that ignored it, and is still there for the modal
    // one.
    EXPECT_EQ(CFRunLoopRunInMode(kQMHModalRunLoopMode, 1.0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(received.messages.size(), 3u);
    // Invalidating takes the source out of the mode it has left, with no separate remove call.
    CFRunLoopSourceInvalidate(source);
    EXPECT_FALSE(CFRunLoopSourceIsValid(source));
    EXPECT_FALSE(CFRunLoopContainsSource(loop, source, kQMHModalRunLoopMode));
    CFRelease(source);
    CFRelease(machPort);
}

// Holds the loop thread inside the callback until the test sets flags[1], so that a removal can be
// started at a known moment. The count goes up last, so it covers finished calls only.
void blockingCallback(CFMachPortRef, void*, CFIndex, void* info) {
    auto* flags = static_cast<std::atomic<int>*>(info);
    flags[0] = 1;  // in the callback
    while (flags[1] == 0) {
        std::this_thread::yield();
    }
    ++flags[2];
}

TEST(CFRunLoopThreads, RemoveFromAnotherThreadWaitsForTheCallback) {
    std::atomic<int> flags[3] = {0, 0, 0};  // entered, release, calls
    CFMachPortContext context{0, flags, nullptr, nullptr, nullptr};
    CFMachPortRef machPort =
        CFMachPortCreate(kCFAllocatorDefault, blockingCallback, &context, nullptr);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, machPort, 0);
    // Hands the loop thread's own loop to the test, and only after the source has been added, so
    // the first send finds it registered.
    std::promise<CFRunLoopRef> loopPromise;
    std::atomic<bool> quit{false};
    std::thread loopThread([&] {
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
        loopPromise.set_value(loop);
        while (!quit) {
            // Short runs let the thread look at `quit` about every 5 ms.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.005, false);
        }
    });
    CFRunLoopRef loop = loopPromise.get_future().get();
    send(CFMachPortGetPort(machPort), 1);
    // From here on the callback is known to be running, so the removal below really meets it in
    // progress.
    while (flags[0] == 0) {
        std::this_thread::yield();
    }
    auto removal = std::async(std::launch::async,
                              [&] { CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode); });
    // Still blocked after 30 ms, because the callback has not been let go.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    flags[1] = 1;
    // Once this returns, the callback has ended and must not be called again.
    removal.get();
    send(CFMachPortGetPort(machPort), 2);
    // Gives the loop thread time to deliver message 2 if the source were still registered; the
    // count must stay at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(flags[2], 1);
    quit = true;
    // The thread uses `source` and `quit`, so it is joined before the objects are released.
    loopThread.join();
    CFRelease(source);
    CFRelease(machPort);
}

// An add racing an invalidation either comes first and is undone, or is refused: the
// loop never keeps an invalid source (nor the reference it holds on it).
TEST(CFRunLoopThreads, AddRacingInvalidateLeavesNothingRegistered) {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    long objects = qmh::cf::liveObjectCount();
    // Either order may win in a given round, so many rounds are run to meet both.
    for (int round = 0; round < 300; ++round) {
        Received received;
        CFMachPortContext context{0, &received, nullptr, nullptr, nullptr};
        CFMachPortRef machPort =
            CFMachPortCreate(kCFAllocatorDefault, recordMessage, &context, nullptr);
        ASSERT_NE(machPort, nullptr);
        CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, machPort, 0);
        // A start gate: each thread adds one and spins until it reads 2, so that the add and the
        // invalidation begin as close together as possible.
        std::atomic<int> ready{0};
        std::thread adder([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
        });
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        CFRunLoopSourceInvalidate(source);
        // The add has to be over before the check, or it could still register the source
        // afterwards.
        adder.join();
        ASSERT_FALSE(CFRunLoopContainsSource(loop, source, kCFRunLoopDefaultMode)) << round;
        CFRelease(source);
        CFMachPortInvalidate(machPort);
        CFRelease(machPort);
        // Checked in each round, so a leaked reference is reported with the round that caused it.
        ASSERT_EQ(qmh::cf::liveObjectCount(), objects) << round;
    }
}

TEST(CFValues, NumbersStringsDictionaries) {
    long objects = qmh::cf::liveObjectCount();
    {
        // This is 2 to the power 32, one more than 32 bits can hold, so reading it back as a
        // 32-bit number must fail instead of cutting it to 0.
        std::int64_t big = 0x100000000LL;
        CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &big);
        std::int32_t small = 7;
        EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &small));
        std::int64_t back = 0;
        EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &back));
        EXPECT_EQ(back, big);
        std::int32_t negative = -5;
        CFNumberRef m = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &negative);
        // Widening keeps the sign: a 32-bit -5 reads back as -5 in 64 bits.
        EXPECT_TRUE(CFNumberGetValue(m, kCFNumberSInt64Type, &back));
        EXPECT_EQ(back, -5);

        CFMutableDictionaryRef d = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, kCFTypeDictionaryKeyCallBacks, kCFTypeDictionaryValueCallBacks);
        CFStringRef key =
            CFStringCreateWithCString(kCFAllocatorDefault, "Key", kCFStringEncodingUTF8);
        CFDictionarySetValue(d, key, n);
        CFDictionarySetValue(d, CFSTR("Key"), m);  // same text: replaces
        EXPECT_EQ(CFDictionaryGetCount(d), 1);
        EXPECT_EQ(CFDictionaryGetValue(d, key), m);
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Other")), nullptr);
        EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(d, key)), CFNumberGetTypeID());
        // One reference is the test's own from the create call, the other is the dictionary's.
        EXPECT_EQ(CFGetRetainCount(m), 2);
        CFDictionaryRemoveValue(d, key);
        EXPECT_FALSE(CFDictionaryContainsKey(d, key));
        // Exactly enough for three letters and the terminating null; with a size of 3, as tried
        // below, the call must refuse.
        char text[4];
        EXPECT_TRUE(CFStringGetCString(key, text, sizeof text, kCFStringEncodingUTF8));
        EXPECT_STREQ(text, "Key");
        EXPECT_FALSE(CFStringGetCString(key, text, 3, kCFStringEncodingUTF8));
        // Compares pointers: two constants with the same text are one object.
        EXPECT_EQ(CFSTR("Key"), CFSTR("Key"));
        CFRelease(d);
        CFRelease(key);
        CFRelease(n);
        CFRelease(m);
    }
    // Each create above has its release inside the block, so a higher count would mean the
    // dictionary kept a reference to a replaced or removed value.
    EXPECT_EQ(qmh::cf::liveObjectCount(), objects);
}

}  // namespace
