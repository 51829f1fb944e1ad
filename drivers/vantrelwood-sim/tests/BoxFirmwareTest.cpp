// Firmware sessions: what the box keeps of them, what it decodes, and when the FPGA runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "BoxTestSupport.h"
#include "testsupport/PollUntil.h"
#include "testsupport/TempFolder.h"

using S = BoxSelector;

namespace qmh::vantrelwoodsim::test {
namespace {

// Six clocks with TMS high (reset), then one to Run-Test/Idle and its repeat.
const std::vector<uint8_t> kResetToIdle{0x99, 0x99, 0x99, 0x11};

// Packs the buffer's address and the length into a 16-byte record, eight bytes each, and passes
// that instead of the data. The length is its own argument so that a test can claim a size other
// than bytes.size(). The buffer must outlive the call.
IOReturn segment(RawBox& raw, const std::vector<uint8_t>& bytes, uint64_t length) {
    uint8_t record[16];
    const uint64_t address = reinterpret_cast<uintptr_t>(bytes.data());
    std::memcpy(record, &address, 8);
    std::memcpy(record + 8, &length, 8);
    return raw.callStruct(S::WriteFirmwareSegment, record, sizeof record);
}

// Runs a whole session with flags 1 at both ends and the segments in the order given. The first
// failing call ends it with that call's code, so after a failed segment no end is sent and the
// session is left open. An empty list gives a begin followed directly by the end.
IOReturn session(RawBox& raw, const std::vector<std::vector<uint8_t>>& segments) {
    if (IOReturn r = raw.callScalars(S::BeginFirmwareUpdate, {1}); r != 0) {
        return r;
    }
    for (const auto& s : segments) {
        if (IOReturn r = segment(raw, s, s.size()); r != 0) {
            return r;
        }
    }
    return raw.callScalars(S::EndFirmwareUpdate, {1});
}

// Answers 99 when the call gave no value, which matches neither the 0 nor the 1 that callers
// compare with. Reading is not neutral on a box with fpgaStartPolls, where each call counts as one
// poll.
uint64_t running(RawBox& raw) {
    std::vector<uint64_t> out;
    EXPECT_EQ(raw.callScalars(S::IsFPGARunning, {}, &out, 1), kIOReturnSuccess);
    return out.empty() ? 99 : out[0];
}

// Binary mode keeps the bytes as they are, so a firmware dump can be compared exactly. A file that
// cannot be opened reads as an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts with a stopped FPGA and the third version number at 0, so a later 1 in either place can
// only come from the session under test.
BoxConfig off(VantrelwoodModelID model) {
    BoxConfig config;
    config.model = model;
    config.fpgaRunning = false;
    config.firmwareSupported = false;
    return config;
}

TEST(BoxFirmware, SegmentsAndTheEndOnlyInsideASession) {
    RawBox raw;
    EXPECT_EQ(segment(raw, kResetToIdle, 4), kIOReturnNotOpen);
    EXPECT_EQ(raw.callScalars(S::EndFirmwareUpdate, {1}), kIOReturnNotOpen);
    // One violation for each of the two calls outside a session. They are cleared so that the
    // count below starts from zero.
    EXPECT_EQ(raw.box->violations().size(), 2u);
    raw.box->clearViolations();
    ASSERT_EQ(raw.callScalars(S::BeginFirmwareUpdate, {1}), kIOReturnSuccess);
    // One byte more than the longest segment the box takes, 262144. The same buffer serves all
    // three lengths, and none of them claims more memory than there is.
    const std::vector<uint8_t> big(262145, 0x11);
    EXPECT_EQ(segment(raw, big, 0), kIOReturnBadArgument);
    EXPECT_EQ(segment(raw, big, 262145), kIOReturnBadArgument);
    EXPECT_EQ(raw.box->violations().size(), 2u);
    EXPECT_EQ(segment(raw, big, 262144), kIOReturnSuccess);
    // The two refused lengths left no entry: only the accepted segment is listed.
    EXPECT_EQ(raw.box->firmwareSessions().at(0).segments, std::vector<uint32_t>{262144});
}

TEST(BoxFirmware, SessionKeptDumpedAndDecoded) {
    qmh::testsupport::TempFolder dir("qmh-box-fw");
    BoxConfig config = off(kModelID_Halvern);
    config.firmwareDump = (dir.path() / "fw.bin").string();
    RawBox raw(config);
    // The four bytes of kResetToIdle cut in two, to show that the box joins the segments' bytes
    // and still remembers each length.
    ASSERT_EQ(session(raw, {{0x99, 0x99}, {0x99, 0x11}}), kIOReturnSuccess);
    const auto sessions = raw.box->firmwareSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].beginFlags, 1u);
    EXPECT_EQ(sessions[0].endFlags, 1u);
    EXPECT_EQ(sessions[0].segments, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(sessions[0].bytes, kResetToIdle);
    EXPECT_TRUE(sessions[0].programmed);
    // Each byte holds two nibbles with one clock each, so four bytes make 8 pulses. The six 9s are
    // the reset, the first 1 moves to idle and the second stays there, which is the RUNTEST 1. The
    // last line keeps the split into segments.
    const std::string trace = "RESET\nRUNTEST 1\nEND IDLE\nPULSES 8\nSEGMENTS 2 2\n";
    EXPECT_EQ(sessions[0].trace, trace);
    EXPECT_EQ(fileText(config.firmwareDump), std::string(kResetToIdle.begin(), kResetToIdle.end()));
    // The decoded trace is written beside the dump, under the same name with .trace added.
    EXPECT_EQ(fileText(config.firmwareDump + ".trace"), trace);
    EXPECT_TRUE(raw.box->violations().empty());
}

// When a programmed FPGA runs: models 0, 1, 3 at the next power-up, 4-7 after their start.
TEST(BoxFirmware, FpgaRunsAfterPowerCycleOrAfterItsStart) {
    for (VantrelwoodModelID model : {kModelID_Vantrelwood, kModelID_Halvern, kModelID_Lumo}) {
        SCOPED_TRACE(model);
        RawBox raw(off(model));
        ASSERT_EQ(session(raw, {kResetToIdle}), kIOReturnSuccess);
        // Ending the session does not start the FPGA on these models; it stays stopped until the
        // power cycle.
        EXPECT_EQ(running(raw), 0u);
        raw.box->powerCycle();
        EXPECT_EQ(running(raw), 1u);
        std::vector<uint64_t> version;
        ASSERT_EQ(raw.callScalars(S::GetFPGAVersion, {}, &version, 3), kIOReturnSuccess);
        // The third version number was 0 from off() and turns 1 once the FPGA has loaded the
        // session's firmware.
        EXPECT_EQ(version.at(2), 1u);
    }
    for (VantrelwoodModelID model : {kModelID_Zavi, kModelID_Ostrell, kModelID_Trennel}) {
        SCOPED_TRACE(model);
        BoxConfig config = off(model);
        // With 2 polls the first two reads after the session answer 0 and the third answers 1,
        // with no power cycle. One more call to running() before these checks would shift the
        // answers.
        config.fpgaStartPolls = 2;
        RawBox raw(config);
        ASSERT_EQ(session(raw, {kResetToIdle}), kIOReturnSuccess);
        EXPECT_EQ(running(raw), 0u);
        EXPECT_EQ(running(raw), 0u);
        EXPECT_EQ(running(raw), 1u);
    }
}

TEST(BoxFirmware, OnlyACleanOrTheExpectedSessionPrograms) {
    qmh::testsupport::TempFolder dir("qmh-box-fwexpect");
    const std::string expected = (dir.path() / "expected").string();
    { std::ofstream(expected) << "RESET\nRUNTEST 1\nEND IDLE\nPULSES 8\nSEGMENTS 4\n"; }
    const std::string image = (dir.path() / "image").string();
    { std::ofstream(image) << "IMG"; }
    // One session and whether it should program. The expect field is a path to a file the box
    // compares with, or empty when there is nothing to compare.
    struct Case {
        const char* name;
        VantrelwoodModelID model;
        std::string expect;
        std::vector<std::vector<uint8_t>> segments;
        bool programs;
    };
    // Halvern is judged by its decoded trace: 0x10 ends in a nibble of 0, which has no clock, and
    // 0x15 ends in 5, which has bit 2 set. The expected trace ends in SEGMENTS 4, so the four
    // bytes must come as one segment. Ostrell is judged by the joined raw bytes: IM and G match
    // IMG, while IMG! does not.
    const Case cases[] = {
        {"a nibble without its clock", kModelID_Halvern, "", {{0x99, 0x99, 0x99, 0x10}}, false},
        {"bit 2 set", kModelID_Halvern, "", {{0x99, 0x99, 0x99, 0x15}}, false},
        {"no segment", kModelID_Halvern, "", {}, false},
        {"the expected trace", kModelID_Halvern, expected, {kResetToIdle}, true},
        {"another trace", kModelID_Halvern, expected, {{0x99, 0x99, 0x99, 0x99}}, false},
        {"the expected image", kModelID_Ostrell, image, {{'I', 'M'}, {'G'}}, true},
        {"another image", kModelID_Ostrell, image, {{'I', 'M', 'G', '!'}}, false},
        {"any image", kModelID_Ostrell, "", {{0x00}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxConfig config = off(c.model);
        config.firmwareExpect = c.expect;
        RawBox raw(config);
        // Every call succeeds even for firmware the box will not program. The refusal shows only
        // in the programmed flag and in an FPGA that does not run.
        ASSERT_EQ(session(raw, c.segments), kIOReturnSuccess);
        EXPECT_EQ(raw.box->firmwareSessions().at(0).programmed, c.programs);
        // Halvern loads new firmware only at power-up, so the cycle comes before the read; Ostrell
        // goes through the same steps.
        raw.box->powerCycle();
        EXPECT_EQ(running(raw), c.programs ? 1u : 0u);
    }
}

TEST(BoxFirmware, PowerCycleCutsAnOpenSession) {
    RawBox raw;
    ASSERT_EQ(raw.callScalars(S::BeginFirmwareUpdate, {1}), kIOReturnSuccess);
    ASSERT_EQ(segment(raw, kResetToIdle, 4), kIOReturnSuccess);
    // Beginning the session is enough to stop the FPGA, well before any end.
    EXPECT_EQ(running(raw), 0u);
    raw.box->powerCycle();
    // The old configuration was overwritten by the started session.
    EXPECT_EQ(running(raw), 0u);
    EXPECT_EQ(raw.callScalars(S::EndFirmwareUpdate, {1}), kIOReturnNotOpen);
    // The cut session stays in the list, but without end flags, which tells it from one that ended
    // and was refused.
    const auto sessions = raw.box->firmwareSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0].endFlags.has_value());
    EXPECT_FALSE(sessions[0].programmed);
}

// Reads the major number, the minor number and a third one that is 0 before the session's firmware
// is loaded and 1 after.
std::vector<uint64_t> version(RawBox& raw) {
    std::vector<uint64_t> version;
    EXPECT_EQ(raw.callScalars(S::GetFPGAVersion, {}, &version, 3), kIOReturnSuccess);
    return version;
}

// The new firmware shows when the FPGA loads it: at the next power-up for the models whose
// FPGA starts then, at once for the others; the box reports it in its state file.
TEST(BoxFirmware, NewVersionOnceLoaded) {
    qmh::testsupport::TempFolder dir("qmh-box-fwnew");
    for (VantrelwoodModelID model : {kModelID_Halvern, kModelID_Zavi2}) {
        SCOPED_TRACE(model);
        BoxConfig config = off(model);
        config.firmwareMajor = 1;
        config.firmwareMinor = 7;
        config.stateFile = (dir.path() / "state").string();
        RawBox raw(config);
        EXPECT_EQ(version(raw), (std::vector<uint64_t>{1, 7, 0}));
        ASSERT_EQ(session(raw, {kResetToIdle}), kIOReturnSuccess);
        const std::vector<uint64_t> fresh{1, 8, 1};  // no fwnew: the second number one higher
        // Halvern must still show 1.7 after the session and needs the power cycle to load the new
        // one. Zavi2 skips this block, so the check below reads its new version straight after the
        // session.
        if (model == kModelID_Halvern) {
            EXPECT_EQ(version(raw), (std::vector<uint64_t>{1, 7, 0}));
            raw.box->powerCycle();
        }
        EXPECT_EQ(version(raw), fresh);
        EXPECT_NE(fileText(config.stateFile).find("firmware version 1.8\n"), std::string::npos);
    }
}

// "power-cycle" on the control pipe: the box goes (old connections die), comes back with the
// settings it keeps, and its FPGA runs the firmware it was given.
TEST(BoxControl, PowerCycleLineComesBackWithItsStateAndNewFirmware) {
    qmh::testsupport::TempFolder dir("qmh-box-powercycle");
    BoxConfig config = off(kModelID_Halvern);
    // Names the version to come, 2.5, in place of the default of raising the second number by one.
    config.newFirmware = std::array<uint32_t, 2>{2, 5};
    config.stateFile = (dir.path() / "state").string();
    config.controlPipe = (dir.path() / "control").string();
    RawBox raw(config);
    // A setting made before the power cycle, read back at the end to show that the box kept it.
    ASSERT_EQ(raw.callScalars(S::SetMiscSettings, {1}), kIOReturnSuccess);
    ASSERT_EQ(session(raw, {kResetToIdle}), kIOReturnSuccess);
    EXPECT_EQ(running(raw), 0u);

    const int pipe = open(config.controlPipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    const char line[] = "power-cycle\n";
    // The size less one leaves out the string's closing zero, so the pipe gets just the line and
    // its newline.
    ASSERT_EQ(write(pipe, line, sizeof line - 1), ssize_t(sizeof line - 1));
    close(pipe);
    // The box reads the pipe in its own time, so the write returning proves nothing yet. The old
    // connection answering kIOReturnNoDevice is the sign that the box has gone; looking for a new
    // connection before that could find the box still up.
    ASSERT_TRUE(qmh::testsupport::pollUntil([&] {
        std::vector<uint64_t> out;
        return raw.callScalars(S::IsFPGARunning, {}, &out, 1) == kIOReturnNoDevice;
    }));
    // Back once a new connection reaches it; the old one stays dead.
    io_connect_t fresh = 0;
    ASSERT_TRUE(qmh::testsupport::pollUntil([&] {
        fresh = RawBox::openBox();
        return fresh != 0;
    }));
    // The dead connection is closed before its handle is overwritten, since nothing else would
    // hold it. From here the helpers that take raw talk over the new connection.
    IOServiceClose(raw.connect);
    raw.connect = fresh;
    EXPECT_EQ(running(raw), 1u);
    EXPECT_EQ(version(raw), (std::vector<uint64_t>{2, 5, 1}));
    EXPECT_EQ(raw.box->word(S::SetMiscSettings), std::vector<uint64_t>{1});
    const std::string state = fileText(config.stateFile);
    EXPECT_NE(state.find("plugged 1\n"), std::string::npos);
    EXPECT_NE(state.find("firmware version 2.5\n"), std::string::npos);
    EXPECT_TRUE(raw.box->violations().empty());
}

// A session held after two segments: the third waits, with the box answering other calls,
// until what ends the hold; a release lets every later segment through.
TEST(BoxFirmware, HeldSessionWaitsUntilReleasedOrGone) {
    qmh::testsupport::TempFolder dir("qmh-box-fwhold");
    struct Case {
        const char* name;
        // Ends the hold in the way the case is about. It gets the pipe's path as well, for the
        // case that writes to it.
        std::function<void(RawBox&, const std::string& pipe)> end;
        IOReturn held;  // what the waiting segment answers
        bool released;
    };
    const Case cases[] = {
        {"released", [](RawBox& raw, const std::string&) { raw.box->releaseFirmware(); },
         kIOReturnSuccess, true},
        {"released through the control pipe",
         [](RawBox&, const std::string& pipe) {
             const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const char line[] = "release firmware\n";
             EXPECT_EQ(write(fd, line, sizeof line - 1), ssize_t(sizeof line - 1));
             close(fd);
         },
         kIOReturnSuccess, true},
        {"unplugged", [](RawBox& raw, const std::string&) { raw.box->unplug(); }, kIOReturnNoDevice,
         false},
        {"power cycled", [](RawBox& raw, const std::string&) { raw.box->powerCycle(); },
         kIOReturnNotOpen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxConfig config;
        // Two segments pass and the third is the first to wait.
        config.firmwareHold = 2;
        config.stateFile = (dir.path() / "state").string();
        config.controlPipe = (dir.path() / "control").string();
        RawBox raw(config);
        ASSERT_EQ(raw.callScalars(S::BeginFirmwareUpdate, {1}), kIOReturnSuccess);
        ASSERT_EQ(segment(raw, kResetToIdle, 4), kIOReturnSuccess);
        ASSERT_EQ(segment(raw, kResetToIdle, 4), kIOReturnSuccess);
        // The held call blocks its caller, so it needs a thread of its own. Without launch::async
        // the call might not run until get(), and the poll below would never see a held segment.
        auto third = std::async(std::launch::async, [&] { return segment(raw, kResetToIdle, 4); });
        // A failed check still ends the wait, or the future would wait for ever.
        const struct Unhold {
            // Declared after the future, so it is destroyed first: its unplug ends the wait before
            // the future's destructor blocks on the thread.
            SimBox& box;
            ~Unhold() { box.unplug(); }
        } unhold{*raw.box};
        // The other thread may not have reached the box yet, so the count is polled before
        // anything relies on the hold.
        ASSERT_TRUE(qmh::testsupport::pollUntil([&] { return raw.box->heldSegments() == 1; }));
        EXPECT_NE(fileText(config.stateFile).find("firmware held 1\n"), std::string::npos);
        EXPECT_EQ(running(raw), 0u);  // the box answers while the segment waits
        // A waiting segment is not part of the session yet; only the two that passed are listed.
        EXPECT_EQ(raw.box->firmwareSessions().at(0).segments.size(), 2u);
        c.end(raw, config.controlPipe);
        // Joins the thread, so the segment has its answer before the count and the state file are
        // checked again.
        EXPECT_EQ(third.get(), c.held);
        EXPECT_EQ(raw.box->heldSegments(), 0);
        EXPECT_EQ(fileText(config.stateFile).find("firmware held"), std::string::npos);
        if (c.released) {
            EXPECT_EQ(segment(raw, kResetToIdle, 4), kIOReturnSuccess);
            EXPECT_EQ(raw.callScalars(S::EndFirmwareUpdate, {1}), kIOReturnSuccess);
            // Two before the hold, the one that waited and the one just sent make 4.
            EXPECT_EQ(raw.box->firmwareSessions().at(0).segments.size(), 4u);
        }
    }
}

}  // namespace
}  // namespace qmh::vantrelwoodsim::test
