/*
 * Checks Mach-style ports from two sides: the C calls that work on integer names, and the Port and
 * SendRight objects behind those names. A test typically allocates a receive right, passes
 * messages through its queue and gives the name back, after which the name must be refused. Tests
 * use ports of their own, so no queued message carries over from one to another. Sizes given to
 * mach_msg include the header, while Port::sendMessage takes the size of the body alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "runloop/Mach.h"
#include "runloop/Port.h"
#include "testsupport/OpenFds.h"

namespace qmh::runloop {
namespace {

// The header must stay the first member: mach_msg gets its address together with the size of the
// whole struct, and so reaches the body behind it.
struct Message {
    mach_msg_header_t header;
    char body[64];
};

// Uses EXPECT because ASSERT cannot return from a function with a result; after a failure that
// leaves the name untouched the caller gets MACH_PORT_NULL. The caller has to release the right.
mach_port_t allocate() {
    mach_port_t name = MACH_PORT_NULL;
    EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &name), KERN_SUCCESS);
    return name;
}

TEST(Mach, SendAndReceiveThroughNames) {
    mach_port_t name = allocate();
    Message out{};
    // The destination goes in the remote field; the receiver finds the same name in the local
    // field.
    out.header.msgh_remote_port = name;
    out.header.msgh_id = 42;
    std::strcpy(out.body, "hello");
    ASSERT_EQ(mach_msg(&out.header, MACH_SEND_MSG, sizeof out, 0, MACH_PORT_NULL, 0, 0),
              MACH_MSG_SUCCESS);
    Message in{};
    ASSERT_EQ(mach_msg(&in.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof in, name, 100, 0),
              MACH_MSG_SUCCESS);
    EXPECT_EQ(in.header.msgh_id, 42);
    EXPECT_EQ(in.header.msgh_size, sizeof in);
    EXPECT_EQ(in.header.msgh_local_port, name);
    EXPECT_STREQ(in.body, "hello");
    // A zero timeout polls: the one message sent was consumed by the first receive, so nothing may
    // be left.
    EXPECT_EQ(mach_msg(&in.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof in, name, 0, 0),
              MACH_RCV_TIMED_OUT);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_SUCCESS);
}

TEST(Mach, MessageSizeLimits) {
    struct Case {
        std::size_t sendSize;
        mach_msg_return_t expected;
    };
    // Both limits are tried on either side: a bare header is the smallest valid message, and
    // kMaxMessageSize is itself still accepted.
    const Case cases[] = {
        {sizeof(mach_msg_header_t) - 1, MACH_SEND_MSG_TOO_SMALL},
        {sizeof(mach_msg_header_t), MACH_MSG_SUCCESS},
        {kMaxMessageSize, MACH_MSG_SUCCESS},
        {kMaxMessageSize + 1, MACH_SEND_TOO_LARGE},
    };
    mach_port_t name = allocate();
    // The spare 8 bytes keep the kMaxMessageSize + 1 case inside the buffer, and make the receive
    // limit larger than any message sent here.
    std::vector<unsigned char> buffer(kMaxMessageSize + 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sendSize);
        auto* h = reinterpret_cast<mach_msg_header_t*>(buffer.data());
        // A receive writes into this same buffer, so the header is cleared and addressed afresh
        // for each case.
        std::memset(h, 0, sizeof *h);
        h->msgh_remote_port = name;
        EXPECT_EQ(mach_msg(h, MACH_SEND_MSG, static_cast<mach_msg_size_t>(c.sendSize), 0, 0, 0, 0),
                  c.expected);
        // Accepted messages are drained at once; otherwise the next receive would see the previous
        // case's size.
        if (c.expected == MACH_MSG_SUCCESS) {
            EXPECT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0,
                               static_cast<mach_msg_size_t>(buffer.size()), name, 100, 0),
                      MACH_MSG_SUCCESS);
            EXPECT_EQ(h->msgh_size, c.sendSize);
        }
    }
    mach_port_deallocate(mach_task_self(), name);
}

TEST(Mach, TooLargeForTheReceiverIsDroppedNotTruncated) {
    mach_port_t name = allocate();
    auto port = portForName(name);
    char body[100] = {};
    // A 100-byte body cannot fit a receiver with room for 64, whereas the 8-byte body of the
    // second message does.
    ASSERT_EQ(port->sendMessage(1, body, sizeof body), MACH_MSG_SUCCESS);
    ASSERT_EQ(port->sendMessage(2, body, 8), MACH_MSG_SUCCESS);
    Message small{};
    EXPECT_EQ(
        mach_msg(&small.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof small, name, 100, 0),
        MACH_RCV_TOO_LARGE);
    // The same call now succeeds because the failed receive removed message 1. Had it stayed at
    // the head of the queue, message 2 could not be reached.
    EXPECT_EQ(
        mach_msg(&small.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof small, name, 100, 0),
        MACH_MSG_SUCCESS);
    EXPECT_EQ(small.header.msgh_id, 2);
    mach_port_deallocate(mach_task_self(), name);
}

TEST(Mach, FullQueueDoesNotBlockATimedSend) {
    auto port = Port::create();
    kern_return_t kr = MACH_MSG_SUCCESS;
    int sent = 0;
    std::vector<unsigned char> body(2000);
    // Nobody receives, so the queue must fill up; the count only keeps the loop finite if it does
    // not.
    while (kr == MACH_MSG_SUCCESS && sent < 100000) {
        kr = port->sendMessage(1, body.data(), body.size());
        ++sent;
    }
    EXPECT_EQ(kr, MACH_SEND_TIMED_OUT);
}

TEST(Mach, NamesAreRefusedAfterRelease) {
    struct Case {
        const char* what;
        kern_return_t (*give)(mach_port_t);
    };
    const Case cases[] = {
        {"deallocate", [](mach_port_t n) { return mach_port_deallocate(mach_task_self(), n); }},
        {"destroy", [](mach_port_t n) { return mach_port_destroy(mach_task_self(), n); }},
        {"mod_refs -1",
         [](mach_port_t n) {
             return mach_port_mod_refs(mach_task_self(), n, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Baselines are taken per case, so that one way of releasing cannot disturb the counts of
        // the next.
        std::size_t fds = testsupport::openFdCount();
        std::size_t ports = livePortCount();
        mach_port_t name = allocate();
        EXPECT_EQ(testsupport::openFdCount(), fds + 2);  // both ends of the pair
        auto port = portForName(name);
        SendRight right(port);
        // Drops the test's own reference. The SendRight stays in scope while the live ports are
        // counted, so this also checks that it does not keep the port among them.
        port.reset();
        EXPECT_EQ(c.give(name), KERN_SUCCESS);
        EXPECT_EQ(testsupport::openFdCount(), fds);
        EXPECT_EQ(livePortCount(), ports);
        EXPECT_EQ(c.give(name), KERN_INVALID_NAME);
        EXPECT_EQ(right.send(1, nullptr, 0), MACH_SEND_INVALID_DEST);
        EXPECT_FALSE(right.alive());
        // The slot is reused with another generation: the old name stays dead.
        mach_port_t again = allocate();
        EXPECT_NE(again, name);
        EXPECT_EQ(portForName(name), nullptr);
        mach_port_deallocate(mach_task_self(), again);
    }
}

// Generation bits only catch a stale name if its slot is not handed out again at once.
TEST(Mach, StaleNameStaysDeadThroughManyReuses) {
    const mach_port_t stale = allocate();
    ASSERT_EQ(mach_port_deallocate(mach_task_self(), stale), KERN_SUCCESS);
    // Each round releases what it allocated, which puts slots back into circulation and gives the
    // stale name many chances to reappear.
    for (int cycle = 0; cycle < 600; ++cycle) {
        mach_port_t again = allocate();
        ASSERT_NE(again, stale) << "cycle " << cycle;
        ASSERT_EQ(portForName(stale), nullptr) << "cycle " << cycle;
        mach_port_deallocate(mach_task_self(), again);
    }
}

TEST(Mach, BadArguments) {
    mach_port_t name = MACH_PORT_NULL;
    EXPECT_EQ(mach_port_allocate(12345, MACH_PORT_RIGHT_RECEIVE, &name), KERN_INVALID_TASK);
    EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_SEND, &name),
              KERN_INVALID_VALUE);
    EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, nullptr),
              KERN_INVALID_ARGUMENT);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), 0), KERN_INVALID_NAME);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), 0x12345678), KERN_INVALID_NAME);
    Message m{};
    m.header.msgh_remote_port = 0x3000FFFF;
    EXPECT_EQ(mach_msg(&m.header, MACH_SEND_MSG, sizeof m, 0, 0, 0, 0), MACH_SEND_INVALID_DEST);
    // No timeout flag is set, so the name has to be refused before any waiting begins, or this
    // call would hang.
    EXPECT_EQ(mach_msg(&m.header, MACH_RCV_MSG, 0, sizeof m, 0x3000FFFF, 0, 0),
              MACH_RCV_INVALID_NAME);
}

TEST(MachThreads, ReceiveWaitsForASenderOnAnotherThread) {
    mach_port_t name = allocate();
    std::thread sender([name] {
        // The delay makes it likely that the receiver is already blocked; if the send comes first,
        // the message is queued and the test still passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Message m{};
        m.header.msgh_remote_port = name;
        m.header.msgh_id = 9;
        mach_msg(&m.header, MACH_SEND_MSG, sizeof m, 0, 0, 0, 0);
    });
    Message in{};
    // Without MACH_RCV_TIMEOUT the zero timeout does not count, and the call waits until a message
    // arrives.
    EXPECT_EQ(mach_msg(&in.header, MACH_RCV_MSG, 0, sizeof in, name, 0, 0), MACH_MSG_SUCCESS);
    EXPECT_EQ(in.header.msgh_id, 9);
    sender.join();
    mach_port_deallocate(mach_task_self(), name);
}

}  // namespace
}  // namespace qmh::runloop
