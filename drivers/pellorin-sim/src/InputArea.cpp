// Video input of the virtual card.
#include "InputArea.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "Card.h"
#include "hardware/DisplayModes.h"
#include "hardware/PixelFormats.h"
#include "sim-memory/CallerMemory.h"

namespace qmh::pellorinsim {
namespace {

constexpr size_t kMaxInputFrames = 32;  // a connection's; one program cannot starve another

// The formats input can run in. Setting the mode, switching on, sizing a buffer and the support
// query all use this one list, so their answers agree.
bool inputFormat(uint32_t format) {
    return format == qmhFormat8BitYUV || format == qmhFormat10BitYUV ||
           format == qmhFormat8BitARGB || format == qmhFormat8BitBGRA ||
           format == qmhFormat10BitRGB;
}

}  // namespace

using S = CardSelector;

InputArea::InputArea(Card& card) : CardPart(card) {}

// inputOnOff, inputMode and inputQueue each serve several selectors and branch on c.selector.
void InputArea::addRoutes(Routes& r) {
    r.on(S::VideoInputOn, this, &InputArea::inputOnOff);
    r.on(S::VideoInputOff, this, &InputArea::inputOnOff);
    r.on(S::GetVideoInputDisplayMode, this, &InputArea::inputMode);
    r.on(S::SetVideoInputDisplayMode, this, &InputArea::inputMode);
    r.on(S::GetVideoInputFrameBufferSizeForMode, this, &InputArea::inputBufferSize);
    r.on(S::ProvideFrameForVideoInput, this, &InputArea::provideInputFrame);
    r.on(S::ReleasePartialPulldownInputFrame, this, &InputArea::releaseSecondField);
    r.on(S::GetCompletedInputFrame, this, &InputArea::completedInputFrame);
    r.on(S::GetFlushedInputFrames, this, &InputArea::flushedInputFrames);
    r.on(S::RecycleCompletedVideoInputFrames, this, &InputArea::inputQueue);
    r.on(S::ResetVideoInput, this, &InputArea::inputQueue);
    r.on(S::InsertVideoInputSyncMarker, this, &InputArea::inputQueue);
    r.on(S::VideoInputSetAudioInputResyncToken, this, &InputArea::inputQueue);
    r.on(S::VideoInputGetCurrentInterruptTimestamp, this, &InputArea::inputTimestamp);
    r.on(S::DoesSupportVideoInputMode, this, &InputArea::supportsInputMode);
}

// The completed frames are discarded before their queue is erased, because their records carry the
// tokens that find the second-field buffers. Keys and owners are connection pointers, so nothing
// may remain under one that is going away.
void InputArea::forget(Connection& connection) {
    std::erase_if(provided_, [&](const InputFrame& f) { return f.owner == &connection; });
    discard(completedInput_[&connection]);
    completedInput_.erase(&connection);
    flushedInput_.erase(&connection);
}

// Provided and completed frames are dropped without being reported as flushed. Flushed ids that
// were already queued stay.
void InputArea::unplug() {
    inputOn_ = false;
    provided_.clear();
    for (const auto& [owner, frames] : completedInput_) {
        discard(frames);
    }
    completedInput_.clear();
}

// VideoInputOn (with the caller's value) and VideoInputOff (the caller's frames are given back
// unreported, so none of them is in use afterwards; other programs learn of theirs as flushed).
IOReturn InputArea::inputOnOff(Ctx& c) {
    if (c.selector == S::VideoInputOff) {
        inputOn_ = false;
        flushInput(&c.connection);
        return kIOReturnSuccess;
    }
    uint32_t value = 0;
    if (!scalarU32(c, 0, &value)) {
        return kIOReturnBadArgument;
    }
    // tick() indexes the mode table with inputMode_ and sizes its picture by inputFormat_, so
    // input must not start with a pair that fails these checks.
    if (!modeSupported(inputMode_) || !inputFormat(inputFormat_)) {
        return kIOReturnUnsupportedMode;
    }
    inputOn_ = true;
    // inputOn_ is set before this, so that a ticker which already exists and is sleeping sees it
    // when the notification makes it look again.
    ensureTicker();
    tickerWake_.notify_all();
    return kIOReturnSuccess;
}

// SetVideoInputDisplayMode sets (display mode, pixel format, flags); the getter reads the mode.
IOReturn InputArea::inputMode(Ctx& c) {
    if (c.selector == S::GetVideoInputDisplayMode) {
        reply(c, {inputMode_});
        return kIOReturnSuccess;
    }
    uint32_t v[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        if (!scalarU32(c, i, &v[i])) {
            return kIOReturnBadArgument;
        }
    }
    if (!modeSupported(v[0]) || !inputFormat(v[1])) {
        return kIOReturnUnsupportedMode;
    }
    // tick() computes the frame size from the current mode and format, so a change while input
    // runs would alter how much is written into buffers already provided. The arguments are
    // checked first, so a bad mode is reported as unsupported even while input is on.
    if (inputOn_) {
        return kIOReturnBusy;
    }
    inputMode_ = v[0];
    inputFormat_ = v[1];
    inputFlags_ = v[2];
    return kIOReturnSuccess;
}

// GetVideoInputFrameBufferSizeForMode: bytes of a frame of (display mode, pixel format, flags).
IOReturn InputArea::inputBufferSize(Ctx& c) {
    uint32_t v[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        if (!scalarU32(c, i, &v[i])) {
            return kIOReturnBadArgument;
        }
    }
    // The mode number indexes the table below, so its range must be checked first. It need only be
    // in the table: sizes are also given for modes the card's description does not list.
    if (v[0] >= kDisplayModeUnrecognised || !inputFormat(v[1])) {
        return kIOReturnUnsupportedMode;
    }
    const DisplayModeDescription& mode = gQuillmarshModeDescriptions[v[0]];
    reply(c, {rowBytesForFormat(v[1], mode.width) * mode.height});
    return kIOReturnSuccess;
}

IOReturn InputArea::supportsInputMode(Ctx& c) {
    uint32_t mode = 0, format = 0;
    if (!scalarU32(c, 0, &mode) || !scalarU32(c, 1, &format)) {
        return kIOReturnBadArgument;
    }
    // An unsupported pair is a normal answer of 0, not an error; only a malformed scalar fails the
    // call.
    const bool ok = modeSupported(mode) && inputFormat(format);
    reply(c, {ok ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn InputArea::provideInputFrame(Ctx& c) {
    InputFrame frame;
    std::memcpy(&frame.rec, c.args.structIn, sizeof frame.rec);
    frame.owner = &c.connection;
    if (frame.rec.frameBuffer == 0) {
        violate(c, "frame buffer address 0");
        return kIOReturnBadArgument;
    }
    // Only the caller's buffers still waiting for a picture count here. With 31 waiting another is
    // accepted, and with 32 it is refused.
    if (size_t(std::count_if(provided_.begin(), provided_.end(), [&](const InputFrame& f) {
            return f.owner == &c.connection;
        })) >= kMaxInputFrames) {
        return kIOReturnNoSpace;
    }
    // Ids are the program's own: another connection may use the same.
    const auto sameID = [&](uint8_t id) { return id == frame.rec.frameID; };
    const auto& completed = completedInput_[&c.connection];
    // An id stays taken while its buffer waits or its completed record is uncollected. Collecting
    // the record frees the id for use again.
    if (std::any_of(provided_.begin(), provided_.end(),
                    [&](const InputFrame& f) {
                        return f.owner == &c.connection && sameID(f.rec.frameID);
                    }) ||
        std::any_of(completed.begin(), completed.end(),
                    [&](const CompletedInputFrameRec& f) { return sameID(f.frameID); })) {
        return kIOReturnExclusiveAccess;
    }
    provided_.push_back(frame);
    return kIOReturnSuccess;
}

// Hands out the caller's completed frames one per call, oldest first. From then on a second field
// belongs to the program until it gives the release token back.
IOReturn InputArea::completedInputFrame(Ctx& c) {
    auto& own = completedInput_[&c.connection];
    if (own.empty()) {
        return kIOReturnNotReady;
    }
    // The record is copied before the pop, which destroys the element that front() refers to.
    const CompletedInputFrameRec rec = own.front();
    own.pop_front();
    replyStruct(c, &rec, sizeof rec);
    return kIOReturnSuccess;
}

IOReturn InputArea::flushedInputFrames(Ctx& c) {
    auto& own = flushedInput_[&c.connection];
    // Ids take one byte each, so the size of the caller's buffer is also the number of ids it can
    // take. With room for 4 and 6 waiting, this call returns 4 and the next one finds the other 2.
    const size_t n = std::min<size_t>(c.args.structOutSize, own.size());
    std::vector<uint8_t> ids(own.begin(), own.begin() + n);
    own.erase(own.begin(), own.begin() + n);
    replyStruct(c, ids.data(), n);
    return kIOReturnSuccess;
}

// Recycling gives completed frames back to the queue, a reset flushes every frame, a sync
// marker marks the stream, and the resynchronisation tokens are kept.
IOReturn InputArea::inputQueue(Ctx& c) {
    switch (c.selector) {
        case S::RecycleCompletedVideoInputFrames:
            // Only the buffer address and the id carry over; the rest of the record is zero. The
            // frames join the back of the queue, behind buffers already provided.
            for (const CompletedInputFrameRec& done : completedInput_[&c.connection]) {
                InputFrame frame{};
                frame.rec.frameBuffer = done.frameBuffer;
                frame.rec.frameID = done.frameID;
                frame.owner = &c.connection;
                provided_.push_back(frame);
            }
            // The second fields must be freed while the records still exist, since the tokens are
            // in them.
            discard(completedInput_[&c.connection]);
            completedInput_.erase(&c.connection);
            break;
        case S::ResetVideoInput:
            // With null no owner is kept silent, so the caller too learns of its frames as
            // flushed.
            flushInput(nullptr);
            break;
        case S::VideoInputSetAudioInputResyncToken: {
            // The struct is read as 32-bit words that replace the earlier tokens: 12 bytes give
            // three. Bytes that do not fill a whole word are dropped.
            const auto* tokens = static_cast<const uint32_t*>(c.args.structIn);
            resyncTokens_.assign(tokens, tokens + c.args.structInSize / 4);
            break;
        }
        // A sync marker ends up here and succeeds without changing any state.
        default:
            break;
    }
    return kIOReturnSuccess;
}

// Scalars carry 32-bit halves, the upper one first: a timestamp of 0x100000005 is replied as 1 and
// 5. The interrupt count is cut to its low 32 bits.
IOReturn InputArea::inputTimestamp(Ctx& c) {
    reply(c, {inputInterrupts_ & 0xFFFFFFFFu, inputTimestamp_ >> 32, inputTimestamp_ & 0xFFFFFFFFu,
              inputMode_});
    return kIOReturnSuccess;
}

// Empties the provided and completed queues of all connections and notes the ids for every owner
// but the silent one. Second fields of uncollected frames are freed for the silent owner as well.
void InputArea::flushInput(Connection* silent) {
    for (const InputFrame& f : provided_) {
        if (f.owner != silent) {
            flushedInput_[f.owner].push_back(f.rec.frameID);
        }
    }
    for (const auto& [owner, frames] : completedInput_) {
        for (const CompletedInputFrameRec& f : frames) {
            if (owner != silent) {
                flushedInput_[owner].push_back(f.frameID);
            }
        }
        discard(frames);
    }
    // Ids flushed earlier are dropped too, so the silent connection has no reports left to
    // collect.
    if (silent != nullptr) {
        flushedInput_.erase(silent);
    }
    provided_.clear();
    completedInput_.clear();
}

// One input interrupt: the oldest provided buffer receives a moving ramp, so successive
// frames differ and every byte is known. A scripted frame also gets lines below the picture
// and, when it asks for one, a second field in a buffer of the card's (the ramp inverted).
void InputArea::tick() {
    // The count goes up even when no buffer waits. It is raised first because the ramp and the
    // completed record both use the number of this interrupt.
    ++inputInterrupts_;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds join into one nanosecond count: 2 s and 5 ns give 2000000005.
    inputTimestamp_ = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    uint32_t events = kEventVideoInputInterrupt;
    if (!provided_.empty()) {
        const InputFrame frame = provided_.front();
        provided_.pop_front();
        InputFrameScript script;
        // A script is used up only together with a buffer, so interrupts without one leave the
        // scripts queued. With no script left, the default one applies.
        if (!inputScripts_.empty()) {
            script = inputScripts_.front();
            inputScripts_.pop_front();
        }
        const DisplayModeDescription& mode = gQuillmarshModeDescriptions[inputMode_];
        const uint64_t rowBytes = rowBytesForFormat(inputFormat_, mode.width);
        // The picture's lines plus those of the script's segments: 1080 with segments of 4, 2 and
        // 0 makes 1086.
        uint64_t lines = mode.height;
        for (uint16_t n : script.segmentLines) {
            lines += n;
        }
        // Row number plus byte within the row plus interrupt count, modulo 256. With 100 bytes a
        // row, byte 205 at interrupt 3 is 2 + 5 + 3 = 10.
        const auto ramp = [&](size_t i) {
            return uint8_t(i / rowBytes + i % rowBytes + inputInterrupts_);
        };
        std::vector<uint8_t> picture(rowBytes * lines);
        for (size_t i = 0; i < picture.size(); ++i) {
            picture[i] = ramp(i);
        }
        // A frame whose buffer cannot be written, or whose second field would exceed the number
        // the card holds for all programs together, is reported as flushed instead of completed.
        // The copy is tried first, so in the second case the picture has already been written.
        if (!qmh::simmemory::copyToCaller(frame.rec.frameBuffer, picture.data(), picture.size()) ||
            (script.secondField && heldSecondFields_.size() >= kMaxInputFrames)) {
            flushedInput_[frame.owner].push_back(frame.rec.frameID);
        } else {
            CompletedInputFrameRec done{};
            done.frameID = frame.rec.frameID;
            done.frameFlags = script.frameFlags;
            done.driverWord8 = uint32_t(inputInterrupts_);
            done.driverValues16[0] = inputTimestamp_;
            done.pixelFormat = inputFormat_;
            done.frameBuffer = frame.rec.frameBuffer;
            done.rowBytes = uint32_t(rowBytes);
            done.pictureLines = mode.height;
            for (size_t k = 0; k < 3; ++k) {
                done.segments[k] = {script.segmentFirstWords[k], script.segmentLines[k],
                                    script.blackOutLines[k]};
                done.replicationSource[k] = script.replicationSource[k];
            }
            if (script.secondField) {
                // The second field covers the picture's lines only, without the script's extra
                // ones.
                std::vector<uint8_t> second(rowBytes * mode.height);
                for (size_t i = 0; i < second.size(); ++i) {
                    second[i] = uint8_t(~ramp(i));
                }
                // The address is taken before the vector moves into the map. A move hands over the
                // same storage, so the address stays valid, whereas a copy would leave it pointing
                // at freed memory.
                done.secondFieldBuffer = reinterpret_cast<uintptr_t>(second.data());
                // The fixed upper bits keep a token from being 0, and the counter makes successive
                // tokens differ.
                done.secondFieldReleaseToken = 0x5346000000000000u | ++nextReleaseToken_;
                heldSecondFields_[done.secondFieldReleaseToken] = std::move(second);
            }
            completedInput_[frame.owner].push_back(done);
            events |= kEventInputFrameCompleted;
        }
    }
    // Raised once, after the record is queued, so a wait that asks for both bits gets them
    // together and finds its frame.
    raiseEvents(events);
}

// ReleasePartialPulldownInputFrame: the program is done with a second-field buffer.
IOReturn InputArea::releaseSecondField(Ctx& c) {
    uint64_t token = 0;
    std::memcpy(&token, c.args.structIn, sizeof token);
    // Erasing frees the buffer and uses up the token, so a second release of the same token finds
    // nothing and counts as a violation.
    if (heldSecondFields_.erase(token) == 0) {
        violate(c, "release token the card did not give out, or gave back twice");
        return kIOReturnBadArgument;
    }
    return kIOReturnSuccess;
}

// Completed frames no program will collect: their second fields are the card's again.
void InputArea::discard(const std::deque<CompletedInputFrameRec>& frames) {
    for (const CompletedInputFrameRec& f : frames) {
        // Frames without a second field have address 0 here and hold no token. The queue itself is
        // left alone, so the caller must clear it afterwards.
        if (f.secondFieldBuffer != 0) {
            heldSecondFields_.erase(f.secondFieldReleaseToken);
        }
    }
}

// Returns a copy of the tokens not yet given back, which later releases do not change.
std::vector<uint64_t> InputArea::heldSecondFields() const {
    std::vector<uint64_t> tokens;
    for (const auto& [token, buffer] : heldSecondFields_) {
        tokens.push_back(token);
    }
    return tokens;
}

}  // namespace qmh::pellorinsim
