/*
 * Drives an endpoint through its states and checks what it reports, how many uses and references
 * it holds, and when it is destroyed. Each test that needs a connection builds one over a socket
 * pair, with the endpoint on one side and a plain connection that answers or hangs up on the
 * other. Events run on dispatch queues, so the test thread drains those queues or waits on a
 * condition before it reads a result. Results are kept outside the endpoint, because it deletes
 * itself with its last reference. The last two tests need no connection: they check the error
 * texts and the rule for which peers are let in.
 */
#include "xpc-service/XPCEndPoint.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/DiagLines.h"
#include "testsupport/StderrCapture.h"
#include "xpc-service/XPCMessage.h"

namespace {

using Error = std::pair<std::uint32_t, std::uint32_t>;  // code, state when it was handled

// Owned by the test and not by the endpoint, so it can still be read after the endpoint has
// destroyed itself.
struct Record {
    std::vector<Error> errors;
    int messages = 0;
    bool destroyed = false;
    std::uint32_t stateAtDestruction = 99;
};

// Writes what happens to it into a Record that must outlive it. The handlers only note what they
// saw, so any change of state comes from the base class.
class TestEndPoint : public XPCEndPoint {
public:
    TestEndPoint(xpc_connection_t c, Record* r) : XPCEndPoint(c), record_(r) {}
    ~TestEndPoint() override {
        record_->destroyed = true;
        // The body of a derived destructor runs before the base is torn down, so state_ still
        // holds the last state here.
        record_->stateAtDestruction = state_;
    }
    void handleIncomingMessage(XPCMessage*) override { ++record_->messages; }
    void handleConnectionError(XPCEndPointError error) override {
        // The state is taken during the call, since it can move on afterwards: an active endpoint
        // that ends reports code 1 while cancelling, but is suspended by the time it is destroyed.
        record_->errors.emplace_back(error, state());
    }
    // Feeds an event straight into the endpoint on the calling thread, so a row can pick any event
    // without the connection having to raise it.
    void inject(xpc_object_t event) { handleXPCEvent(event); }

private:
    Record* record_;
};

// An endpoint over one end of a socket pair; the other end is a plain connection that
// answers requests ("n" + 1) unless told to stay silent or to hang up.
class Pair {
public:
    // Leaves the endpoint created but not resumed, with the creator's reference held by the test.
    // The other end is already running, so it sees whatever the endpoint sends from the first
    // message on.
    Pair() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        queue = dispatch_queue_create("test.endpoint", DISPATCH_QUEUE_SERIAL);
        replies = dispatch_queue_create("test.replies", DISPATCH_QUEUE_SERIAL);
        xpc_connection_t mine = qmh::xpc::connectionCreateFromSocket(sv[0]);
        other = qmh::xpc::connectionCreateFromSocket(sv[1]);
        endpoint = new TestEndPoint(mine, &record);
        xpc_release(mine);  // the endpoint holds its own reference
        endpoint->setDispatchQueue(queue);
        // The handler captures this object, so a Pair has to stay in place until the other end's
        // last event has run. It is set before the resume below, which lets events start to
        // arrive.
        xpc_connection_set_event_handler(other, [this](xpc_object_t m) { onOther(m); });
        xpc_connection_resume(other);
    }
    // Does not release the endpoint: each test gives up the creator's reference itself.
    ~Pair() {
        // The other end's handler uses this object: its last event must have run.
        xpc_connection_cancel(other);
        {
            std::unique_lock lock(mutex);
            // Looks in the list instead of relying on a wake-up, so it passes at once when the end
            // came earlier, as in tests that cancel the other side themselves. There is no
            // timeout: without that event the test hangs here.
            cond.wait(lock, [this] {
                return std::find(otherErrors.begin(), otherErrors.end(),
                                 XPC_ERROR_CONNECTION_INVALID) != otherErrors.end();
            });
        }
        xpc_release(other);
        dispatch_release(queue);
        dispatch_release(replies);
    }
    // Lets everything queued on the endpoint's queues run.
    void flush() {
        // Three steps, because work can hop between the queues: the first drains events already
        // queued, the second the replies, and the third whatever those replies put back on the
        // endpoint's queue. Work that has not been queued yet is not waited for; use waitOnQueue
        // for that.
        dispatch_sync(queue, [] {});
        dispatch_sync(replies, [] {});
        dispatch_sync(queue, [] {});
    }
    // Waits until `pred`, read on the endpoint's queue, holds.
    bool waitOnQueue(const std::function<bool()>& pred) {
        // The long limit only matters when a test fails; a condition that holds returns at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            bool ok = false;
            // Running the check on the serial queue keeps it from overlapping a handler that is
            // writing the record. For the same reason this must not be called from that queue,
            // where dispatch_sync would deadlock.
            dispatch_sync(queue, [&] { ok = pred(); });
            if (ok) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::yield();
        }
    }
    // Waits until the other end has seen `n` events.
    bool otherSaw(int n) {
        std::unique_lock lock(mutex);
        // Passes with more than `n` events too, so a test that needs an exact number compares
        // otherEvents afterwards, under the mutex.
        return cond.wait_for(lock, std::chrono::seconds(120), [&] { return otherEvents >= n; });
    }

    Record record;
    // Dangles once the endpoint is destroyed. Look at record.destroyed before using it in a test
    // that has released the creator's reference.
    TestEndPoint* endpoint;
    xpc_connection_t other;
    dispatch_queue_t queue;
    dispatch_queue_t replies;
    // The two switches are atomic because the test thread sets them while the other end's handler
    // reads them.
    std::atomic<bool> silent{false};
    std::atomic<bool> hangUp{false};
    // Guards otherEvents and otherErrors, which the other end's handler writes and the test thread
    // reads.
    std::mutex mutex;
    std::condition_variable cond;
    int otherEvents = 0;
    std::vector<xpc_object_t> otherErrors;

