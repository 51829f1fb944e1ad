// Firmware played the application's way (flag cleared, target box, begin 1, play, flush,
// end 1) through the box driver into virtual boxes whose FPGA is off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "BoxFixture.h"
#include "PlayerBuffers.h"
#include "XsvfFixtures.h"
#include "converter/CommonUsb.h"
#include "converter/VantrelwoodDriver.h"
#include "converter/XsvfPlayer.h"
#include "converter/XsvfPorts.h"
#include "iokit/Testing.h"
#include "testsupport/TempFolder.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::converter::test {
namespace {

using testing::OpenBox;

// What play() hands back: the results of the begin and end calls and the error flag as it stood
// after the flush.
struct Download {
    bool begun = false;
    bool ended = false;
    int flag = 0;
};

// What the application does around a play, in its order.
Download play(VantrelwoodInstanceRec* box, std::vector<uint8_t> program) {
    Download d;
    // The flag is a global that outlives a play, so a failure left by an earlier test would
    // otherwise be read as this one's.
    gXsvfDownloadError = 0;
    SetXsvfUsbInstance(box);
    d.begun = Vantrelwood_BeginFirmwareUpdate(box, 1);
    // The player fills this buffer and writes it out each time it is full. It has to live until
    // the flush below, because PlayerBuffers only stores pointers to it and to the by-value
    // program copy.
    std::vector<uint8_t> signals(262144);
    const testing::PlayerBuffers buffers(program, signals);
    xsvfExecute();
    // Signals that did not fill a whole buffer are still here after the play. They must go out
    // before the end call; at offset 0 there is nothing left and no empty segment is sent.
    if (gSignalsBufferOffset > 0) {
        if (!Vantrelwood_WriteFirmwareSegment(box, gSignalsBuffer, gSignalsBufferOffset)) {
            gXsvfDownloadError = 1;
        }
        gSignalsBufferOffset = 0;
    }
    // The end is sent even after a failed play or flush, so a test can check the flag and the end
    // result separately.
    d.ended = Vantrelwood_EndFirmwareUpdate(box, 1);
    d.flag = gXsvfDownloadError;
    SetXsvfUsbInstance(nullptr);
    return d;
}

// The trace's events and its END line.
std::string eventsAndEnd(const std::string& trace) {
    // Whatever the trace holds after its END line is dropped, and a trace without that line comes
    // back whole.
    const size_t end = trace.find("END ");
    return end == std::string::npos ? trace : trace.substr(0, trace.find('\n', end) + 1);
}

std::string fileText(const std::string& path) {
    // Binary mode keeps the size equal to the bytes on disk. A file that cannot be opened reads as
    // empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Filled by the progress callback, a lambda that captures nothing and so needs a variable at
// namespace scope.
std::vector<int> gPercents;

// Starts with the FPGA off and the firmware unsupported, so a test that later sees both reversed
// knows the programming did it.
qmh::vantrelwoodsim::BoxConfig halvernOff(const std::string& dump = "") {
    qmh::vantrelwoodsim::BoxConfig config;
    config.model = kModelID_Halvern;
    config.fpgaRunning = false;
    config.firmwareSupported = false;
    config.firmwareDump = dump;
    return config;
}

TEST(FirmwareBox, FixturesProgramAHalvern) {
    SetXsvfProgressCB([](int percent) { gPercents.push_back(percent); });
    for (const auto& fixture : scanFixtures()) {
        SCOPED_TRACE(fixture.name);
        qmh::iokit::testing::ScopedRegistry registry;
        qmh::testsupport::TempFolder dir("qmh-fw-box");
        const std::string dump = (dir.path() / "fw.bin").string();
        OpenBox open(halvernOff(dump));
        gPercents.clear();
        const Download d = play(open.box, fixture.program.bytes());
        EXPECT_TRUE(d.begun);
        EXPECT_TRUE(d.ended);
        EXPECT_EQ(d.flag, 0);
        ASSERT_FALSE(gPercents.empty());
        // Only the last report is fixed; how many come before it is left open.
        EXPECT_EQ(gPercents.back(), 100);

        const auto sessions = open.sim->firmwareSessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(eventsAndEnd(sessions[0].trace), fixture.events);
        // Searched in the full trace, because eventsAndEnd cuts off what follows the END line.
        EXPECT_EQ(sessions[0].trace.find("VIOLATIONS"), std::string::npos);
        EXPECT_EQ(fileText(dump + ".trace"), sessions[0].trace);
        EXPECT_EQ(fileText(dump).size(), sessions[0].bytes.size());

        // A Halvern runs what was programmed from its next power-up on.
        bool running = true;
        // Preset to true, so a call that succeeds without writing its result fails the next check.
        ASSERT_TRUE(Vantrelwood_IsFPGARunning(open.box, &running));
        EXPECT_FALSE(running);
        open.sim->powerCycle();
        ASSERT_TRUE(Vantrelwood_IsFPGARunning(open.box, &running));
        EXPECT_TRUE(running);
        uint32_t first = 0, second = 0, supported = 0;
        ASSERT_TRUE(Vantrelwood_GetFPGAVersion(open.box, &first, &second, &supported));
        EXPECT_NE(supported, 0u);
        EXPECT_TRUE(open.sim->violations().empty());
    }
    SetXsvfProgressCB(nullptr);
}

// A copy cut inside a shift fails, and the box gets exactly what the whole commands before
// the cut give: nothing of the cut command.
TEST(FirmwareBox, CutCopyFailsAndNothingAfterTheCutReachesTheBox) {
    qmh::iokit::testing::ScopedRegistry registry;
    const auto before = XsvfWriter().sir(6, "09").bytes();
    const auto whole = XsvfWriter().sir(6, "09").sdrSize(32).sdr("deadbeef").bytes();
    // Taking two bytes off the end leaves the 32-bit shift with only part of its data deadbeef.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 2);
    std::vector<uint8_t> expected;
    {
        // The inner scope closes this box before the second one opens in the same registry.
        OpenBox open(halvernOff());
        const Download d = play(open.box, before);  // no XCOMPLETE: fails as well
        EXPECT_EQ(d.flag, 1);
        expected = open.sim->firmwareSessions().at(0).bytes;
    }
    OpenBox open(halvernOff());
    const Download d = play(open.box, cut);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.flag, 1);
    const auto session = open.sim->firmwareSessions().at(0);
    EXPECT_EQ(session.bytes, expected);
    EXPECT_EQ(eventsAndEnd(session.trace), "RESET\nSIR 6 0x09\nRUNTEST 1\nEND IDLE\n");
}

// Unplugged after the first full buffer: the play stops with the flag set, the end fails
// cleanly.
TEST(FirmwareBox, UnplugMidPlay) {
    qmh::iokit::testing::ScopedRegistry registry;
    OpenBox open(halvernOff());
    open.sim->unplugAfterCalls(2);  // the begin and one segment
    // One clock takes half a byte, so 6000000 clocks make about 3000000 bytes, more than eleven
    // buffers of 262144. The play is therefore far from done when the box goes away.
    const auto program = XsvfWriter().wait(1, 1, 6000000).complete().bytes();
    const Download d = play(open.box, program);
    EXPECT_TRUE(d.begun);
    EXPECT_FALSE(d.ended);
    EXPECT_EQ(d.flag, 1);
    EXPECT_TRUE(open.sim->isUnplugged());
    const auto sessions = open.sim->firmwareSessions();
    ASSERT_EQ(sessions.size(), 1u);
    // The session lists only what the box accepted: the first full buffer.
    EXPECT_EQ(sessions[0].segments, std::vector<uint32_t>{262144});
    // One failed write after the unplug, then nothing.
    EXPECT_EQ(open.sim->callsOf(BoxSelector::WriteFirmwareSegment).size(), 2u);
}

TEST(FirmwareBox, Shims) {
    qmh::iokit::testing::ScopedRegistry registry;
    qmh::vantrelwoodsim::BoxConfig config;
    config.usbProductID = 0x2B;
    OpenBox open(config);
    // Each row pairs the caller's flags with the scalar the begin must send. Bit 0 stays, bit 2
    // moves to bit 1 and the rest is dropped: 5 gives 3, and 0xFFFFFFFE gives 2. The end passes on
    // bit 0 alone, so 5 gives 1 and 4 gives 0.
    for (const auto& [flags, sent] : std::vector<std::pair<uint32_t, uint64_t>>{
             {1, 1}, {4, 2}, {5, 3}, {0xFFFFFFFE, 2}, {2, 0}}) {
        SCOPED_TRACE(flags);
        // Leaves exactly this row's begin and end at indexes 0 and 1.
        open.sim->clearCalls();
        ASSERT_TRUE(CommonUSB_BeginFirmwareUpdate(open.box, flags));
        ASSERT_TRUE(CommonUSB_EndFirmwareUpdate(open.box, flags));
        const auto calls = open.sim->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].scalarsIn, std::vector<uint64_t>{sent});
        EXPECT_EQ(calls[1].scalarsIn, std::vector<uint64_t>{flags & 1});
    }
    uint32_t id = 0;
    EXPECT_TRUE(CommonUSB_GetProductID(open.box, &id));
    EXPECT_EQ(id, 0x2Bu);
    open.sim->clearCalls();
    // A value the failing read must leave untouched.
    uint8_t value = 9;
    EXPECT_FALSE(CommonUSB_ReadRegister8(open.box, 3, &value));
    EXPECT_EQ(value, 9);
    EXPECT_FALSE(CommonUSB_WriteRegister8(open.box, 3, 1));
    // Both register calls have to fail on their own, without sending the box anything.
    EXPECT_TRUE(open.sim->calls().empty());
}

}  // namespace
}  // namespace qmh::converter::test
