// Scheduled playback of the virtual card.
#include "PlaybackArea.h"

#include <algorithm>
#include <cstring>

#include "Card.h"
#include "hardware/DisplayModes.h"

namespace qmh::pellorinsim {
namespace {

// Queues frames by display time and plays them against position_, a clock that each tick moves on
// by one frame duration. Times are converted on entry to the output mode's time scale, the unit
// position_ counts in; OutputArea calls halt when the mode changes or output is turned off, so
// scales do not mix. Finished frames go through complete, which files a result under their owner
// until completedFrames hands it out. halt sends released events instead, and forget and unplug
// drop frames without a report.
constexpr size_t kMaxQueuedFrames = 64;  // a connection's; one program cannot starve another

// The product is taken in 128 bits, and a result beyond 64 is held at UINT64_MAX. The division
// rounds down: 2 at scale 25 becomes 2 * 30000 / 25 = 2400 at scale 30000. fromScale must not be
// 0, which checkOutputFrame sees to for scheduled frames.
uint64_t scaleTime(uint64_t time, uint64_t toScale, uint64_t fromScale) {
    const unsigned __int128 v = (unsigned __int128)time * toScale / fromScale;
    return v > UINT64_MAX ? UINT64_MAX : uint64_t(v);
}

}  // namespace

using S = CardSelector;

PlaybackArea::PlaybackArea(Card& card) : CardPart(card) {}

void PlaybackArea::addRoutes(Routes& r) {
    r.on(S::ScheduleFrame, this, &PlaybackArea::scheduleFrame);
    r.on(S::StartScheduledPlayback, this, &PlaybackArea::startPlayback);
    r.on(S::StartScheduledPlaybackAtFieldInterrupt, this, &PlaybackArea::startPlayback);
    r.on(S::StopScheduledPlayback, this, &PlaybackArea::stopPlaybackMethod);
    r.on(S::GetCompletedPlaybackFrames, this, &PlaybackArea::completedFrames);
    r.on(S::IsScheduledPlaybackRunning, this, &PlaybackArea::playbackRunning);
    r.on(S::GetCurrentScheduledFrameTime, this, &PlaybackArea::scheduledFrameTime);
    r.on(S::GetCurrentScheduledFrameID, this, &PlaybackArea::scheduledFrameID);
}

void PlaybackArea::fill(OutputState& s) const {
    s.playbackRunning = playbackRunning_;
    s.playbackPosition = position_;
    s.queuedFrames = uint32_t(queue_.size());
    s.completedFrames = uint32_t(completedCount());
}

size_t PlaybackArea::completedCount() const {
    size_t n = 0;
    for (const auto& [connection, entries] : completed_) {
        n += entries.size();
    }
    return n;
}

void PlaybackArea::halt(Outbox& outbox) {
    playbackRunning_ = false;
    stopAt_.reset();
    flushQueueWithEvents(outbox, nullptr);
}

void PlaybackArea::forget(Connection& connection) {
    // Both containers hold the connection's address, so its entries must go before the connection
    // does.
    std::erase_if(queue_, [&](const QueuedFrame& f) { return f.owner == &connection; });
    completed_.erase(&connection);
}

void PlaybackArea::unplug() {
    playbackRunning_ = false;
    queue_.clear();
    completed_.clear();
}

void PlaybackArea::complete(const QueuedFrame& frame, uint8_t result) {
    completed_[frame.owner].push_back({frame.rec.frameID, result});
    raiseEvents(kEventPlaybackFrameCompleted);
}

void PlaybackArea::tick(Outbox& outbox) {
    const uint32_t outputMode = card_.output.mode();
    // Frames whose time is over complete in time order; the frame whose time has come is
    // read from its buffer and shown.
    while (!queue_.empty() && queue_.front().end <= position_) {
        complete(queue_.front(), queue_.front().shown ? kFramePlayed : kFrameDroppedLate);
        queue_.pop_front();
    }
    // At most one frame is shown per tick, the first in time order that is due, not yet over and
    // not yet shown. A shown frame stays queued until the loop above completes it.
    for (auto it = queue_.begin(); it != queue_.end() && it->start <= position_;) {
        if (it->end <= position_ || it->shown) {
            ++it;
            continue;
        }
        StoredFrame frame;
        if (!card_.output.readPicture(it->rec, &frame)) {
            complete(*it, kFrameUnreadable);
            it = queue_.erase(it);
            continue;
        }
        it->shown = true;
        currentFrameID_ = it->rec.frameID;
        card_.output.show(std::move(frame));
        break;
    }
    // The position moves on after showing: from a startTime of 0 with a duration of 1001, the
    // first tick works at 0 and the second at 1001. A stopAt_ of 2000 is met at the end of the
    // second, when the position reaches 2002.
    position_ += gQuillmarshModeDescriptions[outputMode].frameDuration;
    if (stopAt_ && position_ >= *stopAt_) {
        stopPlayback(kFrameFlushed);
        queueEventLocked(outbox, kDeviceEventPlaybackStopped, nullptr, 0);
    }
}

IOReturn PlaybackArea::scheduleFrame(Ctx& c) {
    QuillmarshOutputFrameParamRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    const IOReturn status = card_.output.checkOutputFrame(c, rec, true);
    if (status != kIOReturnSuccess) {
        return status;
    }
    if (size_t(std::count_if(queue_.begin(), queue_.end(), [&](const QueuedFrame& f) {
            return f.owner == &c.connection;
        })) >= kMaxQueuedFrames) {
        return kIOReturnNoSpace;
    }
    // Ids are the program's own: another connection may use the same.
    if (std::any_of(queue_.begin(), queue_.end(), [&](const QueuedFrame& f) {
            return f.owner == &c.connection && f.rec.frameID == rec.frameID;
        })) {
        return kIOReturnExclusiveAccess;
    }
    const uint64_t scale = gQuillmarshModeDescriptions[card_.output.mode()].timeScale;
    QueuedFrame frame;
    frame.rec = rec;
    frame.owner = &c.connection;
    frame.start = scaleTime(rec.displayTime, scale, rec.displayTimeScale);
    frame.end = scaleTime(rec.displayTime + rec.displayDuration, scale, rec.displayTimeScale);
    // A duration too short for the mode's scale rounds to nothing: time 0 and duration 1 at scale
    // 60000 give start 0 and end 0 at scale 30000. Such a frame would be dropped before it could
    // show, so it gets one unit.
    frame.end = std::max(frame.end, frame.start + 1);
    const auto at =
        std::upper_bound(queue_.begin(), queue_.end(), frame.start,
                         [](uint64_t start, const QueuedFrame& f) { return start < f.start; });
    queue_.insert(at, frame);
    const uint32_t queued = uint32_t(queue_.size());
    replyStruct(c, &queued, sizeof queued);
    return kIOReturnSuccess;
}

IOReturn PlaybackArea::startPlayback(Ctx& c) {
    ScheduledPlaybackStartRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    if (c.selector == S::StartScheduledPlayback && rec.field != kStartAtAnyField) {
        violate(c, "field is not -1");
        return kIOReturnBadArgument;
    }
    if (!card_.output.on()) {
        return kIOReturnNotReady;
    }
    if (playbackRunning_) {
        return kIOReturnBusy;
    }
    playbackRunning_ = true;
    playbackValue_ = rec.value;
    // Queued frames that end at or before startTime are completed as dropped by the ticks instead
    // of being shown.
    position_ = rec.startTime;
    stopAt_.reset();
    ensureTicker();
    return kIOReturnSuccess;
}

void PlaybackArea::stopPlayback(uint8_t result) {
    playbackRunning_ = false;
    stopAt_.reset();
    for (const QueuedFrame& f : queue_) {
        complete(f, result);
    }
    queue_.clear();
}

IOReturn PlaybackArea::stopPlaybackMethod(Ctx& c) {
    int32_t high = 0;
    uint32_t low = 0;
    if (!scalarS32(c, 0, &high) || !scalarU32(c, 1, &low)) {
        return kIOReturnBadArgument;
    }
    // The halves join into a signed time: high 1 and low 5 make 4294967301. A negative time stops
    // running playback at once, as does one that is not after the position.
    const int64_t stop = int64_t((uint64_t(uint32_t(high)) << 32) | low);
    uint64_t at = position_;
    if (playbackRunning_) {
        if (stop < 0 || uint64_t(stop) <= position_) {
            stopPlayback(kFrameFlushed);
            queueEvent(&c, kDeviceEventPlaybackStopped, nullptr, 0);
        } else {
            stopAt_ = uint64_t(stop);
            at = uint64_t(stop);
        }
    }
    reply(c, {at >> 32, at & 0xFFFFFFFFu});
    return kIOReturnSuccess;
}

IOReturn PlaybackArea::completedFrames(Ctx& c) {
    auto& own = completed_[&c.connection];
    // An entry takes two bytes, so a reply of 7 bytes holds three. The rest stays, oldest first,
    // for the next call.
    const size_t n = std::min<size_t>(c.args.structOutSize / 2, own.size());
    std::vector<CompletedPlaybackEntry> entries(own.begin(), own.begin() + n);
    own.erase(own.begin(), own.begin() + n);
    replyStruct(c, entries.data(), n * 2);
    return kIOReturnSuccess;
}

IOReturn PlaybackArea::playbackRunning(Ctx& c) {
    reply(c, {playbackRunning_ ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn PlaybackArea::scheduledFrameTime(Ctx& c) {
    reply(c, {position_ >> 32, position_ & 0xFFFFFFFFu,
              gQuillmarshModeDescriptions[card_.output.mode()].timeScale,
              card_.output.framesShown() & 0xFFFFFFFFu});
    return kIOReturnSuccess;
}

IOReturn PlaybackArea::scheduledFrameID(Ctx& c) {
    reply(c, {currentFrameID_});
    return kIOReturnSuccess;
}

// Hands frames back with one released event each and files no completion result; a null connection
// selects the whole queue. Events are queued before the erase, which removes the ids and owners
// they need.
void PlaybackArea::flushQueueWithEvents(Outbox& outbox, Connection* only) {
    for (const QueuedFrame& f : queue_) {
        if (only == nullptr || f.owner == only) {
            const uint8_t id = f.rec.frameID;
            card_.queueEventToLocked(outbox, f.owner, kDeviceEventFrameReleased, &id, 1);
        }
    }
    std::erase_if(queue_, [&](const QueuedFrame& f) { return only == nullptr || f.owner == only; });
}

}  // namespace qmh::pellorinsim