private:
    void onOther(xpc_object_t m) {
        if (xpc_get_type(m) == XPC_TYPE_DICTIONARY && !silent) {
            if (hangUp) {
                xpc_connection_cancel(other);
            } else if (xpc_object_t reply = xpc_dictionary_create_reply(m)) {
                xpc_dictionary_set_uint64(reply, "n", xpc_dictionary_get_uint64(m, "n") + 1);
                xpc_connection_send_message(other, reply);
                xpc_release(reply);
            }
        }
        std::lock_guard lock(mutex);
        ++otherEvents;
        if (xpc_get_type(m) == XPC_TYPE_ERROR) {
            // Stored without a reference: the error events are constants of the library, and the
            // tests compare them by address.
            otherErrors.push_back(m);
        }
        // Notified with the lock still held. The destructor waits on this condition, so after an
        // unlock the object could be gone before the call is made.
        cond.notify_all();
    }
};

// How far the endpoint is taken before the event. In kActiveReleased the creator's reference is
// gone, so the active connection's own use is all that keeps the endpoint alive, and ending that
// use destroys it.
enum class Setup { kCreated, kActive, kActiveReleased };

// One event applied to one starting point, with everything expected afterwards. useCount and
// references are compared only when the endpoint survives; in the destroyed rows their zeros are
// not read.
struct Row {
    const char* name;
    Setup setup;
    std::function<void(Pair&)> event;
    std::uint32_t state;  // while alive, or at destruction
    std::int32_t useCount;
    std::int32_t references;
    std::vector<Error> errors;
    int messages;
    bool destroyed;
    const char* diagnostic;  // the one line expected, or null for none
};

// The caller owns the returned dictionary and releases it after sending.
xpc_object_t message() {
    xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_uint64(d, "n", 1);
    return d;
}

