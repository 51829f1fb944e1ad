// The cost of the platform layers against what they stand on:
// - one IOConnectCallScalarMethod round trip into an in-process driver, against calling the
//   same driver method through a plain virtual call;
// - one driver-library call (GetAudioInputSource) into the configured virtual card, against
//   the same plain virtual call: what the card's path costs a program;
// - one port message through the run loop (send, wake, receive, callback), against a raw
//   write and read on a SOCK_SEQPACKET socket pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "hardware/PellorinInstance.h"
#include "hardware/SignalSettings.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"
#include "pellorin-sim/PellorinSim.h"
#include "runloop/Port.h"
#include "runloop/RunLoop.h"

namespace {

using namespace qmh;

// Does almost nothing itself, so what the benchmarks measure is the way to it. The selector is
// ignored. scalarOutputCount goes in as the room available and comes back as the number written:
// input 21 with room for one gives 42 and a count of 1.
class DoublingClient : public iokit::UserClient {
public:
    IOReturn externalMethod(std::uint32_t, iokit::ExternalMethodArguments& a) override {
        if (a.scalarInputCount != 1 || a.scalarOutputCount < 1) {
            return kIOReturnBadArgument;
        }
        a.scalarOutput[0] = a.scalarInput[0] * 2;
        a.scalarOutputCount = 1;
        return kIOReturnSuccess;
    }
};

// Makes a new client for each open, whatever type is asked for.
class DoublingService : public iokit::Service {
public:
    IOReturn newUserClient(std::uint32_t, std::shared_ptr<iokit::UserClient>& client) override {
        client = std::make_shared<DoublingClient>();
        return kIOReturnSuccess;
    }
};

void BM_VirtualCall(benchmark::State& state) {
    std::unique_ptr<iokit::UserClient> client = std::make_unique<DoublingClient>();
    iokit::UserClient* target = client.get();
    // Hides from the compiler which object the pointer refers to, so it cannot resolve the call at
    // compile time and inline it, which would leave no virtual call to measure.
    benchmark::DoNotOptimize(target);
    std::uint64_t in = 21, out = 0;
    for (auto _ : state) {
        // Filled afresh in each iteration because externalMethod() writes to scalarOutputCount.
        // Selector and input are the same as in BM_IOConnectCallScalarMethod, so the two differ
        // only in the way to the driver.
        iokit::ExternalMethodArguments a;
        a.scalarInput = &in;
        a.scalarInputCount = 1;
        a.scalarOutput = &out;
        a.scalarOutputCount = 1;
        IOReturn r = target->externalMethod(7, a);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_VirtualCall)->Repetitions(5);

// Goes the way a client program does: publish the driver, find it by name, open a connection and
// call through it. Only the call is inside the timed loop.
void BM_IOConnectCallScalarMethod(benchmark::State& state) {
    auto published = iokit::publishService("BenchDriver", {}, std::make_shared<DoublingService>());
    io_iterator_t it = IO_OBJECT_NULL;
    IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("BenchDriver"), &it);
    // Takes the first match; the iterator is not needed after that and is released at once, while
    // the service is kept until the end.
    io_service_t service = IOIteratorNext(it);
    IOObjectRelease(it);
    io_connect_t connect = IO_OBJECT_NULL;
    if (IOServiceOpen(service, mach_task_self(), 0, &connect) != kIOReturnSuccess) {
        state.SkipWithError("open failed");
        return;
    }
    std::uint64_t in = 21, out = 0;
    for (auto _ : state) {
        // The count is both input and output, so it is set back to 1, the room in `out`, before
        // every call.
        std::uint32_t count = 1;
        IOReturn r = IOConnectCallScalarMethod(connect, 7, &in, 1, &out, &count);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out);
    }
    // Undone in reverse order: the connection first, then the service it was opened on, and last
    // the published driver.
    IOServiceClose(connect);
    IOObjectRelease(service);
    published->terminate();
}
BENCHMARK(BM_IOConnectCallScalarMethod)->Repetitions(5);

