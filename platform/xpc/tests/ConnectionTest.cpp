/*
 * Exercises connections end to end: over socket pairs inside this process, against a listener in
 * this process, against a service in a child process, and with raw frames written straight to a
 * socket. Handlers run on other threads, so Events queues what arrives and the test thread takes
 * it out in order with next. Several tests compare the number of open descriptors with an earlier
 * count, which means something only once the dispatch layer has its own and earlier peers have
 * closed. accept4 is wrapped so that the listener's retries can be timed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Memfd.h"
#include "ProcessSupport.h"
#include "RawPeer.h"
#include "SurfaceSupport.h"
#include "WireBuilder.h"
#include "testsupport/OpenFds.h"
#include "testsupport/PollUntil.h"
#include "xpc/Codec.h"
#include "xpc/IOSurface.h"
#include "xpc/xpc.h"

// Every accept of the listener, counted (the test program is linked with --wrap=accept4).
extern "C" int __real_accept4(int fd, sockaddr* addr, socklen_t* length, int flags);

namespace {

// Filled by whichever thread accepts and read by the test, so both fields are touched only under
// mutex. calls counts every accept, and outOfDescriptors has the time of each that failed with
// EMFILE.
struct AcceptLog {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> outOfDescriptors;
    std::size_t calls = 0;
};
AcceptLog gAccepts;

}  // namespace

extern "C" int __wrap_accept4(int fd, sockaddr* addr, socklen_t* length, int flags) {
    const int r = __real_accept4(fd, addr, length, flags);
    // Saved at once and put back before returning, since the lock and the growing vector may
    // change errno and the caller must see the value accept4 left.
    const int error = errno;
    std::lock_guard lock(gAccepts.mutex);
    ++gAccepts.calls;
    if (r < 0 && error == EMFILE) {
        gAccepts.outOfDescriptors.push_back(std::chrono::steady_clock::now());
    }
    errno = error;
    return r;
}

namespace {

using namespace std::chrono_literals;
using namespace qmh::xpc::testing;
using qmh::testsupport::openFdCount;
using qmh::testsupport::pollUntil;

// Guards against a hang only; every wait ends on what it waits for.
constexpr auto kHang = 120s;

// Open sockets: what listeners and connections hold.
std::size_t socketCount() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            // readlink adds no NUL, so the buffer is zeroed and its last byte is never offered.
            // The links of sockets read "socket:[number]". The entries "." and ".." are no links,
            // so readlink fails on them and they are not counted.
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "socket:", 7) == 0) {
                ++n;
            }
        }
        ::closedir(d);
    }
    return n;
}

// Events of a connection as they arrive, each with one reference.
class Events {
public:
    ~Events() {
        for (xpc_object_t o : events_) {
            xpc_release(o);
        }
    }
    xpc_handler_t handler() {
        // The handler holds a bare pointer to this object, which must therefore outlive the last
        // event of its connection.
        return [this](xpc_object_t e) { push(e); };
    }
    void push(xpc_object_t e) {
        std::lock_guard lock(mutex_);
        events_.push_back(xpc_retain(e));
        cond_.notify_all();
    }
    // The next event, with a reference for the caller; null after the hang guard.
    xpc_object_t next() {
        std::unique_lock lock(mutex_);
        // The wait looks at the queue itself, so an event pushed before the call is returned at
        // once. The reference taken in push goes to the caller, and the destructor releases only
        // what nobody took.
        if (!cond_.wait_for(lock, kHang, [this] { return !events_.empty(); })) {
            return nullptr;
        }
        xpc_object_t e = events_.front();
        events_.pop_front();
        return e;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<xpc_object_t> events_;
};

bool allBytes(const void* p, std::size_t n, std::uint8_t v) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::all_of(b, b + n, [v](std::uint8_t x) { return x == v; });
}

std::string uniqueName(const char* tag) {
    // The process id keeps test programs that run at the same time from serving under the same
    // name.
    return std::string("test.") + tag + "." + std::to_string(::getpid());
}

// An in-process listener whose peers answer "op" "ping" with "pong" (and "flood" with five
// messages of nearly 4 MiB each) and record the end of each peer connection.
class EchoListener {
public:
    explicit EchoListener(const std::string& name) {
        listener_ = xpc_connection_create_mach_service(name.c_str(), nullptr,
                                                       XPC_CONNECTION_MACH_SERVICE_LISTENER);
        xpc_connection_set_event_handler(listener_, [this](xpc_object_t event) {
            // Only new peers matter here; other events, such as the listener's own end, are passed
            // over.
            if (xpc_get_type(event) != XPC_TYPE_CONNECTION) {
                return;
            }
            // This reference belongs to the peer's handler, which gives it back on
            // CONNECTION_INVALID, the last event it gets. Without it the peer could go away while
            // its handler still sends through it.
            xpc_connection_t peer = xpc_retain(event);
            xpc_connection_set_event_handler(peer, [this, peer](xpc_object_t m) {
                if (m == XPC_ERROR_CONNECTION_INVALID) {
                    // ends belongs to the listener object and is reached through its bare pointer.
                    // Tests therefore wait for the end of each peer they caused before they let
                    // the listener go.
                    ends.push(m);
                    xpc_release(peer);
                    return;
                }
                const char* op = xpc_dictionary_get_string(m, "op");
                if (op != nullptr && std::strcmp(op, "flood") == 0) {
                    // The 64 bytes left free hold the dictionary, the key and the data's length,
                    // so each message stays within the body limit.
                    const std::string big(qmh::xpc::kMaxBodySize - 64, 'f');
                    for (int i = 0; i < 5; ++i) {
                        xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
                        xpc_dictionary_set_data(d, "d", big.data(), big.size());
                        xpc_connection_send_message(peer, d);
                        xpc_release(d);
                    }
                    return;
                }
                xpc_object_t reply = xpc_dictionary_create_reply(m);
                // A message that asked for no reply gives null here, so one-way messages pass
                // without an answer.
                if (reply != nullptr) {
                    xpc_dictionary_set_string(reply, "op", "pong");
                    xpc_connection_send_message(peer, reply);
                    xpc_release(reply);
                }
            });
            xpc_connection_resume(peer);
        });
        xpc_connection_resume(listener_);
    }
    ~EchoListener() {
        xpc_connection_cancel(listener_);
        xpc_release(listener_);
    }
    Events ends;

private:
    xpc_connection_t listener_;
};

// Opens and ends a connection of its own, so each call against an EchoListener adds one entry to
// its ends. Callers take that entry out before they wait for the end of any other peer.
bool pingPong(const std::string& name) {
    xpc_connection_t c = xpc_connection_create(name.c_str(), nullptr);
    xpc_connection_set_event_handler(c, [](xpc_object_t) {});
    xpc_connection_resume(c);
    xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(m, "op", "ping");
    xpc_object_t reply = xpc_connection_send_message_with_reply_sync(c, m);
    const char* op = xpc_dictionary_get_string(reply, "op");
    const bool ok = op != nullptr && std::strcmp(op, "pong") == 0;
    xpc_release(reply);
    xpc_release(m);
    xpc_connection_cancel(c);
    xpc_release(c);
    return ok;
}

// The descriptors the dispatch layer keeps for the process (its watcher) exist before a
// test counts descriptors.
void startDispatch() {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // Making one source on a throwaway pipe is enough to bring the watcher up. The source is
    // cancelled before the pipe is closed.
    dispatch_source_t s = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_READ, p[0]);
    dispatch_source_cancel(s);
    dispatch_release(s);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(XpcConnection, SocketPairPeersRepliesAndTheirEnd) {
    startDispatch();
    const std::size_t fdsBefore = openFdCount();
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    xpc_connection_t a = qmh::xpc::connectionCreateFromSocket(sv[0]);
    xpc_connection_t b = qmh::xpc::connectionCreateFromSocket(sv[1]);
    Events aEvents, bEvents;
    xpc_connection_set_event_handler(a, aEvents.handler());
    xpc_connection_set_event_handler(b, [&, b](xpc_object_t m) {
        bEvents.push(m);
        // The end of the connection also arrives here and is no dictionary, so it is recorded but
        // not answered. "silent" lets a test send a request that stays open.
        if (xpc_get_type(m) != XPC_TYPE_DICTIONARY || xpc_dictionary_get_bool(m, "silent")) {
            return;
        }
        xpc_object_t reply = xpc_dictionary_create_reply(m);
        xpc_dictionary_set_uint64(reply, "n", xpc_dictionary_get_uint64(m, "n") + 1);
        xpc_connection_send_message(b, reply);
        xpc_release(reply);
    });
    xpc_connection_resume(a);
    xpc_connection_resume(b);
    // Both ends of the pair were made by this process, so the peer's process id is our own.
    EXPECT_EQ(xpc_connection_get_pid(a), ::getpid());

    // A one-way message has no reply context.
    xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_bool(m, "silent", true);
    xpc_connection_send_message(a, m);
    xpc_object_t got = bEvents.next();
    ASSERT_EQ(xpc_get_type(got), XPC_TYPE_DICTIONARY);
    EXPECT_EQ(xpc_dictionary_create_reply(got), nullptr);
    xpc_release(got);
    xpc_release(m);

    // Replies reach the handler on the queue given, and the blocking form returns them.
    dispatch_queue_t replies = dispatch_queue_create("test.replies", DISPATCH_QUEUE_SERIAL);
    Events replyEvents;
    m = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_uint64(m, "n", 41);
    xpc_connection_send_message_with_reply(a, m, replies, replyEvents.handler());
    got = replyEvents.next();
    EXPECT_EQ(xpc_dictionary_get_uint64(got, "n"), 42u);
    xpc_release(got);
    xpc_object_t reply = xpc_connection_send_message_with_reply_sync(a, m);
    EXPECT_EQ(xpc_dictionary_get_uint64(reply, "n"), 42u);
    xpc_release(reply);
    xpc_release(m);
    // Both requests with n = 41 also went into bEvents. They are taken out here, or the next
    // section would mistake one of them for its own request.
    xpc_release(bEvents.next());
    xpc_release(bEvents.next());

    // A request still waiting when the other side goes gets CONNECTION_INVALID, and the
    // handler's last event is the same.
    m = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_bool(m, "silent", true);
    xpc_connection_send_message_with_reply(a, m, replies, replyEvents.handler());
    xpc_release(m);
    // Waiting for b to receive the request makes sure that it is pending when b is cancelled;
    // otherwise the cancel could overtake it.
    xpc_release(bEvents.next());  // b has it, and does not answer
    xpc_connection_cancel(b);
    EXPECT_EQ(replyEvents.next(), XPC_ERROR_CONNECTION_INVALID);
    EXPECT_EQ(aEvents.next(), XPC_ERROR_CONNECTION_INVALID);
    EXPECT_EQ(bEvents.next(), XPC_ERROR_CONNECTION_INVALID);
    // Sends after the end go nowhere; a request is answered at once with the error.
    m = xpc_dictionary_create(nullptr, nullptr, 0);
    reply = xpc_connection_send_message_with_reply_sync(a, m);
    EXPECT_EQ(reply, XPC_ERROR_CONNECTION_INVALID);
    xpc_release(m);
    xpc_release(a);
    xpc_release(b);
    dispatch_release(replies);
    // The sockets may be closed a little after the last event, on another thread, so the count is
    // polled rather than read once.
    EXPECT_TRUE(pollUntil([&] { return openFdCount() == fdsBefore; }, kHang));
}

// A connection that is suspended holds its events back, the peer's hang-up included; its end
// handler still runs at once. The held events come once it is resumed, the end last.
TEST(XpcConnection, EndHandlerRunsWhileTheConnectionIsSuspended) {
    startDispatch();
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    xpc_connection_t a = qmh::xpc::connectionCreateFromSocket(sv[0]);
    xpc_connection_t b = qmh::xpc::connectionCreateFromSocket(sv[1]);
    Events bEvents, ends;
    xpc_connection_set_event_handler(a, [](xpc_object_t) {});
    xpc_connection_set_event_handler(b, bEvents.handler());
    dispatch_queue_t queue = dispatch_queue_create("test.end", DISPATCH_QUEUE_SERIAL);
    // The end handler gets a queue of its own, apart from the suspended connection. The error
    // object is pushed only as a mark that the handler ran.
    qmh::xpc::connectionSetEndHandler(b, queue, [&] { ends.push(XPC_ERROR_CONNECTION_INVALID); });
    xpc_connection_resume(a);
    xpc_connection_resume(b);
    xpc_connection_suspend(b);
    xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_connection_send_message(a, m);
    xpc_release(m);
    // The message went out first, so b has both a message and a hang-up to hold back.
    xpc_connection_cancel(a);
    EXPECT_EQ(ends.next(), XPC_ERROR_CONNECTION_INVALID);
    // Checked after the end handler has run. By then the hang-up, which follows the message in the
    // stream, has reached b, so an empty queue means that events are held back and not that they
    // are still on their way.
    EXPECT_EQ(bEvents.size(), 0u);
    xpc_connection_resume(b);
    xpc_object_t got = bEvents.next();
    EXPECT_EQ(xpc_get_type(got), XPC_TYPE_DICTIONARY);
    xpc_release(got);
    EXPECT_EQ(bEvents.next(), XPC_ERROR_CONNECTION_INVALID);
    // Set once the connection has ended: it runs at once.
    qmh::xpc::connectionSetEndHandler(b, queue, [&] { ends.push(XPC_ERROR_CONNECTION_INVALID); });
    EXPECT_EQ(ends.next(), XPC_ERROR_CONNECTION_INVALID);
    xpc_release(a);
    xpc_release(b);
    dispatch_release(queue);
}

// A connection cancelled while it is still reading a stream of frames: a frame it finishes
// reading after the end is dropped, so the end is its handler's last event and the
// connection, once released, lets go of its handler (it is freed). Repeated, since the
// cancel must land while a frame is being decoded.
TEST(XpcConnection, AFrameReadAfterTheEndIsDroppedAndTheConnectionGoes) {
    constexpr int kRounds = 60;
    constexpr int kFrames = 50;
    // Each frame is slow to decode: the reader is most of its time inside one.
    xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_object_t list = xpc_array_create(nullptr, 0);
    for (std::size_t i = 0; i < qmh::xpc::kMaxArrayCount; ++i) {
        xpc_array_set_uint64(list, XPC_ARRAY_APPEND, i);
    }
    xpc_dictionary_set_value(m, "list", list);
    xpc_release(list);
    for (int round = 0; round < kRounds; ++round) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        xpc_connection_t a = qmh::xpc::connectionCreateFromSocket(sv[0]);
        xpc_connection_t b = qmh::xpc::connectionCreateFromSocket(sv[1]);
        xpc_connection_set_event_handler(a, [](xpc_object_t) {});
        struct Seen {
            std::mutex mutex;
            std::condition_variable cond;
            std::size_t messages = 0;
            bool ended = false;
            bool afterEnd = false;
        };
        auto seen = std::make_shared<Seen>();
        // The handler's copy of seen is the only strong reference left after the reset below, so
        // held expires exactly when the connection destroys its handler. That makes the freeing of
        // the connection visible from outside.
        const std::weak_ptr<Seen> held = seen;
        xpc_connection_set_event_handler(b, [seen](xpc_object_t e) {
            std::lock_guard lock(seen->mutex);
            // Worked out before ended is updated, so the end itself does not count as an event
            // after the end, while a message or a second end would.
            seen->afterEnd = seen->afterEnd || seen->ended;
            if (e == XPC_ERROR_CONNECTION_INVALID) {
                seen->ended = true;
            } else if (xpc_get_type(e) == XPC_TYPE_DICTIONARY) {
                ++seen->messages;
            }
            seen->cond.notify_all();
        });
        xpc_connection_resume(a);
        // Sent before b is resumed, so a backlog of frames is waiting and the reader is kept busy
        // when the cancel comes.
        for (int i = 0; i < kFrames; ++i) {
            xpc_connection_send_message(a, m);
        }
        xpc_connection_resume(b);
        {
            std::unique_lock lock(seen->mutex);
            // One delivered message shows that the reader is at work, with up to 49 further frames
            // still to come.
            ASSERT_TRUE(seen->cond.wait_for(lock, kHang, [&] { return seen->messages > 0; }));
        }
        xpc_connection_cancel(b);
        // The test lets go of b while a frame may be in the middle of decoding, so the connection
        // has to stay alive by itself until its end has been delivered.
        xpc_release(b);
        {
            std::unique_lock lock(seen->mutex);
            ASSERT_TRUE(seen->cond.wait_for(lock, kHang, [&] { return seen->ended; }));
        }
        seen.reset();
        EXPECT_TRUE(pollUntil([&] { return held.expired(); })) << "round " << round;
        xpc_connection_cancel(a);
        xpc_release(a);
        // Still alive after the wait means that the handler was never let go. The extra check
        // tells whether a late frame was delivered as well.
        if (auto s = held.lock()) {
            std::lock_guard lock(s->mutex);
            EXPECT_FALSE(s->afterEnd) << "an event after the end, round " << round;
            break;  // the connection is kept: the other rounds would only repeat it
        }
    }
    xpc_release(m);
}

// Large data values go out from where they are, a little at a time through small socket
// buffers, while the sender has already let go of the message: every byte arrives, in order.
TEST(XpcConnection, LargeDataArrivesWholeThroughSmallSocketBuffers) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    for (int s : sv) {
        // Far smaller than the values sent, so a single value needs many partial writes, and the
        // sender has to resume each time at the right byte.
        const int size = 4096;
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    xpc_connection_t a = qmh::xpc::connectionCreateFromSocket(sv[0]);
    xpc_connection_t b = qmh::xpc::connectionCreateFromSocket(sv[1]);
    Events aEvents, bEvents;
    xpc_connection_set_event_handler(a, aEvents.handler());
    xpc_connection_set_event_handler(b, bEvents.handler());
    xpc_connection_resume(a);
    xpc_connection_resume(b);

    auto message = [](std::size_t seed) {
        xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
        xpc_object_t list = xpc_array_create(nullptr, 0);
        // The first and last sizes are above the 65536 bytes from which the encoder leaves data
        // out of the body; the 5 bytes between them are copied into it. Sending thus has to switch
        // between the body and outside memory within one message.
        for (std::size_t size : {std::size_t{70000}, std::size_t{5}, std::size_t{300001}}) {
            std::vector<std::uint8_t> bytes(size);
            for (std::size_t i = 0; i < size; ++i) {
                // i * 7 alone repeats every 256 bytes; i / 251 breaks that up. With seed 0, byte 0
                // is 0 but byte 256 is 1, so a block that is lost, repeated or moved by 256 bytes
                // shows.
                bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + seed);
            }
            xpc_object_t v = xpc_data_create(bytes.data(), size);
            xpc_array_append_value(list, v);
            xpc_release(v);
        }
        xpc_dictionary_set_value(m, "list", list);
        xpc_release(list);
        xpc_dictionary_set_uint64(m, "seed", seed);
        return m;
    };
    std::vector<xpc_object_t> sent;
    for (std::size_t seed = 0; seed < 3; ++seed) {
        xpc_object_t m = message(seed);
        xpc_connection_send_message(a, m);
        xpc_release(m);  // the connection keeps what it still has to send
        // The sent message is gone, so an equal one is built for the comparison. The "seed" entry
        // and the shifted bytes tell the three messages apart, which also checks their order.
        sent.push_back(message(seed));
    }
    for (xpc_object_t m : sent) {
        xpc_object_t got = bEvents.next();
        ASSERT_EQ(xpc_get_type(got), XPC_TYPE_DICTIONARY);
        EXPECT_TRUE(xpc_equal(got, m));
        xpc_release(got);
        xpc_release(m);
    }
    xpc_connection_cancel(a);
    EXPECT_EQ(bEvents.next(), XPC_ERROR_CONNECTION_INVALID);
    EXPECT_EQ(aEvents.next(), XPC_ERROR_CONNECTION_INVALID);
    xpc_release(a);
    xpc_release(b);
}

class XpcProcess : public ::testing::Test {
protected:
    ServiceDir dir_;
    std::string name_ = uniqueName("peer");
};

TEST_F(XpcProcess, TwoProcessesExchangeEveryValueTypeBothWays) {
    Child server({XPC_TEST_PEER, "serve", name_});
    // The child prints this once it serves. Connecting earlier could find nobody at the socket.
    ASSERT_EQ(server.readLine(), "ready");

    xpc_connection_t c = xpc_connection_create_mach_service(name_.c_str(), nullptr, 0);
    Events events;
    xpc_connection_set_event_handler(c, events.handler());
    xpc_connection_resume(c);

    constexpr std::size_t kShmem = 64u << 20;
    // The mapping is private, yet the server's write to its last byte is expected to appear in it
    // below. xpc_shmem_create therefore has to make this very region shared, as a copy made for
    // sending would never show that write.
    void* region =
        ::mmap(nullptr, kShmem, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    std::memset(region, 0x11, kShmem);
    // One byte that differs from the fill, so that the server's report of the first byte proves it
    // read this memory from its start.
    static_cast<std::uint8_t*>(region)[0] = 0x42;
    xpc_object_t shmem = xpc_shmem_create(region, kShmem);
    ASSERT_NE(shmem, nullptr);
    IOSurfaceRef surface = makeSurface(128, 64, 4, 0x5A);
    xpc_object_t surfaceObject = IOSurfaceCreateXPCObject(surface);

    xpc_object_t request = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(request, "op", "echo");
    xpc_dictionary_set_uint64(request, "n", 0xFFFFFFFFE00002C2ull);
    xpc_dictionary_set_bool(request, "t", true);
    xpc_dictionary_set_data(request, "d", "\x00\x01\x02\xff", 4);
    xpc_object_t array = xpc_array_create(nullptr, 0);
    xpc_array_set_uint64(array, XPC_ARRAY_APPEND, 7);
    xpc_array_set_uint64(array, XPC_ARRAY_APPEND, 9);
    xpc_dictionary_set_value(request, "a", array);
    xpc_object_t inner = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(inner, "deep", "value");
    xpc_dictionary_set_value(request, "inner", inner);
    xpc_dictionary_set_value(request, "shmem", shmem);
    xpc_dictionary_set_value(request, "surface", surfaceObject);

    xpc_object_t reply = xpc_connection_send_message_with_reply_sync(c, request);
    ASSERT_EQ(xpc_get_type(reply), XPC_TYPE_DICTIONARY);
    for (const char* key : {"op", "n", "t", "d", "a", "inner"}) {
        EXPECT_TRUE(
            xpc_equal(xpc_dictionary_get_value(reply, key), xpc_dictionary_get_value(request, key)))
            << key;
    }
    EXPECT_EQ(xpc_dictionary_get_uint64(reply, "shmemFirst"), 0x42u);
    EXPECT_EQ(xpc_dictionary_get_uint64(reply, "shmemSize"), kShmem);
    // Looked for at the far end of the 64 MiB, so the whole length must be shared and not just its
    // first pages.
    EXPECT_EQ(static_cast<std::uint8_t*>(region)[kShmem - 1], 0x77);  // the server's write
    // The server sends back the process and user ids it saw for its peer, which must be those of
    // this process. The checks after it look at the server in the same way from here.
    EXPECT_EQ(xpc_dictionary_get_uint64(reply, "pid"), static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ(xpc_dictionary_get_uint64(reply, "uid"), ::getuid());
    EXPECT_EQ(xpc_connection_get_pid(c), server.pid());
    EXPECT_EQ(xpc_connection_get_euid(c), ::geteuid());

    // The server's own shared memory and surface, and ours coming back.
    void* mapped = nullptr;
    const std::size_t size = xpc_shmem_map(xpc_dictionary_get_value(reply, "serverShmem"), &mapped);
    ASSERT_EQ(size, kShmem);
    EXPECT_TRUE(allBytes(mapped, size, 0xA5));
    EXPECT_EQ(qmh::xpc::unmapShmem(mapped, size), 0);
    IOSurfaceRef theirs =
        IOSurfaceLookupFromXPCObject(xpc_dictionary_get_value(reply, "serverSurface"));
    ASSERT_NE(theirs, nullptr);
    // 256 times 128 times 4 is 131072 bytes, a different size from our own surface, so the two
    // cannot be mixed up unnoticed.
    EXPECT_EQ(IOSurfaceGetAllocSize(theirs), 256u * 128 * 4);
    EXPECT_TRUE(allBytes(IOSurfaceGetBaseAddress(theirs), IOSurfaceGetAllocSize(theirs), 0x3C));
    CFRelease(theirs);
    IOSurfaceRef ours = IOSurfaceLookupFromXPCObject(xpc_dictionary_get_value(reply, "surface"));
    EXPECT_EQ(ours, surface);  // the same memory is the same surface in this process
    // The lookup added a reference to the surface this test already holds, so it is given back
    // here and the test's own one at the end.
    CFRelease(ours);
    mapped = nullptr;
    ASSERT_EQ(xpc_shmem_map(xpc_dictionary_get_value(reply, "shmem"), &mapped), kShmem);
    EXPECT_EQ(static_cast<std::uint8_t*>(mapped)[0], 0x42);
    qmh::xpc::unmapShmem(mapped, kShmem);
    xpc_release(reply);

    // Asynchronous replies too, then the server leaves: the named connection is interrupted,
    // and the next send reaches a new server.
    dispatch_queue_t q = dispatch_queue_create("test.replies", DISPATCH_QUEUE_SERIAL);
    Events replies;
    xpc_object_t bye = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(bye, "op", "exit");
    xpc_connection_send_message_with_reply(c, bye, q, replies.handler());
    xpc_object_t r = replies.next();
    EXPECT_EQ(xpc_get_type(r), XPC_TYPE_DICTIONARY);
    xpc_release(r);
    // The server is gone for certain before the interruption is looked for and before a second one
    // takes the same name.
    EXPECT_EQ(server.wait(), 0);
    // INTERRUPTED and not INVALID: a connection made by name stays usable, unlike one made from a
    // socket, whose end is final.
    EXPECT_EQ(events.next(), XPC_ERROR_CONNECTION_INTERRUPTED);

    Child again({XPC_TEST_PEER, "serve", name_});
    ASSERT_EQ(again.readLine(), "ready");
    xpc_object_t small = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(small, "op", "none");
    reply = xpc_connection_send_message_with_reply_sync(c, small);
    EXPECT_EQ(xpc_get_type(reply), XPC_TYPE_DICTIONARY);
    // The same connection now reports the new child's process id, which shows that it connected
    // afresh and did not answer from anything kept.
    EXPECT_EQ(xpc_connection_get_pid(c), again.pid());
    xpc_release(reply);
    xpc_connection_cancel(c);
    EXPECT_EQ(events.next(), XPC_ERROR_CONNECTION_INVALID);

    xpc_release(small);
    xpc_release(bye);
    dispatch_release(q);
    xpc_release(c);
    xpc_release(request);
    xpc_release(inner);
    xpc_release(array);
    xpc_release(surfaceObject);
    CFRelease(surface);
    xpc_release(shmem);
    ::munmap(region, kShmem);
}

// The service is checked against a client in another language that gets only the socket path, so
// the two cannot agree merely by sharing a mistake in one codec. The script's "ok" line and its
// exit status must both be right.
TEST_F(XpcProcess, PythonClientWrittenFromTheReadmeTalksToTheListener) {
    Child server({XPC_TEST_PEER, "serve", name_});
    ASSERT_EQ(server.readLine(), "ready");
    const std::string script = std::string(XPC_TESTS_DIR) + "/xpc_client.py";
    Child client({"/usr/bin/python3", script, dir_.socket(name_)});
    EXPECT_EQ(client.readLine(), "ok");
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(XpcProcess, ListenerTakesItsSocketFromActivation) {
    // The socket is bound here, as systemd would, and handed over as descriptor 3. A listener
    // that ignored it would find the path served and exit.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, dir_.socket(name_).c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The socket listens before the service starts, so a client may connect early and wait in the
    // backlog.
    ASSERT_EQ(::listen(s, 16), 0);
    // LISTEN_PID must be the process id of the listener itself. The shell writes its own id as $$
    // and then replaces itself with exec, which keeps the id. $0 is the peer program, the first
    // argument after the command string.
    const std::string command = "export LISTEN_PID=$$ LISTEN_FDS=1 LISTEN_FDNAMES=" + name_ +
                                "; exec \"$0\" serve " + name_;
    Child server({"/bin/sh", "-c", command, XPC_TEST_PEER}, {}, s);
    ::close(s);
    ASSERT_EQ(server.readLine(), "ready");
    xpc_connection_t c = xpc_connection_create(name_.c_str(), nullptr);
    xpc_connection_set_event_handler(c, [](xpc_object_t) {});
    xpc_connection_resume(c);
    xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(m, "op", "exit");
    xpc_object_t reply = xpc_connection_send_message_with_reply_sync(c, m);
    EXPECT_EQ(xpc_get_type(reply), XPC_TYPE_DICTIONARY);
    // (The service's credentials are those of whoever made the socket, here this process.)
    EXPECT_EQ(server.wait(), 0);
    xpc_release(reply);
    xpc_release(m);
    xpc_connection_cancel(c);
    xpc_release(c);
}

// Raw frames against an in-process listener.
class XpcMalformed : public ::testing::Test {
protected:
    ServiceDir dir_;
    std::string name_ = uniqueName("raw");

    int connectRaw() { return qmh::xpc::testing::connectRaw(dir_.socket(name_)); }
};

TEST_F(XpcMalformed, EachBadFrameEndsOnlyItsConnectionWithEveryDescriptorClosed) {
    EchoListener listener(name_);
    // Counted before any peer of its own exists: a peer's socket may close just after its
    // last event (and sockets of earlier tests' peers may still be closing).
    const std::size_t fdsBefore = openFdCount();
    ASSERT_TRUE(pingPong(name_));
    ASSERT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
    // At most as many, not exactly as many: sockets left from earlier tests may close after the
    // first count and bring it down.
    ASSERT_TRUE(pollUntil([&] { return openFdCount() <= fdsBefore; }, kHang));

    auto frame = [](const Wire& body, std::uint32_t fds, std::uint16_t kind = 1,
                    std::uint64_t replyTo = 0) {
        // The header counts the descriptors it is told to, whatever is sent along, so a case can
        // announce one and send two. Kind 1 is a one-way message, 2 a request and 3 a reply.
        Wire f = Wire::header(kind, 1, replyTo, static_cast<std::uint32_t>(body.bytes.size()), fds);
        return f.append(body);
    };
    const Wire ping = Wire().dict(1).key("op").string("ping");
    const Wire oneShmem = Wire().dict(1).key("m").shmem(0, 0, 4096);
    struct Step {
        // One send: its bytes with the descriptors that go along. Cases with two steps split a
        // frame over two sends.
        std::vector<std::uint8_t> bytes;
        std::vector<FdKind> fds;
    };
    struct Bad {
        const char* name;
        std::vector<Step> steps;
    };
    // Announces the body's length but no descriptors, so the one that comes with the body in the
    // second step belongs to no frame.
    std::vector<std::uint8_t> headerOnly =
        Wire::header(2, 1, 0, static_cast<std::uint32_t>(oneShmem.bytes.size()), 0).bytes;
    // The first two spell out the header to get one field wrong: magic, version, kind, id,
    // replyTo, body length and descriptor count, 32 bytes in all. The others have a good header
    // form and fail on a limit, the body, the descriptors or, in the last case, a reply to request
    // 0.
    const Bad cases[] = {
        {"bad magic", {{Wire().raw("XXXX").u16(1).u16(1).u64(1).u64(0).u32(0).u32(0).bytes, {}}}},
        {"unknown version",
         {{Wire().raw("QXPC").u16(2).u16(1).u64(1).u64(0).u32(0).u32(0).bytes, {}}}},
        {"body over the limit", {{Wire::header(1, 1, 0, qmh::xpc::kMaxBodySize + 1, 0).bytes, {}}}},
        {"duplicate key",
         {{frame(Wire().dict(2).key("k").uint64(1).key("k").uint64(1), 0).bytes, {}}}},
        {"unterminated string",
         {{frame(Wire().dict(1).key("s").u8(4).u32(2).raw("ab"), 0).bytes, {}}}},
        {"unknown tag", {{frame(Wire().dict(1).key("k").u8(42), 0).bytes, {}}}},
        {"descriptor count mismatch",
         {{frame(oneShmem, 1).bytes, {FdKind::kSealed, FdKind::kSealed}}}},
        {"descriptors without a header", {{headerOnly, {}}, {oneShmem.bytes, {FdKind::kSealed}}}},
        {"descriptors cut short",
         {{frame(oneShmem, 1).bytes, std::vector<FdKind>(12, FdKind::kSealed)}}},
        {"pipe", {{frame(oneShmem, 1).bytes, {FdKind::kPipe}}}},
        {"file", {{frame(oneShmem, 1).bytes, {FdKind::kFile}}}},
        {"unsealed memfd", {{frame(oneShmem, 1).bytes, {FdKind::kUnsealed}}}},
        {"short memfd",
         {{frame(Wire().dict(1).key("m").shmem(0, 0, 8192), 1).bytes, {FdKind::kShort}}}},
        {"reply kind without a request id", {{frame(ping, 0, 3, 0).bytes, {}}}},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.name);
        const int s = connectRaw();
        ASSERT_GE(s, 0);
        for (const Step& step : bad.steps) {
            std::vector<int> fds;
            for (FdKind k : step.fds) {
                fds.push_back(makeFd(k, 8192));
            }
            sendWithFds(s, step.bytes, fds);  // may fail once the service has hung up
            // Sending gives the receiver descriptors of its own. The listener lives in this
            // process, so ours must be closed for the count below to show whether it closed its
            // own.
            for (int fd : fds) {
                ::close(fd);
            }
        }
        EXPECT_TRUE(closedByPeer(s));
        ::close(s);
        // Waiting for the end here, inside the loop, ties it to this case and leaves ends empty
        // for the ping that follows.
        xpc_object_t end = listener.ends.next();
        EXPECT_EQ(end, XPC_ERROR_CONNECTION_INVALID);
        // Whatever the service received is closed again.
        EXPECT_TRUE(pollUntil([&] { return openFdCount() <= fdsBefore; }, kHang))
            << openFdCount() << " open, " << fdsBefore << " before";
        // And it serves others all along.
        EXPECT_TRUE(pingPong(name_));
        EXPECT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
    }
    // A well-formed frame from the same kind of raw client is answered.
    const int s = connectRaw();
    // Kind 2 is a request with id 1, so the answer must be a reply whose replyTo is 1. Only its
    // header is read; the body goes unread with the socket.
    ASSERT_TRUE(sendWithFds(s, frame(ping, 0, 2).bytes, {}));
    std::uint8_t header[qmh::xpc::kHeaderSize];
    ASSERT_EQ(::read(s, header, sizeof header), static_cast<ssize_t>(sizeof header));
    qmh::xpc::FrameHeader h;
    std::string error;
    ASSERT_TRUE(qmh::xpc::decodeHeader(header, h, &error)) << error;
    EXPECT_EQ(h.kind, qmh::xpc::FrameKind::kReply);
    EXPECT_EQ(h.replyTo, 1u);
    ::close(s);
    EXPECT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
}

TEST_F(XpcMalformed, FramesArrivingTogetherAreEachAnswered) {
    // Several frames in one send, the descriptors given with the send's first byte: whichever
    // frames read together, each takes the descriptors its header counts.
    EchoListener listener(name_);
    const Wire ping = Wire().dict(1).key("op").string("ping");
    const Wire shmem = Wire().dict(1).key("m").shmem(0, 0, 4096);
    auto request = [](const Wire& body, std::uint64_t id, std::uint32_t fds) {
        // Both shmem frames name descriptor 0, which counts within the frame's own descriptors and
        // not within everything sent. A reader that gave the first frame all of them would fail
        // the first and starve the second.
        return Wire::header(2, id, 0, static_cast<std::uint32_t>(body.bytes.size()), fds)
            .append(body);
    };
    struct Together {
        const char* name;
        std::vector<std::pair<const Wire*, std::uint32_t>> frames;  // body, descriptors
    };
    const Together cases[] = {
        {"two without descriptors", {{&ping, 0}, {&ping, 0}}},
        {"descriptors for the second", {{&ping, 0}, {&shmem, 1}}},
        {"descriptors for the first", {{&shmem, 1}, {&ping, 0}}},
        {"descriptors for both", {{&shmem, 1}, {&shmem, 1}, {&ping, 0}}},
    };
    for (const Together& t : cases) {
        SCOPED_TRACE(t.name);
        const int s = connectRaw();
        ASSERT_GE(s, 0);
        Wire all;
        std::vector<int> fds;
        std::uint64_t id = 0;
        for (const auto& [body, count] : t.frames) {
            // Ids run from 1 in the order of the frames, and the descriptors are gathered in that
            // same order, since the receiver can tell them apart only by position.
            all.append(request(*body, ++id, count));
            for (std::uint32_t i = 0; i < count; ++i) {
                fds.push_back(makeFd(FdKind::kSealed, 8192));
            }
        }
        ASSERT_TRUE(sendWithFds(s, all.bytes, fds));
        for (int fd : fds) {
            ::close(fd);
        }
        for (std::uint64_t want = 1; want <= id; ++want) {
            std::uint8_t header[qmh::xpc::kHeaderSize];
            ASSERT_EQ(::recv(s, header, sizeof header, MSG_WAITALL),
                      static_cast<ssize_t>(sizeof header))
                << "reply " << want;
            qmh::xpc::FrameHeader h;
            std::string error;
            ASSERT_TRUE(qmh::xpc::decodeHeader(header, h, &error)) << error;
            EXPECT_EQ(h.replyTo, want);
            // The body is read only to move past it. Otherwise the next header would be read from
            // the middle of this reply.
            std::vector<std::uint8_t> body(h.bodyLength);
            ASSERT_EQ(::recv(s, body.data(), body.size(), MSG_WAITALL),
                      static_cast<ssize_t>(body.size()));
        }
        ::close(s);
        EXPECT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
    }
}

TEST_F(XpcMalformed, PeerLeavingSixteenMebibytesUnreadIsDropped) {
    EchoListener listener(name_);
    const int s = connectRaw();
    ASSERT_GE(s, 0);
    // The answer is five messages of nearly 4 MiB, close to 20 MiB in all, which is more than the
    // 16 MiB a peer may leave waiting.
    const Wire flood = Wire().dict(1).key("op").string("flood");
    Wire f = Wire::header(1, 1, 0, static_cast<std::uint32_t>(flood.bytes.size()), 0);
    f.append(flood);
    ASSERT_TRUE(sendWithFds(s, f.bytes, {}));
    // Nothing is read until the service has given up on this client.
    EXPECT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
    EXPECT_TRUE(closedByPeer(s));
    ::close(s);
    // Dropping the client that would not read must leave the listener able to serve the next one.
    EXPECT_TRUE(pingPong(name_));
    // The listener's handler records that peer's end too: it must not outlive the listener.
    EXPECT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
}

// Out of descriptors, the listener retries accepting a pause apart instead of at once, and
// serves the waiting client once descriptors are free again.
TEST_F(XpcMalformed, OutOfDescriptorsAtAcceptPausesWithoutSpinning) {
    EchoListener listener(name_);
    // No descriptor may be freed under the limit below: connections of earlier tests, and
    // then the peer's socket, close first. The listener holds its socket and the accept
    // source's copy.
    const auto onlyTheListener = [] { return socketCount() == 2; };
    ASSERT_TRUE(pollUntil(onlyTheListener, kHang));
    const std::size_t fdsIdle = openFdCount();
    ASSERT_TRUE(pingPong(name_));
    ASSERT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
    ASSERT_TRUE(pollUntil([&] { return openFdCount() <= fdsIdle && onlyTheListener(); }, kHang));
    // Made before the limit is lowered, since the client could not get a socket afterwards.
    // Connecting it later needs no new descriptor on this side.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, dir_.socket(name_).c_str());
    // F_DUPFD from 0 gives the lowest free number, and closing it frees that number again. The
    // limit is one above the highest number allowed: if 9 is the lowest free one, a limit of 9
    // allows only 0 to 8, which are all in use. Descriptors already open above the limit go on
    // working.
    const int lowestFree = ::fcntl(s, F_DUPFD, 0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);  // no new descriptor can be had
    {
        std::lock_guard lock(gAccepts.mutex);
        // Accepts made for the ping above must not count, so the log starts afresh just before the
        // limit falls.
        gAccepts.outOfDescriptors.clear();
        gAccepts.calls = 0;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Succeeds without an accept: the connection waits in the listener's backlog, which is what
    // makes the listener try again and again.
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    constexpr std::size_t kPauses = 3;
    const bool paused = pollUntil(
        [] {
            std::lock_guard lock(gAccepts.mutex);
            return gAccepts.outOfDescriptors.size() >= kPauses;
        },
        kHang);
    std::vector<std::chrono::steady_clock::time_point> failures;
    std::size_t calls;
    {
        std::lock_guard lock(gAccepts.mutex);
        // Copied under the lock, so that the times and the number of calls belong together and
        // later accepts cannot change them.
        failures = gAccepts.outOfDescriptors;
        calls = gAccepts.calls;
    }
    // Restored before the results are asserted, because an assertion that leaves the test here
    // would leave the whole process unable to open anything.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(paused);
    // Each retry waits for the pause (at least 100 ms, more on a loaded machine).
    for (std::size_t i = 1; i < kPauses; ++i) {
        // Three failures give two gaps to check. The bound is a little under the pause, to allow
        // for the time between the failed call and its entry in the log.
        EXPECT_GE(failures[i] - failures[i - 1], 90ms) << "retry " << i;
    }
    // Allows a single accept that ended in anything but EMFILE. A listener that kept calling in
    // between would go past it.
    EXPECT_LE(calls, failures.size() + 1);
    // The client that waited meanwhile is answered.
    const Wire ping = Wire().dict(1).key("op").string("ping");
    Wire f = Wire::header(2, 1, 0, static_cast<std::uint32_t>(ping.bytes.size()), 0);
    f.append(ping);
    // The same socket that waited in the backlog while no descriptor was to be had.
    ASSERT_TRUE(sendWithFds(s, f.bytes, {}));
    std::uint8_t header[qmh::xpc::kHeaderSize];
    ASSERT_EQ(::recv(s, header, sizeof header, MSG_WAITALL), static_cast<ssize_t>(sizeof header));
    qmh::xpc::FrameHeader h;
    std::string error;
    ASSERT_TRUE(qmh::xpc::decodeHeader(header, h, &error)) << error;
    EXPECT_EQ(h.kind, qmh::xpc::FrameKind::kReply);
    ::close(s);
    EXPECT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
}

TEST_F(XpcMalformed, StaleSocketIsReplacedAndALiveOneStopsTheSecondListener) {
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, dir_.socket(name_).c_str());
        // Binding creates the socket file and closing does not remove it. A plain bind by the
        // listener would then fail because the address is in use, so it has to find out that
        // nobody answers and replace the file.
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);  // the file stays, nobody listens: stale
    }
    EchoListener listener(name_);
    EXPECT_TRUE(pingPong(name_));
    EXPECT_EQ(listener.ends.next(), XPC_ERROR_CONNECTION_INVALID);
    // The listener has threads running, and a plain fork would copy only the calling one. This
    // style starts the test program again for the death test, so the child runs the test from its
    // beginning, with a first listener of its own under a name from its own process id.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            xpc_connection_t second = xpc_connection_create_mach_service(
                name_.c_str(), nullptr, XPC_CONNECTION_MACH_SERVICE_LISTENER);
            xpc_connection_set_event_handler(second, [](xpc_object_t) {});
            xpc_connection_resume(second);
        },
        ::testing::ExitedWithCode(1), "another process serves");
}

}  // namespace