// The counts follow one pattern. A created endpoint has 0 uses and 1 reference, the creator's;
// resuming makes that 1 and 2, and a second resume leaves it so. When the creator has let go, 1
// and 1 remain, and the end of the connection takes both to 0, which destroys the endpoint.
TEST(XPCEndPoint, StateEventTable) {
    using S = XPCEndPoint::State;
    const Row rows[] = {
        {"resume on created",
         Setup::kCreated,
         [](Pair& p) { p.endpoint->resumeConnection(); },
         S::kStateActive,
         1,
         2,
         {},
         0,
         false,
         nullptr},
        {"resume on active does nothing",
         Setup::kActive,
         [](Pair& p) { p.endpoint->resumeConnection(); },
         S::kStateActive,
         1,
         2,
         {},
         0,
         false,
         nullptr},
        {"invalid on active ends it",
         Setup::kActiveReleased,
         [](Pair& p) { p.endpoint->inject(XPC_ERROR_CONNECTION_INVALID); },
         S::kStateSuspended,
         0,
         0,
         {{1, S::kStateCancelling}},
         0,
         true,
         nullptr},
        {"interrupted changes nothing",
         Setup::kActive,
         [](Pair& p) { p.endpoint->inject(XPC_ERROR_CONNECTION_INTERRUPTED); },
         S::kStateActive,
         1,
         2,
         {{2, S::kStateActive}},
         0,
         false,
         nullptr},
        {"termination imminent changes nothing",
         Setup::kActive,
         [](Pair& p) { p.endpoint->inject(XPC_ERROR_TERMINATION_IMMINENT); },
         S::kStateActive,
         1,
         2,
         {{3, S::kStateActive}},
         0,
         false,
         nullptr},
        {"another event is unexpected",
         Setup::kActive,
         [](Pair& p) {
             xpc_object_t n = xpc_uint64_create(5);
             p.endpoint->inject(n);
             xpc_release(n);
         },
         S::kStateActive,
         1,
         2,
         {{4, S::kStateActive}},
         0,
         false,
         nullptr},
        {"a message reaches the handler",
         Setup::kActive,
         [](Pair& p) {
             xpc_object_t m = message();
             xpc_connection_send_message(p.other, m);
             xpc_release(m);
             // The message crosses a socket, so draining the queues once might be too early. A
             // failed ASSERT leaves only this lambda, and the row's checks still run.
             ASSERT_TRUE(p.waitOnQueue([&] { return p.record.messages == 1; }));
         },
         S::kStateActive,
         1,
         2,
         {},
         1,
         false,
         nullptr},
        {"cancel ends it through the invalid event",
         Setup::kActiveReleased,
         [](Pair& p) { p.endpoint->cancelConnection(); },
         S::kStateSuspended,
         0,
         0,
         {{1, S::kStateCancelling}},
         0,
         true,
         nullptr},
        {"the other side leaving ends it",
         Setup::kActiveReleased,
         [](Pair& p) {
             xpc_connection_cancel(p.other);
             // Asks the record and not the endpoint, which may already be deleted when the check
             // runs.
             ASSERT_TRUE(p.waitOnQueue([&] { return p.record.destroyed; }));
         },
         S::kStateSuspended,
         0,
         0,
         {{1, S::kStateCancelling}},
         0,
         true,
         nullptr},
        {"invalid on created only reports",
         Setup::kCreated,
         [](Pair& p) { p.endpoint->inject(XPC_ERROR_CONNECTION_INVALID); },
         S::kStateCreated,
         0,
         1,
         {{1, S::kStateCreated}},
         0,
         false,
         nullptr},
        {"cancel on created does nothing",
         Setup::kCreated,
         [](Pair& p) { p.endpoint->cancelConnection(); },
         S::kStateCreated,
         0,
         1,
         {},
         0,
         false,
         nullptr},
        {"last use ended while active",
         Setup::kActiveReleased,
         [](Pair& p) { p.endpoint->decrementOutstandingXPCUseCount(); },
         S::kStateActive,
         0,
         0,
         {},
         0,
         true,
         "decrementOutstandingXPCUseCountLocked: Null XPC use count but not in cancelling state "
         "(state: 1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pair p;
        if (row.setup != Setup::kCreated) {
            p.endpoint->resumeConnection();
        }
        if (row.setup == Setup::kActiveReleased) {
            p.endpoint->Release();  // as the creator does once the connection is in use
        }
        std::string text;
        {
            // Opened after the setup, so only lines written by the event and the work it queued
            // are counted. The flush has to come before the text is read, or late lines would be
            // missed.
            qmh::testsupport::StderrCapture capture;
            row.event(p);
            p.flush();
            text = capture.text();
        }
        const auto lines = qmh::testsupport::diagLines(text);
        if (row.diagnostic != nullptr) {
            // Stops the test on a wrong count, since the next line indexes the first element.
            ASSERT_EQ(lines.size(), 1u) << text;
            EXPECT_EQ(lines[0], row.diagnostic);
        } else {
            EXPECT_TRUE(lines.empty()) << text;
        }
        EXPECT_EQ(p.record.errors, row.errors);
        EXPECT_EQ(p.record.messages, row.messages);
        // Must stop the test on a mismatch: the code below uses the endpoint, which would be a
        // deleted object if it had been destroyed against expectation.
        ASSERT_EQ(p.record.destroyed, row.destroyed);
        if (row.destroyed) {
            EXPECT_EQ(p.record.stateAtDestruction, row.state);
            // Whatever the state, a destroyed endpoint leaves no live connection behind.
            ASSERT_TRUE(p.otherSaw(1));
            // Released when this block is left, before the Pair's destructor takes the same mutex.
            std::lock_guard lock(p.mutex);
            ASSERT_EQ(p.otherErrors.size(), 1u);
            EXPECT_EQ(p.otherErrors[0], XPC_ERROR_CONNECTION_INVALID);
            continue;
        }
        EXPECT_EQ(p.endpoint->state(), row.state);
        EXPECT_EQ(p.endpoint->outstandingUseCount(), row.useCount);
        EXPECT_EQ(p.endpoint->retainCount(), row.references);
        // Every lifecycle ends: cancel what is active, then the creator lets go.
        p.endpoint->cancelConnection();
        // The cancel completes through an event on the endpoint's queue. The creator's reference
        // is still held, so the state can be read afterwards.
        p.flush();
        // Not compared with one fixed state, because the rows differ: an endpoint that was active
        // has been ended, while one that was only created stays created.
        EXPECT_NE(p.endpoint->state(), S::kStateActive);
        p.endpoint->Release();
        EXPECT_TRUE(p.record.destroyed);
    }
}

// The other end adds one to "n", so 41 comes back as 42, which shows that the reply belongs to
// this request.
TEST(XPCEndPoint, BlockingRequestAnswered) {
    Pair p;
    p.endpoint->resumeConnection();
    p.endpoint->Release();
    XPCMessage request;
    request.setValue("n", std::uint64_t{41});
    XPCMessage* reply = nullptr;
    EXPECT_EQ(p.endpoint->sendMessageWithReply(&request, &reply, p.replies), kXPCEndPointMessage);
    ASSERT_NE(reply, nullptr);
    std::uint64_t n = 0;
    reply->getValue("n", n);
    EXPECT_EQ(n, 42u);
    // The reply is handed over with a reference that the caller must release.
    reply->Release();
    // The finished request leaves nothing behind: with the creator gone, the one use and one
    // reference are those of the active connection.
    EXPECT_EQ(p.endpoint->outstandingUseCount(), 1);
    EXPECT_EQ(p.endpoint->retainCount(), 1);
    p.endpoint->cancelConnection();
    p.flush();
    EXPECT_TRUE(p.record.destroyed);
}

// The other end cancels instead of answering, so the blocked call has to return by itself and the
// endpoint still has to be destroyed, although nobody calls cancelConnection.
TEST(XPCEndPoint, BlockingRequestCutOffReturnsInvalidAndTheEndpointStillEnds) {
    Pair p;
    p.hangUp = true;
    p.endpoint->resumeConnection();
    p.endpoint->Release();
    XPCMessage request;
    XPCMessage* reply = reinterpret_cast<XPCMessage*>(0x1);  // overwritten with null
    std::string text;
    {
        qmh::testsupport::StderrCapture capture;
        EXPECT_EQ(p.endpoint->sendMessageWithReply(&request, &reply, p.replies),
                  kXPCEndPointConnectionInvalid);
        // The connection's end reaches the endpoint on its own queue, in its own time.
        EXPECT_TRUE(p.waitOnQueue([&] { return p.record.destroyed; }));
        text = capture.text();
    }
    EXPECT_EQ(reply, nullptr);
    const auto lines = qmh::testsupport::diagLines(text);
    // Searches for the line instead of comparing the whole list, so other diagnostics may stand
    // beside it.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "sendMessageWithReply: XPC event error 'connection invalid'"),
              lines.end())
        << text;
    EXPECT_TRUE(p.record.destroyed);
    // One report only: the failed request shows in its return value and does not add a second
    // connection error.
    ASSERT_EQ(p.record.errors.size(), 1u);
    EXPECT_EQ(p.record.errors[0].first, 1u);
}

