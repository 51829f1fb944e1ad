// Firmware files sent to virtual boxes: the stream of a play, raw segments with the bar's
// percent before each one goes out, failures at every step, and the resources themselves.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "BoxFixture.h"
#include "PlayerBuffers.h"
#include "converter/CommonUsb.h"
#include "converter/XsvfPlayer.h"
#include "converter/XsvfPorts.h"
#include "iokit/Testing.h"
#include "testsupport/TempFolder.h"
#include "ui/Resources.h"
#include "vantrelwood-utility/FirmwareDownload.h"

namespace qmh::vantrelwood::test {
using converter::testing::boxOf;
using converter::testing::OpenBox;

namespace {

using qmh::vantrelwoodsim::BoxConfig;

// What the player alone makes of a program: every segment it sends and the rest of its
// buffer.
std::vector<uint8_t> playerStream(const std::vector<uint8_t>& program) {
    // The segment writer is a plain function, so its lambda cannot capture anything. The static
    // pointer carries the destination and is set afresh on every call.
    static std::vector<uint8_t>* sink = nullptr;
    std::vector<uint8_t> stream;
    sink = &stream;
    std::vector<uint8_t> buffer(kSignalsBufferLength);
    std::vector<uint8_t> copy = program;
    VantrelwoodInstanceRec nobody{};
    // Kept aside and switched off during this run, so that it does not move the fixture's bar; it
    // is put back before returning.
    const XsvfProgressCallback progress = gFirmwareUpdateProgressCB;
    SetXsvfProgressCB(nullptr);
    SetXsvfUsbInstance(&nobody);
    // Collects the segments instead of sending them. It ignores the instance, so the empty record
    // above is enough.
    converter::setFirmwareSegmentWriter([](VantrelwoodInstanceRec*, const uint8_t* b, uint32_t n) {
        sink->insert(sink->end(), b, b + n);
        return true;
    });
    const converter::testing::PlayerBuffers buffers(copy, buffer);
    // The error is a global that an earlier run may have left set, so it is cleared before
    // playing.
    gXsvfDownloadError = 0;
    xsvfExecute();
    EXPECT_EQ(gXsvfDownloadError, 0);
    // The player hands over a segment during the run and leaves the last bytes in its buffer. The
    // offset tells how many there are, and without them the stream would be cut short.
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + gSignalsBufferOffset);
    converter::setFirmwareSegmentWriter(nullptr);
    SetXsvfProgressCB(progress);
    SetXsvfUsbInstance(nullptr);
    return stream;
}

// Segment sizes and the bar's value when each went out, then forwarded to the box.
struct SegmentLog {
    // The two lists run in parallel: entry i of each belongs to the same segment.
    std::vector<uint32_t> sizes;
    std::vector<int> barBefore;
};
SegmentLog* gLog = nullptr;
bool forwardAndLog(VantrelwoodInstanceRec* box, const uint8_t* bytes, uint32_t length) {
    // Logged before the segment is forwarded, so the value is what the bar showed while the
    // segment was still waiting to go out.
    gLog->sizes.push_back(length);
    gLog->barBefore.push_back(gProgressBar->value());
    return CommonUSB_WriteFirmwareSegment(box, bytes, length);
}

class FirmwareDownloadTest : public ::testing::Test {
protected:
    FirmwareDownloadTest() {
        // An empty range puts a QProgressBar in its busy state. The raw image test relies on this
        // to see the range change once a percent is shown.
        bar_.setRange(0, 0);
        bar_.setValue(0);
        gProgressBar = &bar_;
        gLog = &log_;
        SetXsvfProgressCB(&UpdateProgressBar);
    }
    // Takes the globals back before the bar and the log they point to are destroyed, and restores
    // the resource folder for later tests.
    ~FirmwareDownloadTest() override {
        converter::setFirmwareSegmentWriter(nullptr);
        SetXsvfUsbInstance(nullptr);
        gProgressBar = nullptr;
        gLog = nullptr;
        SetXsvfProgressCB(nullptr);
        ::setenv("QMH_RESOURCES_DIR", resources_.c_str(), 1);
    }
    // Points the resources at the test's folder with one firmware file of that content.
    void useFile(uint64_t index, const std::vector<uint8_t>& bytes) {
        ::setenv("QMH_RESOURCES_DIR", folder_.path().c_str(), 1);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it. An existing file of that name is replaced.
        std::ofstream(folder_.path() / (std::string(firmwareFileStrings[index]) + ".bin"),
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Sets up what sendFirmware takes from globals, a cleared error and the box to write to, after
    // reading the file from the current resource folder.
    FirmwareSendResult send(OpenBox& open, uint64_t index, bool xsvf) {
        const auto file = readFirmwareResource(index);
        EXPECT_TRUE(file.has_value());
        gXsvfDownloadError = 0;
        SetXsvfUsbInstance(open.box);
        return sendFirmware(*file, xsvf);
    }

    // Read when the fixture is built, before a test points the variable at its own folder, so that
    // the original can be restored.
    const std::string resources_ = ui::resourcesFolder();
    iokit::testing::ScopedRegistry registry_;
    testsupport::TempFolder folder_{"qmh-vw-firmware"};
    QProgressBar bar_;
    SegmentLog log_;
};

TEST_F(FirmwareDownloadTest, XsvfModelsGetExactlyThePlayersStream) {
    const struct {
        VantrelwoodModelID model;
        uint64_t file;
    } cases[] = {{kModelID_Vantrelwood, 0}, {kModelID_Halvern, 1}, {kModelID_Zavi, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(firmwareFileStrings[c.file]);
        const auto program = readFirmwareResource(c.file);
        ASSERT_TRUE(program.has_value());
        // Computed before the box is opened, because this run and the real download use the same
        // player globals.
        const std::vector<uint8_t> expected = playerStream(*program);
        OpenBox open(boxOf(c.model, false));
        EXPECT_EQ(send(open, c.file, true), FirmwareSendResult::kSent);
        EXPECT_EQ(bar_.value(), 100);
        // The signal buffer must be released and its pointer cleared once the download ends.
        EXPECT_EQ(gSignalsBuffer, nullptr);
        const auto sessions = open.sim->firmwareSessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].beginFlags, 1u);
        EXPECT_EQ(sessions[0].endFlags, std::optional<uint32_t>(1));
        EXPECT_EQ(sessions[0].bytes, expected);
        EXPECT_TRUE(sessions[0].programmed);
        EXPECT_EQ(sessions[0].trace.find("VIOLATIONS"), std::string::npos);
        EXPECT_TRUE(open.sim->violations().empty());
    }
}

TEST_F(FirmwareDownloadTest, RawImageGoesOutInSegmentsAfterEachPercentIsShown) {
    std::vector<uint8_t> image(10000);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 7);
    }
    useFile(3, image);
    OpenBox open(boxOf(kModelID_Ostrell, false));
    converter::setFirmwareSegmentWriter(&forwardAndLog);
    EXPECT_EQ(send(open, 3, false), FirmwareSendResult::kSent);
    // 10000 bytes split into two full segments of 4096 and a rest of 1808.
    EXPECT_EQ(log_.sizes, (std::vector<uint32_t>{4096, 4096, 1808}));
    // The percent is the bytes already sent, rounded down: 0, then 4096 * 100 / 10000 = 40, then
    // 8192 * 100 / 10000 = 81. Only after the last segment does the bar reach 100.
    EXPECT_EQ(log_.barBefore, (std::vector<int>{0, 40, 81}));
    EXPECT_EQ(bar_.value(), 100);
    EXPECT_EQ(bar_.maximum(), 100) << "determinate once a percent was shown";
    const auto session = open.sim->firmwareSessions().at(0);
    EXPECT_EQ(session.bytes, image);
    EXPECT_EQ(session.endFlags, std::optional<uint32_t>(1));
}

