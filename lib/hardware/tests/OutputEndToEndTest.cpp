// A program's whole way with a card: find two cards in instance order, open the first, read
// its description and modes, turn output on, show a frame at once and through a draw-now
// buffer, schedule frames and collect them as played, and close with nothing left behind.
#include <chrono>
#include <cstring>
#include <thread>

#include "SimCardFixture.h"
#include "hardware/DisplayModes.h"
#include "hardware/HardwareUserlandAccess.h"
#include "hardware/PixelFormats.h"

namespace {

constexpr uint32_t kMode1080i2997 = 9;

// The i / 251 term keeps lines apart. Without it the pattern would repeat every 256 bytes, and as
// 3840 is 15 times 256, all lines of a 3840-byte picture would be equal. With seed 3, byte 0 is 3
// and byte 3840 is 18.
std::vector<uint8_t> patternPicture(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> picture(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        picture[i] = uint8_t(i * 13 + seed + i / 251);
    }
    return picture;
}

// The frame holds the picture's address, not a copy, so the vector must outlive the frame's use.
// activeRowBytes is the part of a line that holds pixels, while rowBytes is the distance between
// lines and may include padding.
QuillmarshOutputFrameParamRec frameOf(const std::vector<uint8_t>& picture, uint32_t format,
                                      uint32_t width, uint32_t height, uint32_t rowBytes) {
    QuillmarshOutputFrameParamRec frame{};
    frame.frameBuffer = reinterpret_cast<uintptr_t>(picture.data());
    frame.activeRowBytes = uint32_t(rowBytesForFormat(format, width));
    frame.rowBytes = rowBytes;
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = format;
    return frame;
}

class OutputEndToEnd : public SimCardTest {
protected:
    PellorinInstanceRec* instance_ = nullptr;
    qmh::pellorinsim::SimCard* first_ = nullptr;
    qmh::pellorinsim::CardConfig firstConfig_;

