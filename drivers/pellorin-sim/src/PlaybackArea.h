// Scheduled playback: frames queued with their display times, played in time by the ticker,
// reported when done.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "CardPart.h"
#include "hardware/OutputFrame.h"

namespace PellorinSim {

class PlaybackArea : CardPart {
public:
    explicit PlaybackArea(Card& card);
    void Register(Routes& routes);

    bool running() const { return playbackRunning_; }
    void Fill(OutputState& state) const;
    // Playback ends and every queued frame leaves the card with a frame-released event (the
    // output stopped or changed its mode).
    void Halt(Outbox& outbox);
    // One output interrupt: the event bits it raises.
    uint32_t Tick(Outbox& outbox);
    void Forget(Connection& connection);
    void Unplug();

private:
    struct QueuedFrame {
        QuillmarshOutputFrameParamRec rec;
        uint64_t start = 0;  // in the display mode's time scale
        uint64_t end = 0;
        bool shown = false;
        Connection* owner = nullptr;
    };

    IOReturn ScheduleFrame(Ctx& c);
    IOReturn StartPlayback(Ctx& c);
    IOReturn StopPlaybackMethod(Ctx& c);
    IOReturn CompletedFrames(Ctx& c);
    IOReturn PlaybackRunning(Ctx& c);
    IOReturn ScheduledFrameTime(Ctx& c);
    IOReturn ScheduledFrameID(Ctx& c);
    void StopPlayback(uint8_t result);
    // Every queued frame (of one connection, or all) leaves with a frame-released event.
    void FlushQueueWithEvents(Outbox& outbox, Connection* only);

    std::deque<QueuedFrame> queue_;
    std::deque<CompletedPlaybackEntry> completed_;
    bool playbackRunning_ = false;
    uint64_t position_ = 0;
    uint64_t playbackValue_ = 0;
    std::optional<uint64_t> stopAt_;
    uint8_t currentFrameID_ = 0;
};

}  // namespace PellorinSim
