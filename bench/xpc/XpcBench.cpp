// XPC against what it stands on, in the same run and between the same two processes (this
// program and a copy of itself started as the service):
// - request/reply round trip against a bare socket-pair round trip of the same bytes
//   (median and 99th percentile);
// - one-way 4 MiB data messages against a bare stream of the same bytes;
// - a 4 MiB shared memory handed over and mapped by the service (one request/reply) against
//   a memcpy of 4 MiB.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/FdIo.h"
#include "bench/ServiceCopy.h"
#include "dispatch/dispatch.h"
#include "xpc/Codec.h"
#include "xpc/xpc.h"

namespace {

using qmh::bench::Clock;
using qmh::bench::percentile;
using qmh::bench::readAll;
using qmh::bench::seconds;
using qmh::bench::writeAll;

constexpr const char* kService = "bench.xpc";
constexpr int kRoundTrips = 20000;
constexpr int kBlocks = 10;
constexpr int kBigMessages = 48;
constexpr int kWindow = 3;
constexpr std::size_t kBigData = qmh::xpc::kMaxBodySize - 64;
constexpr std::size_t kShmemSize = 4u << 20;
constexpr int kShmemRounds = 200;

// ---- the service process ----

// The bare side: a 9-byte command (kind, length), then echo `length` bytes back ('e') or
// swallow them and answer one byte ('s').
void bareServer(int fd) {
    std::vector<char> buf(64u << 20);
    for (;;) {
        char kind;
        std::uint64_t length;
        if (!readAll(fd, &kind, 1) || !readAll(fd, &length, 8)) {
            return;
        }
        if (kind == 'e' && length <= buf.size()) {
            // Echo loop: `length` is the message size; the stream carries messages until a
            // zero-length one.
            for (;;) {
                if (!readAll(fd, buf.data(), length)) {
                    return;
                }
                if (buf[0] == 0) {
                    break;
                }
                writeAll(fd, buf.data(), length);
            }
        } else {
            while (length > 0) {
                const std::size_t n = std::min<std::uint64_t>(length, buf.size());
                if (!readAll(fd, buf.data(), n)) {
                    return;
                }
                length -= n;
            }
            writeAll(fd, "k", 1);
        }
    }
}

int serve() {
    std::thread(bareServer, 3).detach();
    static std::atomic<std::uint64_t> received{0};
    xpc_connection_t listener =
        xpc_connection_create_mach_service(kService, nullptr, XPC_CONNECTION_MACH_SERVICE_LISTENER);
    xpc_connection_set_event_handler(listener, [](xpc_object_t event) {
        if (xpc_get_type(event) != XPC_TYPE_CONNECTION) {
            return;
        }
        xpc_connection_t peer = xpc_retain(event);
        xpc_connection_set_event_handler(peer, [peer](xpc_object_t m) {
            if (xpc_get_type(m) != XPC_TYPE_DICTIONARY) {
                if (m == XPC_ERROR_CONNECTION_INVALID) {
                    std::exit(0);
                }
                return;
            }
            std::size_t n = 0;
            const void* d = xpc_dictionary_get_data(m, "d", &n);
            if (xpc_object_t shmem = xpc_dictionary_get_value(m, "m")) {
                void* p = nullptr;
                const std::size_t size = xpc_shmem_map(shmem, &p);
                if (size > 0) {
                    qmh::xpc::unmapShmem(p, size);
                }
            }
            received += n;
            xpc_object_t reply = xpc_dictionary_create_reply(m);
            if (reply == nullptr) {
                return;
            }
            if (xpc_dictionary_get_bool(m, "echo")) {
                xpc_dictionary_set_data(reply, "d", d, n);
            } else {
                xpc_dictionary_set_uint64(reply, "received", received.exchange(0));
            }
            xpc_connection_send_message(peer, reply);
            xpc_release(reply);
        });
        xpc_connection_resume(peer);
    });
    xpc_connection_resume(listener);
    std::printf("ready\n");
    std::fflush(stdout);
    dispatch_main();
}

// ---- the measuring process ----

void report(const char* what, double ratio, const char* target, bool ok) {
    std::printf("  %-52s %6.2f   (%s: %s)\n", what, ratio, target, ok ? "met" : "NOT met");
}

int measure(const char* self) {
    ::signal(SIGPIPE, SIG_IGN);
    const qmh::bench::XpcDir dir("xpc-bench");
    const qmh::bench::ServiceCopy service = qmh::bench::startServiceCopy(self, dir);
    if (service.pid < 0) {
        return 1;
    }
    const int bare = service.bare;

    xpc_connection_t c = xpc_connection_create(kService, nullptr);
    xpc_connection_set_event_handler(c, [](xpc_object_t) {});
    xpc_connection_resume(c);

    // Round trips: the same frame bytes either way.
    const std::string payload(64, 'p');
    xpc_object_t request = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_bool(request, "echo", true);
    xpc_dictionary_set_data(request, "d", payload.data(), payload.size());
    std::vector<std::uint8_t> frame(qmh::xpc::kHeaderSize);
    std::vector<int> fds;
    qmh::xpc::encodeBody(request, frame, fds, nullptr);
    const std::uint64_t frameSize = frame.size();
    const char echo = 'e';
    writeAll(bare, &echo, 1);
    writeAll(bare, &frameSize, 8);
    frame[0] = 1;
    const auto trips = qmh::bench::timeRoundTrips(
        kRoundTrips, kBlocks,
        [&] { return xpc_connection_send_message_with_reply_sync(c, request); },
        [](xpc_object_t reply) { xpc_release(reply); }, bare, frame);
    const std::vector<double>& xpcTimes = trips.service;
    const std::vector<double>& bareTimes = trips.bare;
    frame[0] = 0;
    writeAll(bare, frame.data(), frame.size());  // ends the echo loop
    xpc_release(request);

    // 4 MiB data messages, one way, then one request as the end marker.
    const std::string big(kBigData, 'b');
    xpc_object_t bigMessage = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_data(bigMessage, "d", big.data(), big.size());
    xpc_object_t marker = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_release(xpc_connection_send_message_with_reply_sync(c, marker));  // resets the count
    // A sender may not leave 16 MiB unread with its peer, so the messages go in windows of
    // three, each closed by a request.
    auto t0 = Clock::now();
    std::uint64_t arrived = 0;
    for (int i = 0; i < kBigMessages; i += kWindow) {
        for (int j = 0; j < kWindow; ++j) {
            xpc_connection_send_message(c, bigMessage);
        }
        xpc_object_t done = xpc_connection_send_message_with_reply_sync(c, marker);
        arrived += xpc_dictionary_get_uint64(done, "received");
        xpc_release(done);
    }
    const double xpcStream = seconds(Clock::now() - t0);
    const bool allArrived = arrived == std::uint64_t{kBigMessages} * kBigData;
    const std::uint64_t total = std::uint64_t{kBigMessages} * kBigData;
    const char swallow = 's';
    t0 = Clock::now();
    writeAll(bare, &swallow, 1);
    writeAll(bare, &total, 8);
    for (int i = 0; i < kBigMessages; ++i) {
        writeAll(bare, big.data(), big.size());
    }
    char ack;
    readAll(bare, &ack, 1);
    const double bareStream = seconds(Clock::now() - t0);
    xpc_release(bigMessage);

    // Shared memory handed over and mapped, against a memcpy of the same size.
    void* region =
        ::mmap(nullptr, kShmemSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memset(region, 1, kShmemSize);
    std::vector<char> source(kShmemSize, 2), target(kShmemSize, 0);
    std::vector<double> shmemTimes, copyTimes;
    for (int i = 0; i < kShmemRounds; ++i) {
        t0 = Clock::now();
        xpc_object_t shmem = xpc_shmem_create(region, kShmemSize);
        xpc_dictionary_set_value(marker, "m", shmem);
        xpc_release(shmem);
        xpc_object_t reply = xpc_connection_send_message_with_reply_sync(c, marker);
        shmemTimes.push_back(seconds(Clock::now() - t0));
        xpc_release(reply);
        t0 = Clock::now();
        std::memcpy(target.data(), source.data(), kShmemSize);
        copyTimes.push_back(seconds(Clock::now() - t0));
        source[static_cast<std::size_t>(i)] ^= target[kShmemSize - 1];  // keeps the copy
    }
    xpc_release(marker);
    ::munmap(region, kShmemSize);

    xpc_connection_cancel(c);
    xpc_release(c);
    ::close(bare);
    int status = 0;
    ::waitpid(service.pid, &status, 0);

    const double xm = percentile(xpcTimes, 0.5), bm = percentile(bareTimes, 0.5);
    const double x99 = percentile(xpcTimes, 0.99), b99 = percentile(bareTimes, 0.99);
    const double sm = percentile(shmemTimes, 0.5), cm = percentile(copyTimes, 0.5);
    std::printf("XPC between two processes, against its baselines in the same run\n");
    std::printf(
        "  round trip of %llu-byte frames: xpc median %.1f us, p99 %.1f us; "
        "socket pair median %.1f us, p99 %.1f us\n",
        static_cast<unsigned long long>(frameSize), xm * 1e6, x99 * 1e6, bm * 1e6, b99 * 1e6);
    std::printf("  %d x %zu-byte data messages: xpc %.0f MB/s, bare stream %.0f MB/s%s\n",
                kBigMessages, kBigData, total / xpcStream / 1e6, total / bareStream / 1e6,
                allArrived ? "" : " (bytes missing!)");
    if (!allArrived) {
        std::printf("  arrived %llu of %llu bytes\n", static_cast<unsigned long long>(arrived),
                    static_cast<unsigned long long>(total));
    }
    std::printf("  4 MiB shared memory handed over and mapped: median %.1f us; memcpy %.1f us\n",
                sm * 1e6, cm * 1e6);
    std::printf("Ratios\n");
    report("round trip, median, xpc / socket pair", xm / bm, "<= 2", xm / bm <= 2);
    report("round trip, p99, xpc / socket pair", x99 / b99, "<= 3", x99 / b99 <= 3);
    report("4 MiB messages, throughput xpc / bare stream", bareStream / xpcStream, ">= 0.5",
           bareStream / xpcStream >= 0.5);
    report("4 MiB shared memory hand-over / memcpy", sm / cm, "<= 1", sm / cm <= 1);
    return allArrived ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
        return serve();
    }
    return measure(argv[0]);
}
