// Video output: display modes, frames drawn now and through the draw-now buffers, the status
// page and scheduled playback.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "SimTestSupport.h"
#include "hardware/PixelFormats.h"
#include "runloop/Port.h"

using S = CardSelector;

namespace qmh::pellorinsim::test {
namespace {

using namespace std::chrono_literals;

// A file of this process and test alone (test programs of other builds share the folder).
std::string tempPath(const char* what) {
    // The lookup gives null outside a running test, so this may be called only from a test body.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have names with slashes, such as Formats/DrawNow; left in, they would
    // point into folders that do not exist.
    std::replace(name.begin(), name.end(), '/', '_');
    return ::testing::TempDir() + "/pellorin-" + what + "-" + std::to_string(getpid()) + "-" +
           name + ".raw";
}

// Mode n is allowed by bit n of the mask: 0x1F covers modes 0 to 4, so 2 turns on while 9 and 50
// are refused. The refusals leave output off and are no violations.
TEST(Output, OnlyModesTheDescriptionListsTurnOn) {
    CardConfig sdOnly;
    sdOnly.supportedDisplayModes = 0x1F;
    RawCard raw(sdOnly);
    EXPECT_EQ(raw.outputOn(9), IOReturn(0xE00002E6u));  // HD: not on this card
    EXPECT_EQ(raw.outputOn(50), IOReturn(0xE00002E6u));
    EXPECT_FALSE(raw.card->output().on);
    EXPECT_EQ(raw.outputOn(2), kIOReturnSuccess);
    EXPECT_TRUE(raw.card->output().on);
    EXPECT_EQ(raw.card->output().displayMode, 2u);
    EXPECT_EQ(raw.callScalars(S::VideoOutputOff, {}), kIOReturnSuccess);
    EXPECT_FALSE(raw.card->output().on);
    expectNoViolations(*raw.card);
}

// A picture to draw and the display mode to draw it in; the picture may be lower than the mode, as
// 243 lines in mode 0 show.
struct DrawCase {
    uint32_t format;
    uint32_t width, height, mode;
    uint32_t rowBytes;  // what the pipeline allocates (with padding beyond the format's need)
};

class DrawNow : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawNow, TheCardHoldsTheFrameByteForByte) {
    const DrawCase& t = GetParam();
    RawCard raw;
    ASSERT_EQ(raw.outputOn(t.mode), kIOReturnSuccess);
    // Bytes the format needs for a line, which may be less than the stride: 1440 of 1504 for the
    // 720-pixel YUV case.
    const uint64_t lineBytes = rowBytesForFormat(t.format, t.width);
    std::vector<uint8_t> picture(size_t(t.rowBytes) * t.height);
    for (size_t i = 0; i < picture.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, and a 3840-byte row is 15 such runs, so its rows
        // would look alike; i / 4093 shifts the pattern and makes a wrong row show.
        picture[i] = uint8_t(i * 7 + i / 4093);
    }
    const QuillmarshOutputFrameParamRec rec =
        frameRecord(picture.data(), t.format, t.width, t.height, t.rowBytes);
    ASSERT_EQ(raw.callStruct(S::DrawFrameNow, &rec, sizeof rec), kIOReturnSuccess);
    const std::optional<StoredFrame> shown = raw.card->lastOutputFrame();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixelFormat, t.format);
    EXPECT_EQ(shown->width, t.width);
    EXPECT_EQ(shown->height, t.height);
    EXPECT_EQ(shown->rowBytes, lineBytes);
    ASSERT_EQ(shown->bytes.size(), lineBytes * t.height);
    for (uint32_t y = 0; y < t.height; ++y) {
        ASSERT_EQ(0, std::memcmp(&shown->bytes[y * lineBytes], &picture[size_t(y) * t.rowBytes],
                                 lineBytes))
            << "line " << y;
    }
    // The dump holds the header and the same bytes.
    const std::string path = tempPath("frame");
    ASSERT_TRUE(raw.card->saveLastOutputFrame(path));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char header[64] = {};
    // Reading stops after the newline that ends the header, which leaves the file at the first
    // picture byte.
    ASSERT_NE(std::fgets(header, sizeof header, f), nullptr);
    // One byte more than expected, so that surplus data in the file raises the count read; the
    // spare byte is dropped before the comparison.
    std::vector<uint8_t> body(shown->bytes.size() + 1);
    EXPECT_EQ(std::fread(body.data(), 1, body.size(), f), shown->bytes.size());
    std::fclose(f);
    std::remove(path.c_str());
    body.pop_back();
    EXPECT_EQ(body, shown->bytes);
    EXPECT_EQ(std::string(header).substr(0, 9), "QMHFRAME ");
    expectNoViolations(*raw.card);
}