// Goes through the refusals in order: before resuming, with a null reply slot, with a message that
// has no dictionary, with a null message, and after the end. The other end's event count then
// shows that none of them went out.
TEST(XPCEndPoint, RequestsAndMessagesOutsideTheActiveStateSendNothing) {
    Pair p;
    XPCMessage request;
    request.setValue("n", std::uint64_t{1});
    XPCMessage* reply = nullptr;
    // Not active: nothing is sent.
    EXPECT_EQ(p.endpoint->sendMessageWithReply(&request, &reply, p.replies),
              kXPCEndPointConnectionInvalid);
    EXPECT_FALSE(p.endpoint->sendMessage(&request));
    EXPECT_EQ(reply, nullptr);
    // Null slot.
    std::string text;
    p.endpoint->resumeConnection();
    {
        qmh::testsupport::StderrCapture capture;
        EXPECT_EQ(p.endpoint->sendMessageWithReply(&request, nullptr, p.replies),
                  kXPCEndPointConnectionInvalid);
        text = capture.text();
    }
    EXPECT_EQ(qmh::testsupport::diagLines(text),
              std::vector<std::string>{"sendMessageWithReply: Invalid arguments"});
    // The first message the other side sees is this one: nothing went before it.
    request.setValue("first", true);
    EXPECT_TRUE(p.endpoint->sendMessage(&request));
    ASSERT_TRUE(p.otherSaw(1));
    // A reply to a message without a reply context has no dictionary and is not sent.
    XPCMessage orphan(request.getXPCDictionary(), true);
    EXPECT_EQ(orphan.getXPCDictionary(), nullptr);
    // With no dictionary to write into, the value is dropped, as the next check shows.
    orphan.setValue("n", std::uint64_t{3});
    EXPECT_FALSE(orphan.hasKey("n"));
    EXPECT_FALSE(p.endpoint->sendMessage(&orphan));
    EXPECT_FALSE(p.endpoint->sendMessage(nullptr));
    EXPECT_EQ(p.endpoint->sendMessageWithReply(&orphan, &reply, p.replies),
              kXPCEndPointConnectionInvalid);
    // After the connection became invalid nothing is sent either.
    p.endpoint->cancelConnection();
    p.flush();
    // Can be read because the test still holds the creator's reference, unlike in the tests that
    // release it right after resuming.
    EXPECT_EQ(p.endpoint->state(), XPCEndPoint::kStateSuspended);
    EXPECT_FALSE(p.endpoint->sendMessage(&request));
    EXPECT_EQ(p.endpoint->sendMessageWithReply(&request, &reply, p.replies),
              kXPCEndPointConnectionInvalid);
    p.endpoint->Release();
    EXPECT_TRUE(p.record.destroyed);
    ASSERT_TRUE(p.otherSaw(2));
    // Declared after the Pair, so it is released first; the Pair's destructor needs this mutex.
    std::lock_guard lock(p.mutex);
    EXPECT_EQ(p.otherEvents, 2);  // the one message and the end
}

