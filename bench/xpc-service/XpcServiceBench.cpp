// PellorinHardwareXPCService against a bare socket pair, in the same run and between the same
// two processes (this program and a copy of itself started as the service on a virtual card):
// a read-scalars request (method 104, one scalar) answered by the service against a
// socket-pair round trip of the same frame bytes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/FdIo.h"
#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "iokit/Driver.h"
#include "pellorin-sim/PellorinSim.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"
#include "xpc/Codec.h"
#include "xpc/xpc.h"

extern char** environ;

namespace {

using qmh::bench::readAll;
using qmh::bench::writeAll;

using Clock = std::chrono::steady_clock;
constexpr int kRoundTrips = 20000;
constexpr int kBlocks = 20;

// ---- the service process ----

// The bare side: the frame size, then echoes frames of that size until the descriptor ends.
void bareEcho(int fd) {
    std::uint64_t size = 0;
    if (!readAll(fd, &size, sizeof size) || size > (1u << 20)) {
        return;
    }
    std::vector<char> frame(size);
    while (readAll(fd, frame.data(), frame.size()) && writeAll(fd, frame.data(), frame.size())) {
    }
}

int serve() {
    qmh::iokit::setUpDevices({qmh::pellorinsim::driver()});
    std::thread(bareEcho, 3).detach();
    dispatch_async(dispatch_get_main_queue(), [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    XPCEndPoint::RunMachBasedXPCService(kPellorinHardwareXPCServiceName,
                                        &IOKitProxyXPCService::HandleNewRemotePeer);
}

// ---- the measuring process ----

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::uint64_t status(xpc_connection_t c, IOKitMessage* request) {
    xpc_object_t reply =
        xpc_connection_send_message_with_reply_sync(c, request->getXPCDictionary());
    request->Release();
    const std::uint64_t code = xpc_get_type(reply) == XPC_TYPE_DICTIONARY
                                   ? xpc_dictionary_get_uint64(reply, kIOReturnKey)
                                   : ~0ull;
    xpc_release(reply);
    return code;
}

int measure(const char* self) {
    ::signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/qmh-xpc-service-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        return 1;
    }
    ::setenv("QMH_XPC_DIR", dir, 1);
    int sv[2];
    int out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 ||
        ::pipe2(out, O_CLOEXEC) != 0) {
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char serveArg[] = "--serve";
    char* argv[] = {const_cast<char*>(self), serveArg, nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, self, &actions, nullptr, argv, environ) != 0) {
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    ::close(out[1]);
    char ready[6] = {};
    readAll(out[0], ready, 6);
    const int bare = sv[0];

    xpc_connection_t c =
        xpc_connection_create_mach_service(kPellorinHardwareXPCServiceName, nullptr, 0);
    xpc_connection_set_event_handler(c, [](xpc_object_t) {});
    xpc_connection_resume(c);
    const bool opened =
        status(c, IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0)) == 0;

    IOKitMessage* request = IOKitMessage::CreateReadScalarRequest(
        SelectorValue(CardSelector::GetVideoOutputDownconversionMode), 1);
    std::vector<std::uint8_t> frame(qmh::xpc::kHeaderSize);
    std::vector<int> fds;
    qmh::xpc::encodeBody(request->getXPCDictionary(), frame, fds, nullptr);
    const std::uint64_t frameSize = frame.size();
    writeAll(bare, &frameSize, sizeof frameSize);

    std::vector<double> serviceTimes, bareTimes;
    bool answered = opened;
    for (int block = 0; block < kBlocks; ++block) {
        for (int i = 0; i < kRoundTrips / kBlocks; ++i) {
            const auto t0 = Clock::now();
            xpc_object_t reply =
                xpc_connection_send_message_with_reply_sync(c, request->getXPCDictionary());
            serviceTimes.push_back(seconds(Clock::now() - t0));
            answered = answered && xpc_get_type(reply) == XPC_TYPE_DICTIONARY &&
                       xpc_dictionary_get_uint64(reply, kIOReturnKey) == 0;
            xpc_release(reply);
        }
        for (int i = 0; i < kRoundTrips / kBlocks; ++i) {
            const auto t0 = Clock::now();
            writeAll(bare, frame.data(), frame.size());
            readAll(bare, frame.data(), frame.size());
            bareTimes.push_back(seconds(Clock::now() - t0));
        }
    }
    request->Release();
    xpc_connection_cancel(c);
    xpc_release(c);
    ::close(bare);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(dir);

    const double sm = percentile(serviceTimes, 0.5), bm = percentile(bareTimes, 0.5);
    const double s99 = percentile(serviceTimes, 0.99), b99 = percentile(bareTimes, 0.99);
    std::printf("PellorinHardwareXPCService against a socket pair between the same processes\n");
    std::printf(
        "  read-scalars request (method 104) of %llu-byte frames: service median %.1f us, "
        "p99 %.1f us; socket pair median %.1f us, p99 %.1f us%s\n",
        static_cast<unsigned long long>(frameSize), sm * 1e6, s99 * 1e6, bm * 1e6, b99 * 1e6,
        answered ? "" : " (requests failed!)");
    std::printf("Ratios\n");
    std::printf("  %-52s %6.2f   (<= 2.5: %s)\n", "round trip, median, service / socket pair",
                sm / bm, sm / bm <= 2.5 ? "met" : "NOT met");
    return answered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
        return serve();
    }
    return measure(argv[0]);
}