// The 10-bit YUV strides follow its groups of 48 pixels in 128 bytes: 1280 pixels need 27 groups,
// 3456 bytes, and 1920 need 40, 5120 bytes.
INSTANTIATE_TEST_SUITE_P(Formats, DrawNow,
                         ::testing::Values(DrawCase{qmhFormat8BitYUV, 1920, 1080, 9, 3840},
                                           DrawCase{qmhFormat8BitYUV, 720, 486, 0, 1440 + 64},
                                           DrawCase{qmhFormat10BitYUV, 1280, 720, 18, 3456},
                                           DrawCase{qmhFormat10BitYUV, 1920, 1080, 9, 5120},
                                           DrawCase{qmhFormat10BitRGB, 1920, 1080, 9, 7680},
                                           DrawCase{qmhFormat10BitRGB, 720, 486, 0, 3072},
                                           DrawCase{qmhFormat8BitARGB, 1920, 1080, 9, 7680},
                                           DrawCase{qmhFormat8BitARGB, 720, 243, 0, 2880}));

// A card that takes records only: the frame is checked and its fields kept, the picture not
// read (a buffer of one row stands for the whole frame).
TEST(Output, MetadataOnlyCardReadsNoPicture) {
    CardConfig config;
    config.metadataOnly = true;
    RawCard raw(config);
    ASSERT_EQ(raw.outputOn(19), kIOReturnSuccess);
    // Holds 5120 bytes while the record claims 720 such rows, 3686400 bytes: a card that read the
    // picture would run past the vector.
    std::vector<uint8_t> row(1280 * 4);
    const QuillmarshOutputFrameParamRec rec =
        frameRecord(row.data(), qmhFormat8BitBGRA, 1280, 720, 1280 * 4);
    ASSERT_EQ(raw.callStruct(S::DrawFrameNow, &rec, sizeof rec), kIOReturnSuccess);
    const auto shown = raw.card->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, 1280u);
    EXPECT_EQ(shown->height, 720u);
    EXPECT_TRUE(shown->bytes.empty());
    QuillmarshOutputFrameParamRec bad = rec;
    bad.rowBytes = 16;  // still checked
    EXPECT_EQ(raw.callStruct(S::DrawFrameNow, &bad, sizeof bad), kIOReturnBadArgument);
    raw.card->clearViolations();
}

