// Video input capture queue, serial loopback with its 64-byte limits, identification memory
// and OEM PROM segments.
#include <chrono>
#include <optional>
#include <thread>

#include "SimTestSupport.h"
#include "hardware/PixelFormats.h"

using S = CardSelector;

namespace qmh::pellorinsim::test {
namespace {

using namespace std::chrono_literals;

// Buffers are queued while input is off, two are collected once it runs, and the reset must hand
// back the third.
TEST(Input, ProvidedBuffersComeBackFilledInOrder) {
    RawCard raw;
    ASSERT_EQ(raw.callScalars(S::SetVideoInputDisplayMode, {19, qmhFormat8BitYUV, 0}),
              kIOReturnSuccess);  // 720p60
    std::vector<uint64_t> out;
    ASSERT_EQ(
        raw.callScalars(S::GetVideoInputFrameBufferSizeForMode, {19, qmhFormat8BitYUV, 0}, &out, 1),
        kIOReturnSuccess);
    // Two bytes a pixel give 1280 * 2 = 2560 bytes a line, times 720 lines = 1843200.
    ASSERT_EQ(out, (std::vector<uint64_t>{2560u * 720}));
    // The card gets bare addresses of these vectors, so they must keep their storage until input
    // is off.
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(2560 * 720, 0));
    for (uint8_t id = 0; id < 3; ++id) {
        ProvideInputFrameParamRec rec{};
        rec.frameBuffer = reinterpret_cast<uint64_t>(buffers[id].data());
        // Ids 10, 11 and 12 differ from the buffer indexes, so a mix-up of the two shows.
        rec.frameID = uint8_t(10 + id);
        ASSERT_EQ(raw.callStruct(S::ProvideFrameForVideoInput, &rec, sizeof rec), kIOReturnSuccess);
    }
    CompletedInputFrameRec done{};
    size_t size = sizeof done;
    EXPECT_EQ(raw.callStruct(S::GetCompletedInputFrame, nullptr, 0, &done, &size),
              IOReturn(0xE00002D8u));  // input off
    ASSERT_EQ(raw.callScalars(S::VideoInputOn, {0}), kIOReturnSuccess);
    std::vector<uint8_t> ids;
    // A failed call here means that no frame is ready yet, so the loop sleeps and asks again; it
    // stops at two to leave the third buffer for the reset.
    while (ids.size() < 2) {
        // The call overwrites size with the length of its reply, so the room is set anew for each
        // poll.
        size = sizeof done;
        if (raw.callStruct(S::GetCompletedInputFrame, nullptr, 0, &done, &size) ==
            kIOReturnSuccess) {
            ASSERT_EQ(size, sizeof done);
            ids.push_back(done.frameID);
            // The id was just added, so ids.size() - 1 is the index of the buffer expected next in
            // order.
            EXPECT_EQ(done.frameBuffer, reinterpret_cast<uint64_t>(buffers[ids.size() - 1].data()));
            EXPECT_EQ(done.rowBytes, 2560u);
            EXPECT_EQ(done.pictureLines, 720u);
            EXPECT_EQ(done.replicationSource[0], -1);
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    ASSERT_EQ(ids, (std::vector<uint8_t>{10, 11}));
    // A ramp that moves from frame to frame: line y, byte x holds x + y + the frame number.
    EXPECT_EQ(uint8_t(buffers[0][2560 + 5] - buffers[0][0]), 6);
    EXPECT_NE(buffers[0][0], buffers[1][0]);
    // Reset: the frame not yet filled comes back as flushed.
    ASSERT_EQ(raw.callScalars(S::ResetVideoInput, {}), kIOReturnSuccess);
    uint8_t flushed[16];
    size = sizeof flushed;
    ASSERT_EQ(raw.callStruct(S::GetFlushedInputFrames, nullptr, 0, flushed, &size),
              kIOReturnSuccess);
    // Guards the index below: with an empty reply size - 1 would wrap to a huge value.
    ASSERT_GE(size, 1u);
    EXPECT_EQ(flushed[size - 1], 12);
    ASSERT_EQ(raw.callScalars(S::VideoInputOff, {}), kIOReturnSuccess);
    expectNoViolations(*raw.card);
}

// A completed frame that no program collects (input off, a reset, a recycle, the connection's
// end) takes its second field with it: the card holds only second fields it has handed out.
TEST(Input, SecondFieldsOfFramesNobodyCollectsGoBackToTheCard) {
    // Each row is one way to abandon completed frames; the empty selector cannot be sent as a call
    // and stands for closing the connection.
    const struct {
        const char* name;
        std::optional<S> selector;  // none: the connection ends
    } ways[] = {
        {"input off", S::VideoInputOff},
        {"reset", S::ResetVideoInput},
        {"recycle", S::RecycleCompletedVideoInputFrames},
        {"connection closed", std::nullopt},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // A new card for each way keeps second fields and violations of one round out of the next.
        RawCard raw;
        ASSERT_EQ(raw.callScalars(S::SetVideoInputDisplayMode, {19, qmhFormat8BitYUV, 0}),
                  kIOReturnSuccess);
        std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(2560 * 720, 0));
        for (uint8_t id = 0; id < 2; ++id) {
            // The script is queued before its buffer is provided, once per frame, so that both
            // frames carry a second field.
            InputFrameScript script;
            script.secondField = true;
            raw.card->scriptInputFrame(script);
            ProvideInputFrameParamRec rec{};
            rec.frameBuffer = reinterpret_cast<uint64_t>(buffers[id].data());
            rec.frameID = id;
            ASSERT_EQ(raw.callStruct(S::ProvideFrameForVideoInput, &rec, sizeof rec),
                      kIOReturnSuccess);
        }
        ASSERT_EQ(raw.callScalars(S::VideoInputOn, {0}), kIOReturnSuccess);
        // The wait is bounded: if the card never fills both frames, the loop ends and the
        // assertion after it fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (raw.card->heldSecondFields().size() < 2 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(raw.card->heldSecondFields().size(), 2u);
        if (!way.selector) {
            IOServiceClose(raw.connect);
            // The handle is closed already; 0 keeps later code from using it again.
            raw.connect = 0;
        } else {
            ASSERT_EQ(raw.callScalars(*way.selector, {}), kIOReturnSuccess);
        }
        // Checked with no wait, so the fields must be back by the time the call or the close
        // returns.
        EXPECT_TRUE(raw.card->heldSecondFields().empty());
        expectNoViolations(*raw.card);
    }
}

TEST(Input, SerialPortLoopsBackWithin64Bytes) {
    RawCard raw;
    uint8_t data[72] = {};
    size_t size = 8;
    EXPECT_EQ(raw.callStruct(S::SerialRead, nullptr, 0, data, &size), kIOReturnNotOpen);
    ASSERT_EQ(raw.callScalars(S::SerialOpen, {9600}), kIOReturnSuccess);
    // Plain write and read.
    const char text[] = "pellorin";
    uint32_t written = 0;
    size = sizeof written;
    // Length 8 leaves out the terminating zero of the 9-byte array.
    ASSERT_EQ(raw.callStruct(S::SerialWrite, text, 8, &written, &size), kIOReturnSuccess);
    EXPECT_EQ(written, 8u);
    size = 64;
    ASSERT_EQ(raw.callStruct(S::SerialRead, nullptr, 0, data, &size), kIOReturnSuccess);
    // The reply has no terminator to rely on, so the string is built from the returned size.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "pellorin");
    // 65 bytes is beyond the port's limit.
    std::vector<uint8_t> big(65, 1);
    size = sizeof written;
    EXPECT_EQ(raw.callStruct(S::SerialWrite, big.data(), big.size(), &written, &size),
              kIOReturnBadArgument);
    EXPECT_EQ(raw.card->violations().size(), 1u);
    raw.card->clearViolations();
    // With interrupt: the value travels with the data.
    SerialInterruptDataRec request{};
    request.count = 3;
    request.value = 0x55;
    request.data[0] = 'a';
    request.data[1] = 'b';
    request.data[2] = 'c';
    size = sizeof written;
    ASSERT_EQ(
        raw.callStruct(S::SerialWriteWithInterrupt, &request, sizeof request, &written, &size),
        kIOReturnSuccess);
    // Asks for up to 64 bytes; the answer's count says that 3 came.
    SerialReadRequestRec want{64};
    SerialInterruptDataRec answer{};
    size = sizeof answer;
    ASSERT_EQ(raw.callStruct(S::SerialReadWithInterrupt, &want, sizeof want, &answer, &size),
              kIOReturnSuccess);
    EXPECT_EQ(answer.count, 3u);
    EXPECT_EQ(answer.value, 0x55u);
    EXPECT_EQ(answer.data[2], 'c');
    std::vector<uint64_t> out;
    ASSERT_EQ(raw.callScalars(S::SerialGetInterruptCount, {}, &out, 1), kIOReturnSuccess);
    // One interrupt is counted, from the write with interrupt; the plain write before it adds
    // none.
    EXPECT_EQ(out, (std::vector<uint64_t>{1}));
    // Has to stand before the next request, which breaks the contract on purpose.
    expectNoViolations(*raw.card);
    // Bytes after the count must be 0.
    request.data[10] = 1;
    EXPECT_EQ(
        raw.callStruct(S::SerialWriteWithInterrupt, &request, sizeof request, &written, &size),
        kIOReturnBadArgument);
    EXPECT_EQ(raw.card->violations().size(), 1u);
}

TEST(Input, PromSegmentsAreStored) {
    RawCard raw;
    OEMPromSegmentRec segment{};
    // Byte 0 selects the segment and the payload below fills bytes 8 to 47; bytes 1 to 7 stay 0.
    segment.bytes[0] = 3;
    for (int i = 8; i < 48; ++i) {
        segment.bytes[i] = uint8_t(i);
    }
    ASSERT_EQ(raw.callStruct(S::WriteOEMPromSegment, &segment, sizeof segment), kIOReturnSuccess);
    OEMPromSegmentRec read{};
    read.bytes[0] = 3;
    size_t size = sizeof read;
    // One record serves as request and reply: its byte 0 names the segment going in, and the whole
    // record is overwritten on the way out.
    ASSERT_EQ(raw.callStruct(S::ReadOEMPromSegment, &read, sizeof read, &read, &size),
              kIOReturnSuccess);
    EXPECT_EQ(0, std::memcmp(&read, &segment, sizeof read));
    read = {};
    // Segment number 16 is refused with an error, yet the check at the end expects no violation
    // for it.
    read.bytes[0] = 16;
    EXPECT_EQ(raw.callStruct(S::ReadOEMPromSegment, &read, sizeof read, &read, &size),
              kIOReturnBadArgument);
    EXPECT_EQ(raw.callScalars(S::VerifyEEPROMisProgrammed, {}), kIOReturnSuccess);
    expectNoViolations(*raw.card);
}

TEST(Input, AudioRingsMoveSamplesAtTheSampleRate) {
    CardConfig stereo;
    stereo.audioChannels = 2;
    RawCard raw(stereo);
    // Output: what is written is buffered, then drained by the card's interrupts.
    std::vector<uint32_t> samples(2 * 480, 7);
    AudioOutputWriteParamRec write{};
    write.sampleBuffer = reinterpret_cast<uint64_t>(samples.data());
    // 960 words of 4 bytes are 3840 bytes; over two channels that makes the 480 samples counted
    // below.
    write.sampleByteCount = uint32_t(samples.size() * 4);
    uint32_t accepted = 0;
    size_t size = sizeof accepted;
    ASSERT_EQ(raw.callStruct(S::AudioOutputWriteSamples, &write, sizeof write, &accepted, &size),
              kIOReturnSuccess);
    EXPECT_EQ(accepted, samples.size() * 4);
    std::vector<uint64_t> out;
    ASSERT_EQ(raw.callScalars(S::AudioOutputGetBufferedSampleCount, {}, &out, 1), kIOReturnSuccess);
    EXPECT_EQ(out, (std::vector<uint64_t>{480}));
    EXPECT_EQ(raw.callScalars(S::AudioOutputWaitForInterrupt, {}),
              IOReturn(0xE00002D8u));  // not started: nothing to wait for
    AudioOutputStartParamRec start{};
    ASSERT_EQ(raw.callStruct(S::AudioOutputStart, &start, sizeof start), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::AudioOutputWaitForInterrupt, {}), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::AudioOutputGetAudioStreamTime, {0}, &out, 2), kIOReturnSuccess);
    EXPECT_GE(out[1], 960u);  // 20 ms at 48 kHz
    ASSERT_EQ(raw.callScalars(S::AudioOutputGetBufferedSampleCount, {}, &out, 1), kIOReturnSuccess);
    // 480 samples last 10 ms at 48 kHz, so the 20 ms seen above are enough to drain them.
    EXPECT_EQ(out, (std::vector<uint64_t>{0}));
    ASSERT_EQ(raw.callScalars(S::AudioOutputStop, {}), kIOReturnSuccess);

