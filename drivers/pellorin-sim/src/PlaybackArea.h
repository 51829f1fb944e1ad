// Scheduled playback: frames queued with their display times, played in time by the ticker,
// reported when done.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "CardPart.h"
#include "hardware/OutputFrame.h"

namespace qmh::pellorinsim {

class PlaybackArea : CardPart {
public:
    explicit PlaybackArea(Card& card);
    void addRoutes(Routes& routes);

    bool running() const { return playbackRunning_; }
    void fill(OutputState& state) const;
    // Playback ends and every queued frame leaves the card with a frame-released event (the
    // output stopped or changed its mode).
    void halt(Outbox& outbox);
    // One output interrupt.
    void tick(Outbox& outbox);
    void forget(Connection& connection);
    void unplug();

private:
    struct QueuedFrame {
        QuillmarshOutputFrameParamRec rec;
        uint64_t start = 0;  // in the display mode's time scale
        uint64_t end = 0;
        bool shown = false;
        Connection* owner = nullptr;
    };

    IOReturn scheduleFrame(Ctx& c);
    IOReturn startPlayback(Ctx& c);
    IOReturn stopPlaybackMethod(Ctx& c);
    IOReturn completedFrames(Ctx& c);
    IOReturn playbackRunning(Ctx& c);
    IOReturn scheduledFrameTime(Ctx& c);
    IOReturn scheduledFrameID(Ctx& c);
    void stopPlayback(uint8_t result);
    // The frame's entry for the program that queued it, and the completion event.
    void complete(const QueuedFrame& frame, uint8_t result);
    // Every queued frame (of one connection, or all) leaves with a frame-released event.
    void flushQueueWithEvents(Outbox& outbox, Connection* only);

    std::deque<QueuedFrame> queue_;
    // Played frames, by the connection that queued them: each program collects its own.
    std::map<Connection*, std::deque<CompletedPlaybackEntry>> completed_;
    size_t completedCount() const;
    bool playbackRunning_ = false;
    uint64_t position_ = 0;
    uint64_t playbackValue_ = 0;
    std::optional<uint64_t> stopAt_;
    uint8_t currentFrameID_ = 0;
};

}  // namespace qmh::pellorinsim