TEST(Output, ConfiguredDumpFollowsTheOutput) {
    CardConfig config;
    config.dumpPath = tempPath("dump");
    std::remove(config.dumpPath.c_str());
    RawCard raw(config);
    ASSERT_EQ(raw.outputOn(19), kIOReturnSuccess);
    std::vector<uint8_t> picture(1280 * 4 * 720, 0x42);
    const QuillmarshOutputFrameParamRec rec =
        frameRecord(picture.data(), qmhFormat8BitBGRA, 1280, 720, 1280 * 4);
    ASSERT_EQ(raw.callStruct(S::DrawFrameNow, &rec, sizeof rec), kIOReturnSuccess);
    // Lets the output run for two interrupts before the dump is opened; success of the draw call
    // alone is not taken as proof that the file is written.
    ASSERT_TRUE(raw.card->waitForInterrupts(2));
    FILE* f = std::fopen(config.dumpPath.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char header[64] = {};
    ASSERT_NE(std::fgets(header, sizeof header, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(header, "QMHFRAME BGRA 1280 720 5120\n");
    std::remove(config.dumpPath.c_str());
}

// A dump named .png is an image; ffmpeg reads back the picture the card was given.
TEST(Output, PngDumpShowsThePicture) {
    CardConfig config;
    // The ending selects the image format, so it has to be in place before the card is made from
    // the config.
    config.dumpPath = tempPath("dump") + ".png";
    std::remove(config.dumpPath.c_str());
    RawCard raw(config);
    ASSERT_EQ(raw.outputOn(0), kIOReturnSuccess);
    // The picture is smaller than the mode's 720x486 and the image must keep the picture's own
    // size: 64 * 8 * 3 = 1536 bytes come back.
    const uint32_t w = 64, h = 8;
    std::vector<uint8_t> picture(size_t(w) * 4 * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // The factors keep within a byte, at most 63 * 4 = 252 and 7 * 30 = 210; red varies
            // with the column, green with the row, so swapped axes or channels show.
            const uint8_t argb[4] = {0xFF, uint8_t(x * 4), uint8_t(y * 30), 0x80};
            std::copy_n(argb, 4, &picture[(y * w + x) * 4]);
        }
    }
    const QuillmarshOutputFrameParamRec rec =
        frameRecord(picture.data(), qmhFormat8BitARGB, w, h, w * 4);
    ASSERT_EQ(raw.callStruct(S::DrawFrameNow, &rec, sizeof rec), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::VideoOutputOff, {}), kIOReturnSuccess);
    // The path stands in single quotes for the shell and must hold none itself; ffmpeg has to be
    // found on the search path.
    FILE* p = ::popen(
        ("ffmpeg -v error -nostdin -i '" + config.dumpPath + "' -pix_fmt rgb24 -f rawvideo -")
            .c_str(),
        "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> rgb(size_t(w) * h * 3 + 1);
    const size_t got = std::fread(rgb.data(), 1, rgb.size(), p);
    EXPECT_EQ(::pclose(p), 0);
    ASSERT_EQ(got, size_t(w) * h * 3);
    for (uint32_t i = 0; i < w * h; ++i) {
        ASSERT_EQ(rgb[i * 3], picture[i * 4 + 1]) << i;
        ASSERT_EQ(rgb[i * 3 + 1], picture[i * 4 + 2]) << i;
        ASSERT_EQ(rgb[i * 3 + 2], picture[i * 4 + 3]) << i;
    }
    std::remove(config.dumpPath.c_str());
}

TEST(Output, BadFramesAreRefused) {
    RawCard raw;
    std::vector<uint8_t> picture(5120 * 1080);
    // A record that breaks no rule of its own, so that an error below comes from the one spoiled
    // part.
    QuillmarshOutputFrameParamRec rec =
        frameRecord(picture.data(), qmhFormat10BitYUV, 1920, 1080, 5120);
    // Output off: not a contract fault, just not now.
    EXPECT_EQ(raw.callStruct(S::DrawFrameNow, &rec, sizeof rec), IOReturn(0xE00002D8u));
    ASSERT_EQ(raw.outputOn(9), kIOReturnSuccess);
    // violation tells a record that breaks the contract from one that is well formed but not
    // possible on this card, which gets an error and no entry in the list. spoil takes a plain
    // function pointer, so its lambdas must capture nothing.
    struct Case {
        const char* what;
        void (*spoil)(QuillmarshOutputFrameParamRec&);
        bool violation;
    };
    // 5119 is one byte short of the 40 * 128 = 5120 a 1920-pixel line needs. The 2048-pixel case
    // also sets 43 * 128 = 5504 bytes, so the row length is right and only the width is at fault.
    const Case cases[] = {
        {"packed v210 rows", [](auto& r) { r.rowBytes = 5119; }, true},
        {"reserved byte", [](auto& r) { r.reserved3[10] = 1; }, true},
        {"no buffer", [](auto& r) { r.frameBuffer = 0; }, true},
        {"unreadable buffer", [](auto& r) { r.frameBuffer = 4096; }, true},
        {"wider than the mode",
         [](auto& r) {
             r.width = 2048;
             r.rowBytes = 5504;
         },
         false},
        {"unknown format", [](auto& r) { r.pixelFormat = 0x41424344; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raw.card->clearViolations();
        // A fresh copy per case keeps one spoiled field from leaking into the next.
        QuillmarshOutputFrameParamRec bad = rec;
        c.spoil(bad);
        EXPECT_NE(raw.callStruct(S::DrawFrameNow, &bad, sizeof bad), kIOReturnSuccess);
        EXPECT_EQ(raw.card->violations().size(), c.violation ? 1u : 0u);
    }
    EXPECT_FALSE(raw.card->lastOutputFrame());
}

// A buffer is taken, filled through its mapping and completed with 0 to show it or 1 to abandon
// it. While one is taken, a second request is busy.
TEST(Output, DrawNowBuffersShowWhatIsWrittenIntoThem) {
    RawCard raw;
    ASSERT_EQ(raw.outputOn(0), kIOReturnSuccess);
    std::vector<uint64_t> out;
    ASSERT_EQ(raw.callScalars(S::GetDrawFrameNowSyncFrameCount, {}, &out, 1), kIOReturnSuccess);
    ASSERT_EQ(out, (std::vector<uint64_t>{2}));
    uint8_t* buffers[2];
    uint64_t size = 0;
    for (int i = 0; i < 2; ++i) {
        // Buffer i is a memory type of its own, counted from the base; the index in the card's
        // reply selects among these mappings.
        buffers[i] = raw.mapMemory(kDrawFrameNowBufferMemoryTypeBase + i, &size);
        ASSERT_NE(buffers[i], nullptr);
    }
    // size comes from the last mapping; the buffer has room for 1920x1080 at 4 bytes a pixel even
    // though the mode is 720x486.
    EXPECT_GE(size, 1920u * 1080 * 4);
    ASSERT_EQ(raw.callScalars(S::GetDrawFrameNowSyncFrame, {qmhFormat8BitARGB, 0}, &out, 3),
              kIOReturnSuccess);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], 720u);
    EXPECT_EQ(out[2], 486u);
    // One buffer at a time.
    EXPECT_EQ(raw.callScalars(S::GetDrawFrameNowSyncFrame, {qmhFormat8BitARGB, 0}, &out, 3),
              kIOReturnBusy);
    // Index 0 is assumed rather than taken from the reply, so the card must hand out its first
    // buffer first.
    uint8_t* target = buffers[0];
    std::vector<uint8_t> expected(720 * 486 * 4);
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i] = uint8_t(i ^ (i >> 9));
    }
    std::memcpy(target, expected.data(), expected.size());
    ASSERT_EQ(raw.callScalars(S::CompleteDrawFrameNowSyncFrame, {0}), kIOReturnSuccess);
    ASSERT_TRUE(raw.card->lastOutputFrame());
    EXPECT_EQ(raw.card->lastOutputFrame()->bytes, expected);
    // Abandoned: the shown frame stays.
    ASSERT_EQ(raw.callScalars(S::GetDrawFrameNowSyncFrame, {qmhFormat8BitARGB, 0}, &out, 3),
              kIOReturnSuccess);
    // Spoils the start of the buffer, so that showing it by mistake would change the bytes
    // compared below.
    std::memset(buffers[out[0]], 0x55, 16);
    ASSERT_EQ(raw.callScalars(S::CompleteDrawFrameNowSyncFrame, {1}), kIOReturnSuccess);
    EXPECT_EQ(raw.card->lastOutputFrame()->bytes, expected);
    EXPECT_EQ(raw.callScalars(S::CompleteDrawFrameNowSyncFrame, {0}),
              IOReturn(0xE00002D8u));  // nothing pending
    expectNoViolations(*raw.card);
}