    // Input: samples come in order, channel by channel.
    ASSERT_EQ(raw.callScalars(S::AudioInputStart, {0, 0, 0}), kIOReturnSuccess);
    // Eight samples of two channels fill the 16 words of captured; reading sooner could bring
    // fewer.
    for (;;) {
        ASSERT_EQ(raw.callScalars(S::AudioInputGetBufferedSampleCount, {}, &out, 1),
                  kIOReturnSuccess);
        if (out[0] >= 8) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    uint32_t captured[16] = {};
    AudioInputReadParamRec read{};
    read.sampleBuffer = reinterpret_cast<uint64_t>(captured);
    read.byteCount = sizeof captured;
    // An arbitrary value that the reply must carry back unchanged.
    read.inOutValue = 5;
    AudioInputReadReplyRec reply{};
    size = sizeof reply;
    ASSERT_EQ(raw.callStruct(S::AudioInputReadSamples, &read, sizeof read, &reply, &size),
              kIOReturnSuccess);
    EXPECT_EQ(reply.value8, sizeof captured);
    EXPECT_EQ(reply.value0, 0u);
    EXPECT_EQ(reply.inOutValue, 5u);
    for (uint32_t i = 0; i < 16; ++i) {
        // Word i belongs to sample i / 2 and channel i % 2, for example word 5 is 2 * 16 + 1 = 33.
        EXPECT_EQ(captured[i], (i / 2) * 16 + i % 2) << i;
    }
    ASSERT_EQ(raw.callScalars(S::AudioInputStop, {}), kIOReturnSuccess);
    // The audio devices' unique ids.
    char id[64] = {};
    size = sizeof id;
    ASSERT_EQ(raw.callStruct(S::GetAudioInputDeviceUniqueID, nullptr, 0, id, &size),
              kIOReturnSuccess);
    EXPECT_EQ(std::string(id, size), "PellorinSim:0:input");
    expectNoViolations(*raw.card);
}

}  // namespace
}  // namespace qmh::pellorinsim::test