    void SetUp() override {
        firstConfig_.instanceNumber = 0;
        firstConfig_.deviceId = 20;
        // Card 1 is published before card 0, so opening card 0 first shows that the order follows
        // the instance number and not the order of publishing.
        publish(1, 21);
        first_ = &publish(firstConfig_);
        takeBaseline();
        PellorinIteratorRec* iterator = CreatePellorinIterator();
        ASSERT_TRUE(ConnectToDriverCore(&instance_, iterator));
        // Released while the instance stays open: the iterator serves to find a card and is not
        // needed afterwards.
        ReleasePellorinIterator(iterator);
        ASSERT_EQ(HardwareVideoOutputOn(instance_, kMode1080i2997, 0), kIOReturnSuccess);
    }
    void TearDown() override {
        // TearDown also runs when SetUp has failed, and then there may be no instance to switch
        // off or close.
        if (instance_) {
            EXPECT_EQ(HardwareVideoOutputOff(instance_), kIOReturnSuccess);
            CloseDriverConnectionCore(instance_);
            expectNothingLeft();
        }
        SimCardTest::TearDown();
    }
};

TEST_F(OutputEndToEnd, TheFirstCardOpensWithItsDescriptionAndModes) {
    EXPECT_EQ(instance_->proxy->instanceNumber(), 0);
    EXPECT_EQ(deviceIdOf(instance_), 20u);
    // The second card follows it.
    PellorinIteratorRec* iterator = CreatePellorinIterator();
    PellorinInstanceRec* other = nullptr;
    ASSERT_TRUE(ConnectToDriverCore(&other, iterator));
    // A new iterator starts again from the first card, even though the fixture already has it
    // open, so this is a second connection to device 20.
    EXPECT_EQ(deviceIdOf(other), 20u);
    CloseDriverConnectionCore(other);
    ASSERT_TRUE(ConnectToDriverCore(&other, iterator));
    EXPECT_EQ(other->proxy->instanceNumber(), 1);
    EXPECT_EQ(deviceIdOf(other), 21u);
    CloseDriverConnectionCore(other);
    // Both cards have been handed out, so the same iterator has nothing more to open.
    EXPECT_FALSE(ConnectToDriverCore(&other, iterator));
    ReleasePellorinIterator(iterator);
    HardwareDescriptionRec description{};
    ASSERT_EQ(GetHardwareDescription(instance_, &description), kIOReturnSuccess);
    // The description read now must equal the copy stored at the open, and the next check ties
    // both to the card's configuration.
    EXPECT_EQ(std::memcmp(&description, &instance_->hardwareDescription, sizeof description), 0);
    EXPECT_EQ(
        std::memcmp(&description, qmh::pellorinsim::descriptionBytes(firstConfig_).data(), 88), 0);
    std::vector<uint32_t> widths;
    for (uint32_t mode = 0; mode < kDisplayModeUnrecognised; ++mode) {
        // Bit n stands for mode n, so mode 9 is 0x200. The 64-bit one keeps the shift valid for
        // modes of 32 and above.
        if (description.supportedDisplayModes & (uint64_t(1) << mode)) {
            widths.push_back(gQuillmarshModeDescriptions[mode].width);
        }
    }
    ASSERT_EQ(widths.size(), 20u);  // every SD and HD mode
    EXPECT_EQ(widths.front(), 720u);
    EXPECT_EQ(widths.back(), 1280u);
    const qmh::pellorinsim::OutputState output = first_->output();
    EXPECT_TRUE(output.on);
    EXPECT_EQ(output.displayMode, kMode1080i2997);
}

TEST_F(OutputEndToEnd, TheStatusPageCounterAdvancesWhileOutputRuns) {
    const uint32_t start = loadStatusPageWord(instance_, 1);
    // Waits for any change rather than a larger value, so a counter that wraps round still passes.
    while (loadStatusPageWord(instance_, 1) == start) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(loadStatusPageWord(instance_, 1), start);
    EXPECT_EQ(loadStatusPageWord(instance_, 0), 187u);
}

TEST_F(OutputEndToEnd, AFrameDrawnNowIsHeldByteForByte) {
    // Each line has 3840 bytes of pixels, two for each of 1920 pixels, followed by 64 bytes of
    // padding.
    constexpr uint32_t kWidth = 1920, kHeight = 1080, kRowBytes = 3840 + 64;
    const std::vector<uint8_t> picture = patternPicture(size_t(kRowBytes) * kHeight, 3);
    const QuillmarshOutputFrameParamRec frame =
        frameOf(picture, qmhFormat8BitYUV, kWidth, kHeight, kRowBytes);
    ASSERT_EQ(HardwareDrawFrameNow(instance_, &frame), kIOReturnSuccess);
    const auto shown = first_->lastOutputFrame();
    ASSERT_TRUE(shown);
    // The card keeps the lines without their padding: 3840 * 1080 is 4147200 bytes.
    ASSERT_EQ(shown->bytes.size(), size_t(3840) * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        ASSERT_EQ(
            std::memcmp(&shown->bytes[size_t(y) * 3840], &picture[size_t(y) * kRowBytes], 3840), 0)
            << "line " << y;
    }
}

TEST_F(OutputEndToEnd, AFrameWrittenIntoADrawNowBufferIsShown) {
    // The buffers must be mapped first, because the index obtained below selects an entry in the
    // arrays this call fills.
    MapDrawFrameNowBuffersIntoClient(instance_);
    ASSERT_EQ(instance_->drawFrameNowBufferCount, firstConfig_.drawNowBufferCount);
    uint32_t index = 0, width = 0, height = 0;
    ASSERT_EQ(GetDrawFrameNowSyncFrame(instance_, qmhFormat8BitARGB, 0, &index, &width, &height),
              kIOReturnSuccess);
    ASSERT_LT(index, instance_->drawFrameNowBufferCount);
    ASSERT_EQ(width, 1920u);
    ASSERT_EQ(height, 1080u);
    const size_t bytes = size_t(width) * 4 * height;
    // Guards the copy below, which writes 1920 * 4 * 1080, or 8294400, bytes straight into the
    // mapped buffer.
    ASSERT_LE(bytes, instance_->drawFrameNowBufferSizes[index]);
    const std::vector<uint8_t> picture = patternPicture(bytes, 9);
    std::memcpy(reinterpret_cast<void*>(instance_->drawFrameNowBuffers[index]), picture.data(),
                bytes);
    // The last argument decides the buffer's fate: 0 shows it, while 1 further down gives it back
    // unused.
    ASSERT_EQ(CompleteDrawFrameNowSyncFrame(instance_, 0), kIOReturnSuccess);
    const auto shown = first_->lastOutputFrame();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixelFormat, qmhFormat8BitARGB);
    EXPECT_TRUE(shown->bytes == picture);