// A draw-now buffer handed out for one picture size is not shown as another: a change of
// display mode gives the pending buffer up.
TEST(Output, ModeChangeGivesUpThePendingDrawNowBuffer) {
    CardConfig small;
    // 1658880 bytes: enough for 720x486 at 4 bytes a pixel, 1399680, but not for 1920x1080,
    // 8294400.
    small.drawNowBufferSize = 720 * 576 * 4;  // room for SD pictures only
    RawCard raw(small);
    ASSERT_EQ(raw.outputOn(0), kIOReturnSuccess);
    std::vector<uint64_t> out;
    ASSERT_EQ(raw.callScalars(S::GetDrawFrameNowSyncFrame, {qmhFormat8BitARGB, 0}, &out, 3),
              kIOReturnSuccess);
    ASSERT_EQ(raw.outputOn(9), kIOReturnSuccess);  // 1920x1080: larger than the buffer
    EXPECT_EQ(raw.callScalars(S::CompleteDrawFrameNowSyncFrame, {0}),
              IOReturn(0xE00002D8u));  // nothing pending
    EXPECT_FALSE(raw.card->lastOutputFrame());
    // No room rather than busy: the answer shows that the earlier buffer is no longer taken.
    EXPECT_EQ(raw.callScalars(S::GetDrawFrameNowSyncFrame, {qmhFormat8BitARGB, 0}, &out, 3),
              kIOReturnNoSpace);
    expectNoViolations(*raw.card);
}