// Once the peer has hung up, a send says that nothing went out.
TEST(XPCEndPoint, MessageAfterThePeerHungUpIsNotSent) {
    Pair p;
    p.endpoint->resumeConnection();
    XPCMessage message;
    message.setValue("n", std::uint64_t{1});
    EXPECT_TRUE(p.endpoint->sendMessage(&message));
    ASSERT_TRUE(p.otherSaw(1));
    xpc_connection_cancel(p.other);
    // Waits for suspended and not just for the error report, which arrives earlier, while the
    // state is still cancelling.
    ASSERT_TRUE(p.waitOnQueue([&] { return p.endpoint->state() == XPCEndPoint::kStateSuspended; }));
    EXPECT_FALSE(p.endpoint->sendMessage(&message));
    EXPECT_EQ(p.record.errors, (std::vector<Error>{{1, XPCEndPoint::kStateCancelling}}));
    p.endpoint->Release();
    EXPECT_TRUE(p.record.destroyed);
}

TEST(XPCEndPoint, ErrorTexts) {
    // Codes 0 and 5 lie just outside the known range of 1 to 4 and must both get the fallback
    // text.
    const std::pair<std::uint32_t, const char*> texts[] = {
        {1, "connection invalid"},
        {2, "connection interrupted"},
        {3, "connection termination imminent"},
        {4, "unexpected XPC event"},
        {0, "Unknown connection error"},
        {5, "Unknown connection error"},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_STREQ(xpcEndPointErrorText(code), text);
    }
}