// Above 42,949,672 bytes, bytes x 100 no longer fits 32 bits: the bar still climbs to 100.
TEST_F(FirmwareDownloadTest, LargeRawImageReportsEveryPercentOnce) {
    useFile(3, std::vector<uint8_t>(43000000, 0x5A));
    OpenBox open(boxOf(kModelID_Trennel, false));
    static std::vector<int>* shown = nullptr;
    std::vector<int> seen;
    shown = &seen;
    // Accepts the segments without forwarding them, and notes the bar only when it has changed.
    converter::setFirmwareSegmentWriter([](VantrelwoodInstanceRec*, const uint8_t*, uint32_t) {
        if (shown->empty() || shown->back() != gProgressBar->value()) {
            shown->push_back(gProgressBar->value());
        }
        return true;
    });
    EXPECT_EQ(send(open, 3, false), FirmwareSendResult::kSent);
    // A segment is less than a hundredth of a percent here, so no value is skipped. Before the
    // last segment 42,999,808 bytes are out, which is still 99, so the writer sees 0 to 99 and 100
    // comes afterwards.
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    EXPECT_EQ(bar_.value(), 100);
}

TEST_F(FirmwareDownloadTest, FailuresAtEachStep) {
    const struct {
        const char* name;
        BoxSelector selector;
        int goodCalls;
        bool xsvf;
        FirmwareSendResult result;
        // Once an update has begun, it is ended even if a segment fails; if the begin call itself
        // fails, there is nothing to end.
        size_t endCalls;
        size_t segmentsSent;
    } cases[] = {
        {"begin", BoxSelector::BeginFirmwareUpdate, 0, false, FirmwareSendResult::kBeginFailed, 0,
         0},
        {"second segment", BoxSelector::WriteFirmwareSegment, 1, false,
         FirmwareSendResult::kTransferFailed, 1, 1},
        {"flush", BoxSelector::WriteFirmwareSegment, 0, true, FirmwareSendResult::kTransferFailed,
         1, 0},
        {"end", BoxSelector::EndFirmwareUpdate, 0, false, FirmwareSendResult::kTransferFailed, 1,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument is evaluated first, so the file is read from the real resources and then
        // copied into the test's folder, which is where the next reads look.
        useFile(0, readFirmwareResource(0).value_or(std::vector<uint8_t>{}));
        useFile(3, std::vector<uint8_t>(10000, 1));
        OpenBox open(boxOf(c.xsvf ? kModelID_Vantrelwood : kModelID_Ostrell, false));
        // The selector succeeds goodCalls times and then fails: with 1, the first segment gets
        // through and the second does not.
        open.sim->failSelector(c.selector, kIOReturnError, {.after = c.goodCalls});
        EXPECT_EQ(send(open, c.xsvf ? 0 : 3, c.xsvf), c.result);
        EXPECT_EQ(open.sim->callsOf(BoxSelector::EndFirmwareUpdate).size(), c.endCalls);
        const auto sessions = open.sim->firmwareSessions();
        // A failed begin leaves no session at all, so the list is checked before its first entry
        // is used.
        EXPECT_EQ(sessions.empty() ? 0 : sessions[0].segments.size(), c.segmentsSent);
        EXPECT_EQ(gSignalsBuffer, nullptr);
        ::setenv("QMH_RESOURCES_DIR", resources_.c_str(), 1);
    }
}

TEST_F(FirmwareDownloadTest, UnpluggedDuringTheDownload) {
    useFile(3, std::vector<uint8_t>(10000, 1));
    OpenBox open(boxOf(kModelID_Zavi2, false));
    open.sim->unplugAfterCalls(2);  // begin and one segment
    // The second segment finds the box gone, so only the first 4096 bytes are on record.
    EXPECT_EQ(send(open, 3, false), FirmwareSendResult::kTransferFailed);
    EXPECT_TRUE(open.sim->isUnplugged());
    EXPECT_EQ(open.sim->firmwareSessions().at(0).segments, std::vector<uint32_t>{4096});
}

TEST_F(FirmwareDownloadTest, MissingEmptyOrOverlongFilesCountAsMissing) {
    ::setenv("QMH_RESOURCES_DIR", folder_.path().c_str(), 1);
    EXPECT_FALSE(readFirmwareResource(1).has_value()) << "missing";
    useFile(1, {});
    EXPECT_FALSE(readFirmwareResource(1).has_value()) << "empty";
    useFile(1, {0});
    EXPECT_TRUE(readFirmwareResource(1).has_value());
    // 2^32 bytes is one more than a 32-bit length can express. Extending the file this way avoids
    // writing out the content.
    std::filesystem::resize_file(folder_.path() / "Morvane.bin", uint64_t{1} << 32);
    EXPECT_FALSE(readFirmwareResource(1).has_value()) << "4 GiB";
    // The first index past the names must give no file instead of reading beyond the array.
    EXPECT_FALSE(readFirmwareResource(kFirmwareFileCount).has_value());
}

TEST_F(FirmwareDownloadTest, ResourcesOfTheBundle) {
    // The order is fixed because the models refer to their file by index.
    EXPECT_STREQ(firmwareFileStrings[0], "Tessara");
    EXPECT_STREQ(firmwareFileStrings[1], "Morvane");
    EXPECT_STREQ(firmwareFileStrings[2], "Quellin");
    EXPECT_STREQ(firmwareFileStrings[3], "Brastow");
    for (uint64_t i = 0; i < kFirmwareFileCount; ++i) {
        EXPECT_TRUE(readFirmwareResource(i).has_value()) << firmwareFileStrings[i];
    }
    // The Zavi's program spans several signal buffers, so its bar moves between segments.
    EXPECT_GT(playerStream(*readFirmwareResource(2)).size(), 4 * kSignalsBufferLength);
}

}  // namespace
}  // namespace qmh::vantrelwood::test
