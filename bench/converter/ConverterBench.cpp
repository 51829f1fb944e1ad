// Signal-stream bytes per second of XSVF plays into the counting virtual box, next to memcpy
// of the same number of bytes in the same run: back-to-back 7000-byte XSDRs, 1,000,000-us
// waits, and a mix of shifts and waits.
#include <benchmark/benchmark.h>

#include "bench/FastestReporter.h"
#include "bench/Run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PlayerBuffers.h"
#include "XsvfWriter.h"
#include "converter/XsvfPlayer.h"
#include "converter/XsvfPorts.h"
#include "vantrelwood-sim/JtagRecorder.h"

namespace {

using qmh::converter::test::XsvfWriter;

// Each hex digit takes the low four bits of one draw, so 7000 bytes need 14,000 digits. The
// generator comes by reference, so successive calls continue its sequence and give different data.
std::string randomHex(size_t bytes, std::mt19937& random) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(2 * bytes, '0');
    for (char& c : hex) {
        c = kHex[random() & 0xF];
    }
    return hex;
}

// The size is in bits and must agree with the hex given to sdr(): 7000 bytes * 8 = 56000. It is
// set once and holds for all 40 shifts, 280,000 bytes of data. The fixed seed gives the same
// program on every run.
std::vector<uint8_t> shifts() {
    std::mt19937 random(1);
    XsvfWriter w;
    w.sdrSize(56000);
    for (int i = 0; i < 40; ++i) {
        w.sdr(randomHex(7000, random));
    }
    return w.complete().bytes();
}

std::vector<uint8_t> waits() {
    XsvfWriter w;
    for (int i = 0; i < 20; ++i) {
        w.wait(1, 1, 1000000);
    }
    return w.complete().bytes();
}

// As in shifts(), the size of 56000 bits is set once before the loop and must match the 7000 bytes
// of each sdr(). The 20 rounds ask for 20 s of waits in total.
std::vector<uint8_t> mix() {
    std::mt19937 random(2);
    XsvfWriter w;
    w.sdrSize(56000).runTest(10000);
    for (int i = 0; i < 20; ++i) {
        w.sir(6, "05").sdr(randomHex(7000, random)).wait(1, 1, 1000000);
    }
    return w.complete().bytes();
}

// At file scope because toBox, a plain function handed over as the segment writer, has no other
// way to reach it.
qmh::vantrelwoodsim::JtagRecorder gBox(qmh::vantrelwoodsim::JtagRecorder::Mode::kCountOnly);

// Ignores the instance and always reports success, so a play cannot fail on this write. It serves
// both as the installed writer and for the last flush in playOnce().
bool toBox(VantrelwoodInstanceRec*, const uint8_t* bytes, uint32_t length) {
    gBox.segment(bytes, length);
    return true;
}

// One play the application's way, its last partial buffer flushed; answers the stream bytes.
uint64_t playOnce(std::vector<uint8_t>& program, std::vector<uint8_t>& signals, SXsvfInfo* info) {
    // The session opens before the first segment can arrive, and the global error is cleared so
    // that an earlier play's failure is not taken for this one's.
    gBox.beginSession();
    gXsvfDownloadError = 0;
    // A named object, so it lives until the function returns and still covers the flush after
    // playXsvf().
    const qmh::converter::testing::PlayerBuffers buffers(program, signals);
    qmh::converter::playXsvf(info);
    // Without this step the bytes left in a partly filled buffer would be missing from the count.
    // The offset goes back to 0 so that they are not sent twice.
    if (gSignalsBufferOffset > 0) {
        toBox(XsvfUsbInstance(), gSignalsBuffer, gSignalsBufferOffset);
        gSignalsBufferOffset = 0;
    }
    const auto& trace = gBox.endSession();
    if (gXsvfDownloadError != 0 || trace.violations != 0) {
        return 0;
    }
    // Two counted pulses make one stream byte: 2000 pulses answer 1000.
    return trace.pulses / 2;
}

struct Scenario {
    std::vector<uint8_t> program;
    uint64_t streamBytes = 0;
};

std::map<std::string, Scenario> gScenarios;

// The buffers are allocated before the loop and so stay out of the timing. Each play must give the
// length main() measured beforehand, or the benchmark ends with an error.
void play(benchmark::State& state, const std::string* name) {
    Scenario& s = gScenarios[*name];
    std::vector<uint8_t> signals(262144);
    auto info = std::make_unique<SXsvfInfo>();
    for (auto _ : state) {
        if (playOnce(s.program, signals, info.get()) != s.streamBytes) {
            state.SkipWithError("the play failed or gave another stream");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.streamBytes));
}

void memcpyBaseline(benchmark::State& state, const std::string* name) {
    const size_t bytes = gScenarios[*name].streamBytes;
    std::vector<uint8_t> from(bytes, 0x99);
    std::vector<uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // Makes the compiler treat the copied bytes as observed, so that it cannot drop the
        // memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

using Reporter = qmh::bench::FastestReporter;

}  // namespace

int main(int argc, char** argv) {
    int box = 0;
    SetXsvfUsbInstance(reinterpret_cast<VantrelwoodInstanceRec*>(&box));
    qmh::converter::setFirmwareSegmentWriter(toBox);
    gScenarios["xsdr7000"].program = shifts();
    gScenarios["wait1s"].program = waits();
    gScenarios["mix"].program = mix();
    std::vector<std::string> names;
    // One untimed play per program finds its stream length. It has to come before the benchmarks
    // run, since play() compares against it and memcpyBaseline() sizes its buffers by it.
    for (auto& [name, scenario] : gScenarios) {
        std::vector<uint8_t> signals(262144);
        auto info = std::make_unique<SXsvfInfo>();
        scenario.streamBytes = playOnce(scenario.program, signals, info.get());
        names.push_back(name);
    }
    for (const auto& name : names) {
        // The benchmarks keep this pointer until they run, so it must point into `names`, which no
        // longer grows here, and not at a passing copy.
        const std::string* n = &*std::find(names.begin(), names.end(), name);
        qmh::bench::registerFastest(name + "/play", play, n);
        qmh::bench::registerFastest(name + "/memcpy", memcpyBaseline, n);
    }
    Reporter reporter;
    if (!qmh::bench::runRepeated(argc, argv, "0.1", reporter)) {
        return 1;
    }

    std::printf("\n%-10s %12s %12s %12s %10s  %s\n", "program", "stream B", "play MB/s",
                "memcpy MB/s", "mcpy/play", "target (play >= 100 MB/s)");
    for (const auto& name : names) {
        // seconds() answers 0.0 for a benchmark that did not run, for example one the command line
        // filtered out; such a row is left out, which also avoids dividing by zero.
        const double play = reporter.seconds(name + "/play");
        const double copy = reporter.seconds(name + "/memcpy");
        if (play <= 0.0 || copy <= 0.0) {
            continue;
        }
        // Bytes over seconds over 1e6 gives MB/s: 1,000,000 bytes in 0.005 s are 200 MB/s, which
        // is "met". The mcpy/play column divides times, so 10.0 means memcpy was ten times faster.
        const double bytes = double(gScenarios[name].streamBytes);
        std::printf("%-10s %12.0f %12.1f %12.1f %10.1f  %s\n", name.c_str(), bytes,
                    bytes / play / 1e6, bytes / copy / 1e6, play / copy,
                    bytes / play / 1e6 >= 100.0 ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