// Root and the service's own effective user pass without a list; others need an entry. Entries are
// separated by commas, with spaces allowed around them, and "@" marks a group, which may match any
// of the peer's groups.
TEST(XPCPeerPolicy, RootOwnUserAndListedUsersAndGroups) {
    const uid_t me = ::geteuid();
    const gid_t groups[] = {100, 44};
    // The oversized numbers are chosen to match if they were cut to 32 bits: 4294967340 is 2^32 +
    // 44, 18446744073709551660 is 2^64 + 44, and 8589938834 is 2 * 2^32 + 4242. "42420" checks
    // that an entry is compared whole and not by its beginning.
    struct Case {
        uid_t uid;
        const char* list;
        bool allowed;
    } cases[] = {
        {0, nullptr, true},
        {me, nullptr, true},
        {4242, nullptr, false},
        {4242, "", false},
        {4242, "4242", true},
        {4242, "1, 4242 ,7", true},
        {4242, "42420", false},
        {4242, "@44", true},
        {4242, "@45", false},
        {4242, "@100", true},
        // Numbers past the 32-bit ids name nobody; none wraps round to another id.
        {4242, "@4294967340", false},
        {4242, "@18446744073709551660", false},
        {4242, "8589938834", false},
        {4242, "@4294967295", false},
        {4242, "nosuchuser-xyz,@nosuchgroup-xyz", false},
        {static_cast<uid_t>(-1), "4242", false},
    };
    for (const Case& c : cases) {
        // If the tests themselves run as user 4242, that user is allowed without a list, and the
        // rows that expect a refusal would fail.
        if (c.uid == 4242 && me == 4242) {
            continue;
        }
        EXPECT_EQ(xpcPeerAllowed(c.uid, groups, 2, c.list), c.allowed)
            << c.uid << " " << (c.list ? c.list : "(none)");
    }
}

}  // namespace