// A program that closes its connection while it holds a draw-now buffer does not keep it from
// the next program.
TEST(Output, ClosingGivesUpThePendingDrawNowBuffer) {
    RawCard raw;
    ASSERT_EQ(raw.outputOn(0), kIOReturnSuccess);
    const io_service_t service = firstCardService();
    ASSERT_NE(service, 0u);
    io_connect_t other = 0;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), kPellorinUserClientType, &other),
              kIOReturnSuccess);
    IOObjectRelease(service);
    const uint64_t in[2] = {qmhFormat8BitARGB, 0};
    uint64_t out[3] = {};
    uint32_t count = 3;
    ASSERT_EQ(IOConnectCallScalarMethod(other, selectorValue(S::GetDrawFrameNowSyncFrame), in, 2,
                                        out, &count),
              kIOReturnSuccess);
    std::vector<uint64_t> reply;
    // A taken buffer blocks the whole card, not just the connection that holds it.
    EXPECT_EQ(raw.callScalars(S::GetDrawFrameNowSyncFrame, {qmhFormat8BitARGB, 0}, &reply, 3),
              kIOReturnBusy);
    IOServiceClose(other);
    EXPECT_EQ(raw.callScalars(S::GetDrawFrameNowSyncFrame, {qmhFormat8BitARGB, 0}, &reply, 3),
              kIOReturnSuccess);
    EXPECT_EQ(raw.callScalars(S::CompleteDrawFrameNowSyncFrame, {1}), kIOReturnSuccess);
    expectNoViolations(*raw.card);
}

// The card advances the counter while the test reads it, so the load is atomic: a plain read would
// be a data race. The address must be 4-byte aligned, which holds at offset 4 of a mapped page.
uint32_t counter(const uint8_t* page) {
    return std::atomic_ref<const uint32_t>(*reinterpret_cast<const uint32_t*>(page + 4))
        .load(std::memory_order_acquire);
}