    // A buffer given back unused shows nothing new.
    ASSERT_EQ(GetDrawFrameNowSyncFrame(instance_, qmhFormat8BitARGB, 0, &index, nullptr, nullptr),
              kIOReturnSuccess);
    ASSERT_EQ(CompleteDrawFrameNowSyncFrame(instance_, 1), kIOReturnSuccess);
    // An unchanged sequence number proves that no frame was put out. Comparing the pictures could
    // not tell, since the same one might have been shown again.
    EXPECT_EQ(first_->lastOutputFrame()->sequence, shown->sequence);
}

TEST_F(OutputEndToEnd, ScheduledFramesArePlayedAndCollectedInOrder) {
    constexpr uint32_t kWidth = 1920, kHeight = 1080, kRowBytes = 3840;
    // Made before any scheduling and kept to the end of the test, as the frames carry only the
    // addresses of these pictures.
    std::vector<std::vector<uint8_t>> pictures;
    for (uint8_t id = 1; id <= 3; ++id) {
        pictures.push_back(patternPicture(size_t(kRowBytes) * kHeight, id));
    }
    for (uint8_t id = 1; id <= 3; ++id) {
        QuillmarshOutputFrameParamRec frame =
            frameOf(pictures[id - 1], qmhFormat8BitYUV, kWidth, kHeight, kRowBytes);
        // The frames start at 0, 1001 and 2002 in units of 1/30000 second, and each lasts 1001, so
        // they follow one another without a gap.
        frame.displayTime = uint64_t(id - 1) * 1001;
        frame.displayDuration = 1001;
        frame.displayTimeScale = 30000;
        frame.frameID = id;
        uint32_t queued = 0;
        ASSERT_EQ(HardwareScheduleFrame(instance_, &frame, &queued), kIOReturnSuccess);
        // Playback has not started, so nothing leaves the queue and the count rises from 1 to 3.
        EXPECT_EQ(queued, id);
    }
    bool running = true;
    ASSERT_EQ(IsScheduledPlaybackRunning(instance_, &running), kIOReturnSuccess);
    EXPECT_FALSE(running);
    ASSERT_EQ(HardwareStartScheduledPlayback(instance_, 0x55, 0, 0), kIOReturnSuccess);
    ASSERT_EQ(IsScheduledPlaybackRunning(instance_, &running), kIOReturnSuccess);
    EXPECT_TRUE(running);

    std::vector<CompletedPlaybackEntry> played;
    while (played.size() < 3) {
        CompletedPlaybackEntry entries[8];
        // Holds the room in the array going in and the number of entries coming out, so it must be
        // set to 8 again before each call. It may come back as 0 while no frame has finished.
        uint32_t count = 8;
        ASSERT_EQ(HardwareGetCompletedPlaybackFrames(instance_, reinterpret_cast<uint8_t*>(entries),
                                                     &count),
                  kIOReturnSuccess);
        played.insert(played.end(), entries, entries + count);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(played.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(played[i].frameID, i + 1);
        EXPECT_EQ(played[i].result, qmh::pellorinsim::kFramePlayed);
    }
    const auto shown = first_->lastOutputFrame();
    ASSERT_TRUE(shown);
    // The last frame stays as the card's latest output after the queue has run empty.
    EXPECT_EQ(shown->frameID, 3);
    EXPECT_TRUE(shown->bytes == pictures[2]);

    uint64_t time = 0;
    ASSERT_EQ(GetCurrentScheduledFrameTime(instance_, &time, nullptr, nullptr), kIOReturnSuccess);
    // The third frame starts at 2 * 1001, so once it has been played the clock cannot be earlier
    // than 2002.
    EXPECT_GE(time, 2u * 1001);
    // A start value that shows whether the stop call filled in its time.
    uint64_t stoppedAt = ~0ull;
    ASSERT_EQ(HardwareStopScheduledPlayback(instance_, 0xFFFFFFFF, -1, &stoppedAt),
              kIOReturnSuccess);
    EXPECT_NE(stoppedAt, ~0ull);
    ASSERT_EQ(IsScheduledPlaybackRunning(instance_, &running), kIOReturnSuccess);
    EXPECT_FALSE(running);
}

}  // namespace
