// Programs and what a play of each gives: error, flag, stream or trace, segments.
#include <gtest/gtest.h>

#include <optional>

#include "../src/SignalStream.h"
#include "PlaySupport.h"
#include "XsvfWriter.h"
#include "converter/XsvfPlayer.h"
#include "converter/XsvfPorts.h"

namespace qmh::converter::test {
namespace {

const std::vector<uint8_t> kResetOnly{0x99, 0x99, 0x99};

struct PlayCase {
    std::string name;
    std::vector<uint8_t> program;
    PlayOptions options;
    int error;
    int flag;
    std::optional<std::vector<uint8_t>> stream;  // all the box received
    std::optional<std::string> events;           // trace events and final state
    std::vector<uint32_t> segments;              // writes during the play
    uint32_t leftForFlush;
};

std::vector<uint8_t> p(const XsvfWriter& w) {
    return w.bytes();
}

std::vector<PlayCase> cases() {
    using W = XsvfWriter;
    std::vector<PlayCase> c;
    c.push_back(
        {"lone XCOMPLETE", p(W().complete()), {}, 0, 0, kResetOnly, "RESET\nEND RESET\n", {}, 3});
    c.push_back({"command 5", p(W().raw(5).complete()), {}, 4, 1, kResetOnly, {}, {}, 3});
    c.push_back({"command 24", p(W().raw(24).complete()), {}, 4, 1, kResetOnly, {}, {}, 3});
    c.push_back(
        {"XSDRSIZE 56000 bits", p(W().sdrSize(56000).complete()), {}, 0, 0, kResetOnly, {}, {}, 3});
    c.push_back(
        {"XSDRSIZE 56001 bits", p(W().sdrSize(56001).complete()), {}, 6, 1, kResetOnly, {}, {}, 3});
    c.push_back({"XSDRSIZE 524288 bits",
                 p(W().sdrSize(524288).complete()),
                 {},
                 6,
                 1,
                 kResetOnly,
                 {},
                 {},
                 3});
    c.push_back({"XSDRSIZE 0xFFFFFFFF bits",
                 p(W().sdrSize(0xFFFFFFFF).complete()),
                 {},
                 6,
                 1,
                 kResetOnly,
                 {},
                 {},
                 3});
    c.push_back(
        {"XSIR2 56008 bits", p(W().sir2(56008, "1").complete()), {}, 6, 1, kResetOnly, {}, {}, 3});
    c.push_back({"XSTATE 16", p(W().state(16).complete()), {}, 5, 1, kResetOnly, {}, {}, 3});
    c.push_back({"XENDDR 2", p(W().endDR(2).complete()), {}, 5, 1, kResetOnly, {}, {}, 3});
    c.push_back({"XENDIR 2", p(W().endIR(2).complete()), {}, 5, 1, kResetOnly, {}, {}, 3});
    // One clock to Run-Test/Idle, then no way to Exit2-DR from there.
    c.push_back({"XSTATE Exit2-DR from Idle",
                 p(W().state(1).state(7).complete()),
                 {},
                 5,
                 1,
                 std::vector<uint8_t>{0x99, 0x99, 0x99, 0x11},
                 "RESET\nRUNTEST 1\nEND IDLE\n",
                 {},
                 4});
    // A wait's clocks: 250 for 1000 us, us / 10 + us mod 10 above 1,000,000, else us.
    for (const auto& [us, clocks] : std::vector<std::pair<uint32_t, uint32_t>>{
             {1000, 250}, {2000005, 200005}, {999, 999}, {1000000, 1000000}, {1, 1}}) {
        // Reset, one clock to Idle, the wait, reset; an odd count gets its repeat.
        const uint32_t pulses = 6 + 1 + clocks + 6;
        const uint32_t bytes = (pulses + 1) / 2;
        c.push_back({"XWAIT " + std::to_string(us),
                     p(W().wait(1, 1, us).state(0).complete()),
                     {},
                     0,
                     0,
                     {},
                     "RESET\nRUNTEST " + std::to_string(clocks) + "\nRESET\nEND RESET\n",
                     std::vector<uint32_t>(bytes / 262144, 262144),
                     bytes % 262144});
    }
    c.push_back({"XWAIT 0",
                 p(W().wait(1, 1, 0).state(0).complete()),
                 {},
                 0,
                 0,
                 {},
                 "RESET\nRESET\nEND RESET\n",
                 {},
                 7});
    // The program ends inside a command: none of its clocks is given.
    c.push_back({"cut in a shift",
                 p(W().sdrSize(32).sdr("deadbeef").cut(2)),
                 {},
                 1,
                 1,
                 kResetOnly,
                 "RESET\nEND RESET\n",
                 {},
                 3});
    c.push_back({"cut in XSDRINC data",
                 p(W().sdrSize(8).setSdrMasks("01", "ff").sdrInc("10", {"01", "02"}).cut(1)),
                 {},
                 1,
                 1,
                 kResetOnly,
                 "RESET\nEND RESET\n",
                 {},
                 3});
    c.push_back(
        {"cut in a comment", p(W().op(22).raw('a').raw('b')), {}, 1, 1, kResetOnly, {}, {}, 3});
    // Whole commands play; the missing XCOMPLETE fails the play.
    c.push_back({"no XCOMPLETE",
                 p(W().sir(6, "09")),
                 {},
                 1,
                 1,
                 {},
                 "RESET\nSIR 6 0x09\nRUNTEST 1\nEND IDLE\n",
                 {},
                 10});
    // No masks yet: empty, so the address is shifted unchanged.
    c.push_back({"XSDRINC before XSETSDRMASKS",
                 p(W().sdrSize(8).sdrInc("12", {"", ""}).complete()),
                 {},
                 0,
                 0,
                 {},
                 "RESET\nSDR 8 0x12\nSDR 8 0x12\nSDR 8 0x12\nEND IDLE\n",
                 {},
                 23});
    // 6 + 1 + 524,281 clocks fill one buffer exactly.
    c.push_back(
        {"524288 pulses", p(W().wait(1, 1, 524281).complete()), {}, 0, 0, {}, {}, {262144}, 0});
    c.push_back({"odd pulses padded",
                 p(W().state(1).complete()),
                 {},
                 0,
                 0,
                 std::vector<uint8_t>{0x99, 0x99, 0x99, 0x11},
                 "RESET\nRUNTEST 1\nEND IDLE\n",
                 {},
                 4});
    // The second 4-byte segment fails: nothing more is recorded or read.
    c.push_back({"failing segment",
                 p(W().wait(1, 1, 100).complete()),
                 PlayOptions{.bufferLength = 4, .failSegment = 1},
                 1,
                 1,
                 std::vector<uint8_t>{0x99, 0x99, 0x99, 0x11},
                 {},
                 {4, 4},
                 0});
    c.push_back({"no box",
                 p(W().complete()),
                 PlayOptions{.withBox = false},
                 1,
                 1,
                 std::vector<uint8_t>{},
                 {},
                 {},
                 0});
    return c;
}

TEST(XsvfPlayerTest, ProgramsAndTheirPlays) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const PlayResult r = play(c.program, c.options);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.flag, c.flag);
        if (c.stream) {
            EXPECT_EQ(r.stream, *c.stream);
        }
        if (c.events) {
            EXPECT_EQ(eventsAndEnd(r.trace), *c.events);
        }
        EXPECT_EQ(r.segments, c.segments);
        EXPECT_EQ(r.leftForFlush, c.leftForFlush);
        // Every play leaves whole bytes, and every byte holds two valid clocks.
        EXPECT_EQ(r.highNibblePhase, 1);
        EXPECT_EQ(r.trace.violations, 0u);
        EXPECT_EQ(r.trace.pulses, 2 * r.stream.size());
    }
}