// The page holds the signature at byte 0, the counter at 4 and a time stamp at 8. The counter is
// read at rest, while running and at rest again.
TEST(Output, StatusPageCounterAdvancesOnlyWhileOutputRuns) {
    RawCard raw;
    uint64_t size = 0;
    const uint8_t* page = raw.mapMemory(kStatusPageMemoryType, &size);
    ASSERT_NE(page, nullptr);
    ASSERT_GE(size, 20u);
    uint32_t signature = 0;
    std::memcpy(&signature, page, 4);
    EXPECT_EQ(signature, kStatusPageSignature);
    const uint32_t idle = counter(page);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(counter(page), idle);

    ASSERT_EQ(raw.outputOn(19), kIOReturnSuccess);  // 60 frames a second
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(raw.card->waitForInterrupts(6));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The first interrupt may come at once, which leaves five full periods, about 83 ms.
    EXPECT_GE(elapsed, 80ms);  // six periods of 16.7 ms, with room for the first
    const uint32_t running = counter(page);
    EXPECT_GE(running, idle + 6);
    uint64_t stamp = 0;
    std::memcpy(&stamp, page + 8, 8);
    EXPECT_NE(stamp, 0u);

    ASSERT_EQ(raw.callScalars(S::VideoOutputOff, {}), kIOReturnSuccess);
    const uint32_t stopped = counter(page);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(counter(page), stopped);
    expectNoViolations(*raw.card);
}

// Polls the completed list until `want` entries came (or the card refused the call).
std::vector<CompletedPlaybackEntry> collect(RawCard& raw, size_t want) {
    std::vector<CompletedPlaybackEntry> all;
    while (all.size() < want) {
        CompletedPlaybackEntry entries[8];
        // An entry takes 2 bytes. Room is given for the missing entries only, at most sizeof
        // entries: three missing give 6 bytes. So no entry beyond want is taken from the card and
        // lost to a later call.
        size_t size = std::min<size_t>(sizeof entries, (want - all.size()) * 2);
        if (raw.callStruct(S::GetCompletedPlaybackFrames, nullptr, 0, entries, &size) !=
            kIOReturnSuccess) {
            break;
        }
        // A reply with no entries adds nothing, and the loop polls again until enough came.
        all.insert(all.end(), entries, entries + size / 2);
        std::this_thread::sleep_for(2ms);
    }
    return all;
}

// A frame completes when the next one replaces it, so three of the four come back while the fourth
// stays on the output; the stop then returns it along with a frame that was never shown.
TEST(Output, ScheduledFramesCompleteInOrderAndInTime) {
    RawCard raw;
    ASSERT_EQ(raw.outputOn(18), kIOReturnSuccess);  // 1280x720 at 59.94
    constexpr int kFrames = 4;
    std::vector<std::vector<uint8_t>> pictures(kFrames, std::vector<uint8_t>(2560 * 720));
    for (int i = 0; i < kFrames; ++i) {
        std::fill(pictures[i].begin(), pictures[i].end(), uint8_t(0x10 + i));
        QuillmarshOutputFrameParamRec rec =
            frameRecord(pictures[i].data(), qmhFormat8BitYUV, 1280, 720, 2560);
        // Given out of order: the card plays them by time.
        const int slot = (i + 2) % kFrames;
        // Replaces the buffer set from i: i = 0 to 3 give slots 2, 3, 0 and 1.
        rec.frameBuffer = reinterpret_cast<uint64_t>(pictures[slot].data());
        // In units of 1 / 60000 s: 1001 units are one period of 59.94 Hz, about 16.7 ms.
        rec.displayTime = uint64_t(slot) * 1001;
        rec.displayDuration = 1001;
        rec.displayTimeScale = 60000;
        rec.frameID = uint8_t(slot + 1);
        uint32_t reply = 0;
        size_t size = sizeof reply;
        ASSERT_EQ(raw.callStruct(S::ScheduleFrame, &rec, sizeof rec, &reply, &size),
                  kIOReturnSuccess);
        EXPECT_EQ(reply, uint32_t(i + 1));
    }
    ScheduledPlaybackStartRec start{};
    start.field = kStartAtAnyField;
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(raw.callStruct(S::StartScheduledPlayback, &start, sizeof start), kIOReturnSuccess);
    const std::vector<CompletedPlaybackEntry> done = collect(raw, kFrames - 1);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(done.size(), size_t(kFrames - 1));
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].frameID, i + 1);
        EXPECT_EQ(done[i].result, kFramePlayed);
    }
    // Frame 3 completes when frame 4 is shown: at the fourth interrupt.
    EXPECT_GE(elapsed, 45ms);
    ASSERT_TRUE(raw.card->lastOutputFrame());
    EXPECT_EQ(raw.card->lastOutputFrame()->bytes, pictures[3]);
    std::vector<uint64_t> out;
    ASSERT_EQ(raw.callScalars(S::GetCurrentScheduledFrameID, {}, &out, 1), kIOReturnSuccess);
    EXPECT_EQ(out, (std::vector<uint64_t>{4}));
    ASSERT_EQ(raw.callScalars(S::IsScheduledPlaybackRunning, {}, &out, 1), kIOReturnSuccess);
    EXPECT_EQ(out, (std::vector<uint64_t>{1}));
    // Stop at once (-1): the rest is flushed into the completed list.
    QuillmarshOutputFrameParamRec late =
        frameRecord(pictures[0].data(), qmhFormat8BitYUV, 1280, 720, 2560);
    // About 16.7 s ahead, so the frame is still waiting when playback stops.
    late.displayTime = 1000000;
    late.displayDuration = 1001;
    late.displayTimeScale = 60000;
    late.frameID = 9;
    uint32_t reply = 0;
    size_t size = sizeof reply;
    ASSERT_EQ(raw.callStruct(S::ScheduleFrame, &late, sizeof late, &reply, &size),
              kIOReturnSuccess);
    ASSERT_EQ(
        raw.callScalars(S::StopScheduledPlayback, {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFu}, &out, 2),
        kIOReturnSuccess);
    const std::vector<CompletedPlaybackEntry> rest = collect(raw, 2);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].frameID, 4);
    EXPECT_EQ(rest[1].frameID, 9);
    EXPECT_EQ(rest[1].result, kFrameFlushed);
    expectNoViolations(*raw.card);
}

