// PellorinHardwareXPCService against a bare socket pair, in the same run and between the same
// two processes (this program and a copy of itself started as the service on a virtual card):
// a read-scalars request (method 104, one scalar) answered by the service against a
// socket-pair round trip of the same frame bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ServiceClient.h"
#include "bench/FdIo.h"
#include "bench/ServiceCopy.h"
#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "iokit/Driver.h"
#include "pellorin-sim/PellorinSim.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"
#include "xpc/Codec.h"
#include "xpc/xpc.h"

namespace {

using qmh::bench::percentile;
using qmh::bench::readAll;
using qmh::bench::writeAll;

// Sets the cost of a service request against the cost of moving the same number of bytes. The copy
// started with --serve answers on two channels at once: a detached thread echoes frames on
// descriptor 3 while the main thread runs the service. The measuring side opens the driver,
// encodes the request once to learn its frame size, announces that size to the echo thread and has
// timeRoundTrips() time both channels.
constexpr int kRoundTrips = 20000;
constexpr int kBlocks = 20;

// ---- the service process ----

// The bare side: the frame size, then echoes frames of that size until the descriptor ends.
void bareEcho(int fd) {
    // The size comes first and only once; every later read takes exactly that many bytes. A size
    // above 1 MiB is refused before the buffer is allocated, and 1 MiB itself still passes.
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

int measure(const char* self) {
    ::signal(SIGPIPE, SIG_IGN);
    const qmh::bench::XpcDir dir("xpc-service-bench");
    const qmh::bench::ServiceCopy service = qmh::bench::startServiceCopy(self, dir);
    if (service.pid < 0) {
        return 1;
    }
    const int bare = service.bare;

    xpc_connection_t c = qmh::bench::connect();
    const bool opened = qmh::bench::status(c, IOKitMessage::CreateOpenDriverServiceRequest(
                                                  kPellorinDriverClassName, 0)) == 0;

    IOKitMessage* request = qmh::bench::readScalarsRequest();
    // The vector starts with room for the header before the body is encoded. The echo side never
    // looks inside a frame, so only the length has to match a real one.
    std::vector<std::uint8_t> frame(qmh::xpc::kHeaderSize);
    std::vector<int> fds;
    qmh::xpc::encodeBody(request->getXPCDictionary(), frame, fds, nullptr);
    const std::uint64_t frameSize = frame.size();
    // Must go out before any frame, since bareEcho() takes the first 8 bytes it reads as the size.
    writeAll(bare, &frameSize, sizeof frameSize);

    bool answered = opened;
    const auto trips = qmh::bench::timeRoundTrips(
        kRoundTrips, kBlocks,
        [&] { return xpc_connection_send_message_with_reply_sync(c, request->getXPCDictionary()); },
        [&](xpc_object_t reply) {
            // One bad reply keeps this false for the rest of the run, as does a failed open. The
            // type is checked first because an error object holds no IOReturn; the release is
            // separate, so every reply is freed.
            answered = answered && xpc_get_type(reply) == XPC_TYPE_DICTIONARY &&
                       xpc_dictionary_get_uint64(reply, kIOReturnKey) == 0;
            xpc_release(reply);
        },
        bare, frame);
    const std::vector<double>& serviceTimes = trips.service;
    const std::vector<double>& bareTimes = trips.bare;
    // Not earlier: the timed lambda sends this same request on every trip.
    request->Release();
    xpc_connection_cancel(c);
    xpc_release(c);
    ::close(bare);
    ::kill(service.pid, SIGTERM);
    int status = 0;
    ::waitpid(service.pid, &status, 0);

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
    // Only failed requests make the run fail; a ratio above 2.5 is just printed as not met.
    return answered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
        return serve();
    }
    return measure(argv[0]);
}