// The stream of clock pulses with these TMS levels ('1' high, '0' low) and TDI low, two a
// byte, an odd count completed by repeating the last.
std::vector<uint8_t> pulsesWithTms(std::string levels) {
    if (levels.size() % 2 != 0) {
        levels += levels.back();
    }
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < levels.size(); i += 2) {
        const auto state = [&](size_t k) { return levels[k] == '1' ? 0x9 : 0x1; };
        stream.push_back(static_cast<uint8_t>(state(i) << 4 | state(i + 1)));
    }
    return stream;
}

// Pulses worked out on the TAP diagram. After the reset (six with TMS high): Reset to
// Pause-DR is 0 1 0 1 0 (Idle, Select-DR, Capture-DR, Exit1-DR, Pause-DR), to Pause-IR
// 0 1 1 0 1 0 (... Select-IR, Capture-IR, Exit1-IR, Pause-IR). A Pause state asked for again
// goes round: Exit2, Update, Select-DR, (Select-IR,) Capture, Exit1, Pause. A wait navigates
// only to a state the TAP is not in, and its clocks keep the last TMS level. The box's JTAG
// recorder sees the round as a scan of no bits through Update; the padding pulse is a clock
// held in the last state.
TEST(XsvfPlayerTest, TapNavigation) {
    using W = XsvfWriter;
    const struct {
        const char* name;
        std::vector<uint8_t> program;
        std::string tms;
        const char* events;
    } cases[] = {
        {"XSTATE Pause-DR twice", p(W().state(6).state(6).complete()),
         "111111"
         "01010"
         "111010",
         "RESET\nSDR 0\nPAUSEDR 1\nSDR 0 open\nEND DRPAUSE\n"},
        {"XSTATE Pause-IR twice", p(W().state(13).state(13).complete()),
         "111111"
         "011010"
         "1111010",
         "RESET\nSIR 0\nPAUSEIR 1\nSIR 0 open\nEND IRPAUSE\n"},
        {"XSTATE Idle twice", p(W().state(1).state(1).complete()),
         "111111"
         "0",
         "RESET\nRUNTEST 1\nEND IDLE\n"},
        {"XWAIT in Reset", p(W().wait(0, 0, 3).complete()),
         "111111"
         "111",
         "RESET\nEND RESET\n"},
        {"XWAIT in Pause-DR", p(W().state(6).wait(6, 6, 2).complete()),
         "111111"
         "01010"
         "00",
         "RESET\nPAUSEDR 3\nSDR 0 open\nEND DRPAUSE\n"},
        {"XWAIT in Idle, ending in Pause-DR", p(W().wait(1, 6, 2).complete()),
         "111111"
         "0"
         "00"
         "1010",
         "RESET\nRUNTEST 2\nPAUSEDR 1\nSDR 0 open\nEND DRPAUSE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayResult r = play(c.program);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.stream, pulsesWithTms(c.tms));
        EXPECT_EQ(eventsAndEnd(r.trace), c.events);
        EXPECT_EQ(r.trace.violations, 0u);
    }
}

// A failed write stops the play at once: the rest of the program is not read.
TEST(XsvfPlayerTest, FailedSegmentStopsReading) {
    const auto program = XsvfWriter().wait(1, 1, 100).sir(6, "09").complete().bytes();
    const PlayResult r = play(program, PlayOptions{.bufferLength = 4, .failSegment = 1});
    EXPECT_EQ(r.programRead, 7u);  // the XWAIT only
    EXPECT_EQ(r.trace.events, (std::vector<std::string>{"RESET", "RUNTEST 1"}));
}

// A wait fills whole bytes at once; it must give what one pulse at a time gives, from either
// nibble phase and across buffer ends.
struct PortRun {
    std::vector<uint8_t> sent;
    std::vector<uint8_t> buffer;
    uint32_t offset = 0;
    int phase = 0;
    int signalState = 0;
};

std::vector<uint8_t>* gSent = nullptr;

bool collect(VantrelwoodInstanceRec*, const uint8_t* bytes, uint32_t length) {
    gSent->insert(gSent->end(), bytes, bytes + length);
    return true;
}

template <typename Clocks>
PortRun runPorts(uint32_t length, bool startInLowNibble, Clocks clocks, short tms = 1) {
    PortRun run;
    run.buffer.assign(length, 0);
    gSent = &run.sent;
    setFirmwareSegmentWriter(collect);
    int box = 0;
    SetXsvfUsbInstance(reinterpret_cast<VantrelwoodInstanceRec*>(&box));
    gSignalsBuffer = run.buffer.data();
    gSignalsBufferLength = length;
    gSignalsBufferOffset = 0;
    beginSignalStream();
    setPort(kXsvfPortTDI, 1);
    if (startInLowNibble) {
        pulseClock();
    }
    setPort(kXsvfPortTMS, tms);
    clocks();
    run.offset = gSignalsBufferOffset;
    run.phase = outputtingHighNibble;
    run.signalState = currentSignalState;
    setFirmwareSegmentWriter(nullptr);
    SetXsvfUsbInstance(nullptr);
    gSignalsBuffer = nullptr;
    return run;
}

TEST(XsvfPortsTest, WaitGivesWhatSinglePulsesGive) {
    for (uint32_t length : {1u, 3u, 64u}) {
        for (bool low : {false, true}) {
            for (int64_t us : {1, 2, 7, 129, 999, 1001}) {
                SCOPED_TRACE(testing::Message() << length << " " << low << " " << us);
                const auto waited = runPorts(length, low, [&] { waitTime(us); });
                const auto pulsed = runPorts(length, low, [&] {
                    for (int64_t i = 0; i < us; ++i) {
                        pulseClock();
                    }
                });
                EXPECT_EQ(waited.sent, pulsed.sent);
                EXPECT_EQ(waited.buffer, pulsed.buffer);
                EXPECT_EQ(waited.offset, pulsed.offset);
                EXPECT_EQ(waited.phase, pulsed.phase);
                EXPECT_EQ(pulsed.sent.size() + pulsed.offset, (us + low) / 2);
            }
        }
    }
}

// A shifted byte at once against eight single pulses: every value, both TMS levels, both
// nibble phases, near and across buffer ends.
TEST(XsvfPortsTest, ShiftByteGivesWhatSinglePulsesGive) {
    for (uint32_t length : {1u, 4u, 5u, 6u, 64u}) {
        for (bool low : {false, true}) {
            for (short tms : {0, 1}) {
                for (int value = 0; value < 256; ++value) {
                    SCOPED_TRACE(testing::Message()
                                 << length << " " << low << " " << tms << " " << value);
                    const auto byte = static_cast<uint8_t>(value);
                    // Three bytes in a row cross the ends of the small buffers.
                    const auto fast = runPorts(
                        length, low,
                        [&] {
                            for (int i = 0; i < 3; ++i) {
                                shiftByte(byte);
                            }
                        },
                        tms);
                    const auto single = runPorts(
                        length, low,
                        [&] {
                            for (int i = 0; i < 3; ++i) {
                                for (int bit = 0; bit < 8; ++bit) {
                                    setPort(kXsvfPortTDI, (byte >> bit) & 1);
                                    pulseClock();
                                }
                            }
                        },
                        tms);
                    ASSERT_EQ(fast.sent, single.sent);
                    ASSERT_EQ(fast.buffer, single.buffer);
                    ASSERT_EQ(fast.offset, single.offset);
                    ASSERT_EQ(fast.phase, single.phase);
                    ASSERT_EQ(fast.signalState, single.signalState);
                }
            }
        }
    }
}

}  // namespace
}  // namespace qmh::converter::test
