// Scheduled playback end to end on the virtual card: 720p frames paired into PAL pictures,
// scheduled, played in time and collected as completed, with the ids the pairing absorbed; the
// start time in the card's rate; what is held when playback stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "OutputBuffers.h"
#include "OutputTestSupport.h"
#include "kernels/Kernels.h"

namespace qmh::output::testing {
namespace {

using Playback = RunningOutputTest;

// A 720p50 frame: 50000 units a second, 1000 a frame.
QuillmarshOutputFrameParamRec frame720p(const Source& s, uint8_t id) {
    QuillmarshOutputFrameParamRec f = frameOf(s, id);
    // Ids start at 1 and give the times 0, 1000, 2000 and so on; id 0 would wrap in the unsigned
    // subtraction.
    f.displayTime = 1000u * (id - 1u);
    f.displayDuration = 1000;
    f.displayTimeScale = 50000;
    return f;
}

TEST_F(Playback, PairedFramesPlayAndEveryIdComesBack) {
    startOutput(1, 17);  // 720p50 requested: PAL letterbox at 25
    // An even number, so that each frame finds its partner and none stays held: 8 frames make 4
    // pictures.
    constexpr int kFrames = 8;
    std::vector<Source> sources;
    for (int i = 0; i < kFrames; ++i) {
        sources.push_back(makeSource(qmhFormat8BitYUV, 1280, 720, 20 + unsigned(i)));
    }
    std::map<uint8_t, void*> scheduled;  // id -> the buffer the card reads
    for (int i = 0; i < kFrames; ++i) {
        const uint8_t id = uint8_t(i + 1);
        const Scheduled f = schedule(instance_, frame720p(sources[size_t(i)], id));
        ASSERT_EQ(f.status, kIOReturnSuccess);
        EXPECT_EQ(f.indicator, 0);
        if (i % 2 == 0) {
            EXPECT_EQ(f.out, nullptr) << "the first of a pair is held";
            continue;
        }
        ASSERT_NE(f.out, nullptr);
        EXPECT_EQ(f.work.width, 720u);
        EXPECT_EQ(f.work.height, 432u);
        // For id 4 this is 1000 * 2 = 2000, the time of frame 3. The record keeps the second
        // frame's id, so the map above is keyed by the even ids.
        EXPECT_EQ(f.work.displayTime, 1000u * (id - 2u));  // the first frame's
        EXPECT_EQ(f.work.displayDuration, 2000u);
        scheduled[id] = f.out;
    }
    EXPECT_EQ(card_->output().queuedFrames, uint32_t(kFrames / 2));
    ASSERT_EQ(StartScheduledPlayback(instance_, 0, 0, 0), kIOReturnSuccess);

    // Collect until every id came back, releasing each picture once the card is done with it.
    std::map<uint8_t, uint8_t> completed;
    // If an id is lost, the wait ends after 60 seconds and the count below fails, instead of the
    // test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (completed.size() < size_t(kFrames) && std::chrono::steady_clock::now() < deadline) {
        uint8_t entries[2 * 3];
        // On entry the room in entries, on return the number filled in, so it has to be set again
        // before each call. Room for 3 against 8 ids forces at least three calls.
        uint32_t count = 3;
        ASSERT_EQ(GetCompletedPlaybackFrames(instance_, entries, &count), kIOReturnSuccess);
        ASSERT_LE(count, 3u);
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t id = entries[2 * k];
            // emplace refuses an id that is already there, which catches one reported twice. The
            // unary plus prints the byte as a number.
            EXPECT_TRUE(completed.emplace(id, entries[2 * k + 1]).second) << "id twice " << +id;
            // The even ids own a buffer and the odd ones were absorbed into a pair, so an id
            // without an entry is normal. The card may read a buffer until its id is completed, so
            // releasing it earlier would take memory from under a running playback.
            if (auto it = scheduled.find(id); it != scheduled.end()) {
                releaseFrameBuffer(instance_, it->second);
                scheduled.erase(it);
            }
        }
        if (count == 0) {
            card_->waitForInterrupts(1, 1000);
        }
    }
    ASSERT_EQ(completed.size(), size_t(kFrames));
    for (const auto& [id, result] : completed) {
        EXPECT_EQ(result, qmh::pellorinsim::kFramePlayed) << "frame " << +id;
    }
    EXPECT_TRUE(scheduled.empty());
    EXPECT_TRUE(instance_->frameIdQueue->empty());

    // The last picture shown: field 0 from frame 7, field 1 from frame 8.
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    // 622080 bytes of picture and 30720 of kernel scratch; the comparison below stops at the
    // picture. Sources count from 0, so sources[6] is frame 7.
    std::vector<uint8_t> expected(720 * 432 * 2 + 30720);
    Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector(sources[6].data(), expected.data(), 2560, 0);
    Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector(sources[7].data(), expected.data(), 2560, 1);
    EXPECT_EQ(shown->frameID, 8);
    EXPECT_EQ(std::memcmp(shown->bytes.data(), expected.data(), 720 * 432 * 2), 0);
    EXPECT_EQ(StopScheduledPlayback(instance_, 0, -1, nullptr), kIOReturnSuccess);
}