// Depends on main() having set up the virtual devices first. Without a card to connect to, it
// reports an error and yields no time, so its ratio is not printed from a meaningless value.
void BM_DriverLibraryCallIntoVirtualCard(benchmark::State& state) {
    PellorinInstanceRec* instance = nullptr;
    if (!ConnectToDriverCore(&instance, nullptr) || instance == nullptr) {
        state.SkipWithError("no configured virtual card");
        return;
    }
    uint32_t source = 0;
    for (auto _ : state) {
        IOReturn r = GetAudioInputSource(instance, &source);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(source);
    }
    CloseDriverConnectionCore(instance);
}
BENCHMARK(BM_DriverLibraryCallIntoVirtualCard)->Repetitions(5);

// A message header followed by one 32-bit value, the same payload type that
// BM_PortMessageThroughRunLoop sends, so the baseline does not carry the bare four bytes alone.
struct Event {
    mach_msg_header_t header;
    std::uint32_t value;
};

// One thread does both ends. The write comes first, so the read finds its message waiting and does
// not block. SOCK_SEQPACKET keeps message boundaries, so one read takes exactly one write.
void BM_SocketpairWriteRead(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    Event e{}, got{};
    for (auto _ : state) {
        if (::write(fds[1], &e, sizeof e) != sizeof e ||
            ::read(fds[0], &got, sizeof got) != sizeof got) {
            state.SkipWithError("io");
            // Leaves the loop instead of returning, so that both descriptors are still closed
            // below.
            break;
        }
        benchmark::DoNotOptimize(got);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_SocketpairWriteRead)->Repetitions(5);

void BM_PortMessageThroughRunLoop(benchmark::State& state) {
    auto port = runloop::Port::create();
    runloop::RunLoop& loop = runloop::RunLoop::current();
    std::uint64_t delivered = 0;
    // The callback holds a reference to the local `delivered`, so the source must be removed
    // before this function returns. It only counts, to keep its own cost out of the result.
    auto id = loop.addPortSource(port, [&](void*, std::size_t) { ++delivered; });
    std::uint32_t value = 1;
    for (auto _ : state) {
        // One message is sent and one pass of the loop made per iteration, so sending, waking and
        // delivery all fall within the measured time.
        port->sendMessage(1, &value, sizeof value);
        loop.runOnce(std::chrono::nanoseconds(-1));
    }
    loop.remove(id);
    // Each iteration must have led to exactly one callback. With fewer, the loop would have been
    // timed without the delivery, so the result is turned into an error.
    if (delivered != static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("lost messages");
    }
}
BENCHMARK(BM_PortMessageThroughRunLoop)->Repetitions(5);

// Collects each benchmark's best CPU time per iteration over its repetitions (the machine
// may be shared) for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the smallest time under the bare function name, which all repetitions share: 52, 48
    // and 50 ns leave 48. Aggregate runs are passed over, since a small standard deviation would
    // otherwise win as the best time. The console output still gets every run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) {
                continue;
            }
            auto name = r.run_name.function_name;
            double t = r.GetAdjustedCPUTime();
            auto it = times.find(name);
            if (it == times.end() || t < it->second) {
                times[name] = t;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the benchmarks run, as BM_DriverLibraryCallIntoVirtualCard connects to
    // the card set up here.
    qmh::iokit::setUpDevices({qmh::pellorinsim::driver()});
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Uses find() so that a benchmark the command line left out prints no line, rather than a
    // ratio made from a zero entry. With 480 ns measured against 4 ns it prints 120.00x; above 1
    // the layer costs more than its baseline.
    auto ratio = [&](const char* what, const char* measured, const char* baseline) {
        auto m = reporter.times.find(measured);
        auto b = reporter.times.find(baseline);
        if (m != reporter.times.end() && b != reporter.times.end() && b->second > 0) {
            std::printf("ratio %-45s %6.2fx  (%s / %s)\n", what, m->second / b->second, measured,
                        baseline);
        }
    };
    // The names must match the benchmark functions exactly, without the suffix for repetitions,
    // because that is how RatioReporter stores them.
    ratio("method call vs virtual call", "BM_IOConnectCallScalarMethod", "BM_VirtualCall");
    ratio("driver-library call into virtual card vs virtual call",
          "BM_DriverLibraryCallIntoVirtualCard", "BM_VirtualCall");
    ratio("port message via run loop vs socketpair", "BM_PortMessageThroughRunLoop",
          "BM_SocketpairWriteRead");
    benchmark::Shutdown();
    return 0;
}
