// The card's audio streams: an output ring the program fills and the card drains, an input
// ring the card fills with a known pattern and the program drains.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AudioArea.h"
#include "Card.h"
#include "sim-memory/CallerMemory.h"

namespace qmh::pellorinsim {
namespace {

// Both directions work in 32-bit samples, so one second of one channel is 48000 * 4 = 192000
// bytes.
constexpr uint64_t kSampleRate = 48000;
// Limit for either ring, in bytes. Output writes are cut to fit it exactly. Input checks it before
// each whole frame, so it can end slightly over: with 3 channels (12 bytes a frame) it stops at
// 1048584 bytes, 8 past the limit.
constexpr size_t kRingBytes = 1 << 20;

}  // namespace

using S = CardSelector;

AudioArea::AudioArea(Card& card) : CardPart(card) {}

void AudioArea::addRoutes(Routes& r) {
    // audioOutput answers the wait from its default branch, so a selector added to this list needs
    // its own case there or it will block like a wait. audioInput has the same arrangement with
    // flush.
    for (S s : {S::AudioOutputStart, S::AudioOutputStop, S::AudioOutputWriteSamples,
                S::AudioOutputGetBufferedSampleCount, S::AudioOutputGetAudioStreamTime,
                S::AudioOutputWaitForInterrupt}) {
        r.on(s, this, &AudioArea::audioOutput);
    }
    for (S s : {S::AudioInputStart, S::AudioInputStop, S::AudioInputReadSamples,
                S::AudioInputGetBufferedSampleCount, S::AudioInputFlushBufferedSamples}) {
        r.on(s, this, &AudioArea::audioInput);
    }
    r.on(S::GetAudioInputDeviceUniqueID, this, &AudioArea::audioDeviceID);
    r.on(S::GetAudioOutputDeviceUniqueID, this, &AudioArea::audioDeviceID);
}

// Start, stop, write samples (of the record's byte count), frames buffered,
// frames played, wait for the next audio interrupt.
IOReturn AudioArea::audioOutput(Ctx& c) {
    // A frame is one 4-byte sample per channel, 8 bytes for stereo. Counting at least one channel
    // keeps the divisions below from dividing by zero when none is configured.
    const size_t frameBytes = 4 * std::max<uint32_t>(config_.audioChannels, 1);
    switch (c.selector) {
        case S::AudioOutputStart:
            // A second start is refused rather than ignored. Starting does not clear the ring, so
            // samples written beforehand are the first to be drained.
            if (audioOutOn_) {
                return kIOReturnBusy;
            }
            audioOutOn_ = true;
            ensureTicker();
            tickerWake_.notify_all();
            return kIOReturnSuccess;
        case S::AudioOutputStop:
            audioOutOn_ = false;
            // Unplayed samples are dropped, but audioPlayed_ keeps its total across a stop. The
            // notify releases callers blocked in the interrupt wait, whose condition also looks at
            // audioOutOn_.
            audioOut_.clear();
            changed_.notify_all();
            return kIOReturnSuccess;
        case S::AudioOutputWriteSamples: {
            AudioOutputWriteParamRec rec;
            std::memcpy(&rec, c.args.structIn, sizeof rec);
            // Cannot wrap below zero, because this case is the only one that grows the ring and it
            // adds at most the room left. With 1048000 bytes held there are 576 free, so a write
            // of 1000 takes 576 and reports that count; a full ring takes 0 and still succeeds.
            const size_t room = kRingBytes - audioOut_.size();
            const size_t take = std::min<size_t>(rec.sampleByteCount, room);
            // The bytes go through a temporary buffer so that a failed copy leaves the ring as it
            // was.
            std::vector<uint8_t> samples(take);
            if (take > 0 &&
                !qmh::simmemory::copyFromCaller(samples.data(), rec.sampleBuffer, take)) {
                violate(c, "sample buffer not readable");
                return kIOReturnVMError;
            }
            audioOut_.insert(audioOut_.end(), samples.begin(), samples.end());
            const uint32_t accepted = uint32_t(take);
            replyStruct(c, &accepted, sizeof accepted);
            return kIOReturnSuccess;
        }
        case S::AudioOutputGetBufferedSampleCount:
            reply(c, {audioOut_.size() / frameBytes});
            return kIOReturnSuccess;
        case S::AudioOutputGetAudioStreamTime: {
            uint32_t value = 0;
            if (!scalarU32(c, 0, &value)) {
                return kIOReturnBadArgument;
            }
            // The 64-bit frame count goes out as two scalars, high half first: 4294967301 is sent
            // as 1 and 5.
            reply(c, {audioPlayed_ >> 32, audioPlayed_ & 0xFFFFFFFFu});
            return kIOReturnSuccess;
        }
        default: {  // AudioOutputWaitForInterrupt
            if (!audioOutOn_) {
                return kIOReturnNotReady;
            }
            // Comparing with a count taken at entry makes the call wait for an interrupt after it
            // began, not one already past. Stop and unplug both clear audioOutOn_, which ends the
            // wait with kIOReturnAborted unless an interrupt also came.
            const uint64_t start = audioInterrupts_;
            const IOReturn status =
                blockingWait(c, [&] { return audioInterrupts_ != start || !audioOutOn_; });
            if (status != kIOReturnSuccess) {
                return status;
            }
            return audioInterrupts_ != start ? kIOReturnSuccess : kIOReturnAborted;
        }
    }
}

// Start, stop, read samples, frames buffered, flush.
IOReturn AudioArea::audioInput(Ctx& c) {
    const size_t frameBytes = 4 * std::max<uint32_t>(config_.audioChannels, 1);
    switch (c.selector) {
        case S::AudioInputStart:
            // The three scalars are only checked for validity; capture follows the configured
            // channel count whatever they hold.
            for (uint32_t i = 0; i < 3; ++i) {
                uint32_t v = 0;
                if (!scalarU32(c, i, &v)) {
                    return kIOReturnBadArgument;
                }
            }
            audioInOn_ = true;
            ensureTicker();
            tickerWake_.notify_all();
            return kIOReturnSuccess;
        case S::AudioInputStop:
            // Bytes already captured stay in the ring and can still be read after a stop.
            audioInOn_ = false;
            return kIOReturnSuccess;
        case S::AudioInputReadSamples: {
            AudioInputReadParamRec rec;
            std::memcpy(&rec, c.args.structIn, sizeof rec);
            // A read never waits: it returns what is there, possibly 0 bytes.
            const size_t take = std::min<size_t>(rec.byteCount, audioIn_.size());
            const std::vector<uint8_t> samples(audioIn_.begin(), audioIn_.begin() + take);
            if (take > 0 && !qmh::simmemory::copyToCaller(rec.sampleBuffer, samples.data(), take)) {
                violate(c, "sample buffer not writable");
                return kIOReturnVMError;
            }
            // Erased only after the caller has received the bytes, so a failed copy loses nothing.
            audioIn_.erase(audioIn_.begin(), audioIn_.begin() + take);
            AudioInputReadReplyRec reply{};
            // Index of the first frame returned: all bytes ever captured, less those still queued
            // and those just taken. With stereo, 8000 captured, 3200 queued and 800 read, it is
            // (8000 - 2400 - 800) / 8 = 600, the same k that tick() wrote into that frame.
            reply.value0 = (audioCaptured_ - audioIn_.size() - take) / frameBytes;
            reply.value8 = uint32_t(take);
            reply.inOutValue = rec.inOutValue;
            replyStruct(c, &reply, sizeof reply);
            return kIOReturnSuccess;
        }
        case S::AudioInputGetBufferedSampleCount:
            reply(c, {audioIn_.size() / frameBytes});
            return kIOReturnSuccess;
        default:  // AudioInputFlushBufferedSamples
            // audioCaptured_ is left alone, so the frame index in the next read jumps past what
            // was flushed.
            audioIn_.clear();
            return kIOReturnSuccess;
    }
}

// The unique ids of the card's audio input and output devices, as text.
IOReturn AudioArea::audioDeviceID(Ctx& c) {
    char text[64];
    // n excludes the terminating zero, so the reply carries the text alone. The longest result is
    // well under 64 bytes, so n never exceeds the buffer.
    const int n = std::snprintf(text, sizeof text, "PellorinSim:%d:%s", config_.instanceNumber,
                                c.selector == S::GetAudioInputDeviceUniqueID ? "input" : "output");
    replyStruct(c, text, size_t(n));
    return kIOReturnSuccess;
}

// One audio interrupt: a period of samples leaves the output ring and enters the input ring.
// Input sample k of channel ch (32-bit) holds k * 16 + ch, so a reader can check order.
void AudioArea::tick(uint64_t periodNs) {
    ++audioInterrupts_;
    const size_t channels = std::max<uint32_t>(config_.audioChannels, 1);
    // The fraction of a frame left by the division is carried into the next tick, so the rate does
    // not drift. A period of 33366666 ns gives 1601 frames with 599968000 left over, and the next
    // tick then gives 1602.
    const uint64_t scaled = kSampleRate * periodNs + audioSampleRemainder_;
    const uint64_t frames = scaled / 1000000000u;
    audioSampleRemainder_ = scaled % 1000000000u;
    if (audioOutOn_) {
        const size_t bytes = std::min<size_t>(frames * channels * 4, audioOut_.size());
        audioOut_.erase(audioOut_.begin(), audioOut_.begin() + bytes);
        // Time advances by the full period even when the ring ran short, as a real stream clock
        // does not stop for missing data.
        audioPlayed_ += frames;
    }
    if (audioInOn_) {
        // When the ring is full the remaining frames are skipped and audioCaptured_ does not
        // advance, so the pattern continues without a gap once the reader makes room.
        for (uint64_t f = 0; f < frames && audioIn_.size() < kRingBytes; ++f) {
            // After 80 captured stereo bytes k is 10, and the two samples written are 160 and 161.
            const uint64_t k = audioCaptured_ / (channels * 4);
            for (size_t ch = 0; ch < channels; ++ch) {
                const uint32_t v = uint32_t(k * 16 + ch);
                const auto* b = reinterpret_cast<const uint8_t*>(&v);
                audioIn_.insert(audioIn_.end(), b, b + 4);
                audioCaptured_ += 4;
            }
        }
    }
    // This call also notifies changed_, which is what wakes a blocked interrupt wait; tick() does
    // not notify by itself.
    raiseEvents((audioOutOn_ ? kEventAudioOutputInterrupt : 0) |
                (audioInOn_ ? kEventAudioInputInterrupt : 0));
}

}  // namespace qmh::pellorinsim