TEST(Output, OutputOffReleasesQueuedFramesThroughDeviceEvents) {
    RawCard raw;
    mach_port_name_t name = 0;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &name), 0);
    // The port has to be attached before output goes off, or the event would have nowhere to go.
    ASSERT_EQ(IOConnectSetNotificationPort(raw.connect, kPellorinNotificationPortType, name, 0),
              kIOReturnSuccess);
    std::shared_ptr<qmh::runloop::Port> port = qmh::runloop::portForName(name);
    ASSERT_TRUE(port);
    ASSERT_EQ(raw.outputOn(9), kIOReturnSuccess);
    std::vector<uint8_t> picture(3840 * 1080);
    QuillmarshOutputFrameParamRec rec =
        frameRecord(picture.data(), qmhFormat8BitYUV, 1920, 1080, 3840);
    rec.displayDuration = 1001;
    rec.displayTimeScale = 30000;
    rec.frameID = 0xFE;
    uint32_t reply = 0;
    size_t size = sizeof reply;
    ASSERT_EQ(raw.callStruct(S::ScheduleFrame, &rec, sizeof rec, &reply, &size), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::VideoOutputOff, {}), kIOReturnSuccess);
    bool released = false;
    // Other events may come first, so up to four messages are read; the loop ends early once the
    // frame is reported.
    for (int i = 0; i < 4 && !released; ++i) {
        uint8_t message[256] = {};
        size_t got = 0;
        ASSERT_EQ(port->receiveWaiting(message, sizeof message, &got, -1), 0);
        uint32_t type = 0;
        std::memcpy(&type, message + kDeviceNotificationEventOffset, 4);
        if (type == kDeviceEventFrameDone) {
            EXPECT_GE(got, kDeviceNotificationFrameDoneMinSize);
            EXPECT_EQ(message[kDeviceNotificationFrameIDOffset], 0xFE);
            released = true;
        }
    }
    EXPECT_TRUE(released);
    // Detached before the name is released, so that the connection does not keep a port name that
    // is gone.
    IOConnectSetNotificationPort(raw.connect, kPellorinNotificationPortType, MACH_PORT_NULL, 0);
    mach_port_deallocate(mach_task_self(), name);
    expectNoViolations(*raw.card);
}

}  // namespace
}  // namespace qmh::pellorinsim::test