TEST_F(Playback, StartTimeRunsInTheCardsRate) {
    startOutput(1, 17);  // requested 50, card at 25
    // Forgets the calls made while the output was started, so that the counts below are those of
    // the two starts alone.
    card_->clearCalls();
    ASSERT_EQ(StartScheduledPlayback(instance_, 7, 9, 1000), kIOReturnSuccess);
    ASSERT_EQ(StopScheduledPlayback(instance_, 0, -1, nullptr), kIOReturnSuccess);
    ASSERT_EQ(StartScheduledPlaybackAtInterrupt(instance_, 7, 9, 999, 1), kIOReturnSuccess);
    ASSERT_EQ(StopScheduledPlayback(instance_, 0, -1, nullptr), kIOReturnSuccess);
    const auto any = card_->callsOf(CardSelector::StartScheduledPlayback);
    const auto atField = card_->callsOf(CardSelector::StartScheduledPlaybackAtFieldInterrupt);
    ASSERT_EQ(any.size(), 1u);
    ASSERT_EQ(atField.size(), 1u);
    ScheduledPlaybackStartRec rec;
    std::memcpy(&rec, any[0].structIn.data(), sizeof rec);
    // The time is given at the requested 50 a second and the card runs at 25, so 1000 becomes 2000
    // here and 999 becomes 1998 below.
    EXPECT_EQ(rec.startTime, 2000u);
    // The two middle arguments share one 64-bit value, 9 in the upper half and 7 in the lower.
    EXPECT_EQ(rec.value, uint64_t(9) << 32 | 7);
    std::memcpy(&rec, atField[0].structIn.data(), sizeof rec);
    EXPECT_EQ(rec.startTime, 1998u);
    EXPECT_EQ(rec.field, 1);

    // A time that does not fit once scaled is refused before the card sees it.
    card_->clearCalls();
    // 2^62 doubled is 2^63, which already counts as too large, and the all-ones time below is
    // further out still.
    EXPECT_EQ(StartScheduledPlayback(instance_, 0, 0, uint64_t(1) << 62), kOutputStatusFailed);
    EXPECT_EQ(StartScheduledPlaybackAtInterrupt(instance_, 0, 0, uint64_t(-1), 0),
              kOutputStatusFailed);
    EXPECT_TRUE(card_->calls().empty());
}

TEST_F(Playback, AbsorbedIdsFillWhatTheDriverLeaves) {
    startOutput(1, 17);
    instance_->frameIdQueue->assign({40, 41});
    qmh::pellorinsim::ScriptedReply reply;
    // Three pairs of id and result. With room for four entries this leaves one slot, which goes to
    // the oldest absorbed id, 40, while 41 stays queued for the next call.
    reply.structure = std::vector<uint8_t>{1, 0, 2, 1, 3, 0};
    reply.times = 1;
    card_->scriptReply(CardSelector::GetCompletedPlaybackFrames, reply);
    uint8_t entries[8] = {};
    uint32_t count = 4;
    ASSERT_EQ(GetCompletedPlaybackFrames(instance_, entries, &count), kIOReturnSuccess);
    ASSERT_EQ(count, 4u);
    const uint8_t expected[8] = {1, 0, 2, 1, 3, 0, 40, 0};
    EXPECT_EQ(std::memcmp(entries, expected, 8), 0);
    ASSERT_EQ(instance_->frameIdQueue->size(), 1u);

    count = 4;
    ASSERT_EQ(GetCompletedPlaybackFrames(instance_, entries, &count), kIOReturnSuccess);
    // The scripted reply served one call and no frames were scheduled, so the driver has nothing
    // to report and 41 comes back alone.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0], 41);
    EXPECT_EQ(entries[1], 0);

    // A failing driver call appends nothing.
    instance_->frameIdQueue->assign({42});
    card_->failSelector(CardSelector::GetCompletedPlaybackFrames, kIOReturnNotReady, {.times = 1});
    count = 4;
    EXPECT_EQ(GetCompletedPlaybackFrames(instance_, entries, &count), kIOReturnNotReady);
    // The count stays as the caller set it and id 42 stays queued, so a later call can still
    // deliver it.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(instance_->frameIdQueue->size(), 1u);
}

TEST_F(Playback, StopReleasesTheHeldFrameAndKeepsItsId) {
    startOutput(1, 17);
    const Source s = makeSource(qmhFormat8BitYUV, 1280, 720, 30);
    const Scheduled f = schedule(instance_, frame720p(s, 5));
    ASSERT_EQ(f.status, kIOReturnSuccess);
    EXPECT_EQ(f.out, nullptr);
    EXPECT_EQ(allocator_.liveCount(), 1u);
    card_->failSelector(CardSelector::StopScheduledPlayback, kIOReturnNotReady, {.times = 1});
    EXPECT_EQ(StopScheduledPlayback(instance_, 0, -1, nullptr), kIOReturnNotReady);
    EXPECT_EQ(allocator_.liveCount(), 1u) << "kept while the card did not stop";
    // A non-zero start for the stop time, passed this time as a real pointer where the failing
    // call got null.
    uint64_t at = 1;
    ASSERT_EQ(StopScheduledPlayback(instance_, 0, -1, &at), kIOReturnSuccess);
    EXPECT_EQ(allocator_.liveCount(), 0u);
    EXPECT_EQ(instance_->heldFrame.frameBuffer, 0u);
    // The picture is gone but its id is not: the caller handed over frame 5 and can still collect
    // it.
    ASSERT_EQ(instance_->frameIdQueue->size(), 1u);
    EXPECT_EQ(instance_->frameIdQueue->front(), 5);
}

}  // namespace
}  // namespace qmh::output::testing
