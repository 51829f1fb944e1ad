// The card's video input, serial port and identification memory.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "CallerMemory.h"
#include "Card.h"
#include "CardContext.h"
#include "SimReturn.h"
#include "hardware/DisplayModes.h"
#include "hardware/PixelFormats.h"

namespace PellorinSim {
namespace {

// The same limit applies twice: to buffers waiting in provided_ when another is offered, and to
// second fields the program has not yet released.
constexpr size_t kMaxInputFrames = 32;
constexpr size_t kMaxSerialBytes = 4096;
constexpr uint32_t kPromSegments = 16;

// The input methods check a pixel format here before it is stored or passed to RowBytesForFormat,
// so the tick only computes rows for these five formats.
bool InputFormat(uint32_t format) {
    return format == qmhFormat8BitYUV || format == qmhFormat10BitYUV ||
           format == qmhFormat8BitARGB || format == qmhFormat8BitBGRA ||
           format == qmhFormat10BitRGB;
}

}  // namespace

// Method 32 (on, with the caller's value) and 33 (off: every frame is given back unreported,
// so no frame of any connection is in use afterwards).
IOReturn Card::InputOnOff(Ctx& c) {
    // Turning input off reads no argument. FlushInput(false) also drops IDs that an earlier flush
    // left uncollected, so a later FlushedInputFrames finds nothing from before the stop.
    if (c.args.selector == 33) {
        inputOn_ = false;
        FlushInput(false);
        return kIOReturnSuccess;
    }
    uint32_t value = 0;
    if (!ScalarU32(c, 0, &value)) {
        return kIOReturnBadArgument;
    }
    // TickInput indexes the mode table with inputMode_ without a check of its own, so an
    // unsupported mode or format has to be refused before input goes on.
    if (!ModeSupported(inputMode_) || !InputFormat(inputFormat_)) {
        return kIOReturnUnsupportedMode;
    }
    inputOn_ = true;
    EnsureTicker();
    tickerWake_.notify_all();
    return kIOReturnSuccess;
}

// Method 35 sets (display mode, pixel format, flags); 34 reads the display mode.
IOReturn Card::InputMode(Ctx& c) {
    if (c.args.selector == 34) {
        Reply(c, {inputMode_});
        return kIOReturnSuccess;
    }
    // All three values are read and checked before any field changes, so a refused call leaves the
    // previous mode, format and flags intact.
    uint32_t v[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        if (!ScalarU32(c, i, &v[i])) {
            return kIOReturnBadArgument;
        }
    }
    if (!ModeSupported(v[0]) || !InputFormat(v[1])) {
        return kIOReturnUnsupportedMode;
    }
    // TickInput takes its picture size from these fields, so a change while input runs would make
    // it write another size into buffers already provided. Because this test comes last, a bad
    // mode is reported as unsupported even while input is on.
    if (inputOn_) {
        return kIOReturnBusy;
    }
    inputMode_ = v[0];
    inputFormat_ = v[1];
    inputFlags_ = v[2];
    return kIOReturnSuccess;
}

// Method 36: bytes of a frame of (display mode, pixel format, flags).
IOReturn Card::InputBufferSize(Ctx& c) {
    uint32_t v[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        if (!ScalarU32(c, i, &v[i])) {
            return kIOReturnBadArgument;
        }
    }
    // The bound is the end of the mode table, not ModeSupported, so a size can be asked for a mode
    // this card does not offer. The flags must be readable but do not affect the result: a row of
    // 3840 bytes and 1080 lines gives 4147200.
    if (v[0] >= kDisplayModeUnrecognised || !InputFormat(v[1])) {
        return kIOReturnUnsupportedMode;
    }
    const DisplayModeDescription& mode = gQuillmarshModeDescriptions[v[0]];
    Reply(c, {RowBytesForFormat(v[1], mode.width) * mode.height});
    return kIOReturnSuccess;
}

// An unsupported pair is a successful call that answers 0; only an unreadable scalar makes the
// call fail.
IOReturn Card::SupportsInputMode(Ctx& c) {
    uint32_t mode = 0, format = 0;
    if (!ScalarU32(c, 0, &mode) || !ScalarU32(c, 1, &format)) {
        return kIOReturnBadArgument;
    }
    const bool ok = ModeSupported(mode) && InputFormat(format);
    Reply(c, {ok ? 1u : 0u});
    return kIOReturnSuccess;
}

// Queues a caller's buffer for TickInput to fill, oldest first. The structure input must hold at
// least a whole record, since the copy does not look at its size.
IOReturn Card::ProvideInputFrame(Ctx& c) {
    InputFrame frame;
    std::memcpy(&frame.rec, c.args.structIn, sizeof frame.rec);
    frame.owner = &c.connection;
    if (frame.rec.frameBuffer == 0) {
        Violate(c, "frame buffer address 0");
        return kIOReturnBadArgument;
    }
    if (provided_.size() >= kMaxInputFrames) {
        return kIOReturnNoSpace;
    }
    // Flushed frames are reported by ID alone, so an ID may stand only once among waiting and
    // completed frames. If ID 5 is completed but not collected, offering 5 again is refused until
    // CompletedInputFrame takes it off the queue.
    const auto sameID = [&](uint8_t id) { return id == frame.rec.frameID; };
    if (std::any_of(provided_.begin(), provided_.end(),
                    [&](const InputFrame& f) { return sameID(f.rec.frameID); }) ||
        std::any_of(completedInput_.begin(), completedInput_.end(),
                    [&](const CompletedInputFrameRec& f) { return sameID(f.frameID); })) {
        return kIOReturnExclusiveAccess;
    }
    provided_.push_back(frame);
    return kIOReturnSuccess;
}

IOReturn Card::CompletedInputFrame(Ctx& c) {
    // Each call hands out one record, oldest first; the not-ready status tells the caller that the
    // queue is drained.
    if (completedInput_.empty()) {
        return kIOReturnNotReady;
    }
    // The record is copied because pop_front destroys the element that front refers to.
    const CompletedInputFrameRec rec = completedInput_.front();
    completedInput_.pop_front();
    ReplyStruct(c, &rec, sizeof rec);
    return kIOReturnSuccess;
}

IOReturn Card::FlushedInputFrames(Ctx& c) {
    // An ID is one byte, so the caller's buffer size is also the number of IDs it can take. With
    // room for 16 and 20 waiting, the first 16 are returned and removed, and 4 stay for the next
    // call.
    const size_t n = std::min<size_t>(c.args.structOutSize, flushedInput_.size());
    std::vector<uint8_t> ids(flushedInput_.begin(), flushedInput_.begin() + n);
    flushedInput_.erase(flushedInput_.begin(), flushedInput_.begin() + n);
    ReplyStruct(c, ids.data(), n);
    return kIOReturnSuccess;
}

// 41 gives completed frames back to the queue, 42 flushes every frame, 43 marks the stream,
// 44 keeps the audio resynchronisation tokens.
IOReturn Card::InputQueue(Ctx& c) {
    switch (c.args.selector) {
        case 41:
            // Only the address and ID survive the return to the queue; the other record fields
            // become 0 and the calling connection becomes the owner. The frames go behind the
            // buffers already waiting, in the order they were completed.
            for (const CompletedInputFrameRec& done : completedInput_) {
                InputFrame frame{};
                frame.rec.frameBuffer = done.frameBuffer;
                frame.rec.frameID = done.frameID;
                frame.owner = &c.connection;
                provided_.push_back(frame);
            }
            completedInput_.clear();
            break;
        case 42:
            FlushInput(true);
            break;
        case 44: {
            // The new tokens replace the earlier ones. Only whole 4-byte words count, so 10 bytes
            // of input give 2 tokens.
            const auto* tokens = static_cast<const uint32_t*>(c.args.structIn);
            resyncTokens_.assign(tokens, tokens + c.args.structInSize / 4);
            break;
        }
        // Selector 43 ends here: it is accepted and changes no state.
        default:
            break;
    }
    return kIOReturnSuccess;
}

IOReturn Card::InputTimestamp(Ctx& c) {
    // The 64-bit time travels as two 32-bit halves, high half first: 5000000000 ns is sent as 1
    // and 705032704.
    Reply(c, {inputInterrupts_ & 0xFFFFFFFFu, inputTimestamp_ >> 32, inputTimestamp_ & 0xFFFFFFFFu,
              inputMode_});
    return kIOReturnSuccess;
}

// With report set, waiting IDs are listed before completed ones, after any still uncollected. Both
// queues are empty afterwards in either case, so the IDs can be provided again.
void Card::FlushInput(bool report) {
    if (report) {
        for (const InputFrame& f : provided_) {
            flushedInput_.push_back(f.rec.frameID);
        }
        for (const CompletedInputFrameRec& f : completedInput_) {
            flushedInput_.push_back(f.frameID);
        }
    } else {
        flushedInput_.clear();
    }
    provided_.clear();
    completedInput_.clear();
}

// One input interrupt: the oldest provided buffer receives a moving ramp, so successive
// frames differ and every byte is known. A scripted frame also gets lines below the picture
// and, when it asks for one, a second field in a buffer of the card's (the ramp inverted).
void Card::TickInput() {
    // The count goes up before the picture is made, so the ramp and the completed record of this
    // tick both use the new number.
    ++inputInterrupts_;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    inputTimestamp_ = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    // The interrupt is raised even when no buffer waits; the completed bit is added only once a
    // record has been queued.
    uint32_t events = kEventVideoInputInterrupt;
    if (!provided_.empty()) {
        const InputFrame frame = provided_.front();
        provided_.pop_front();
        InputFrameScript script;
        // A script is used up only by a tick that has a buffer, so idle ticks do not consume it.
        // Without one, the defaults give a plain picture with no segments.
        if (!inputScripts_.empty()) {
            script = inputScripts_.front();
            inputScripts_.pop_front();
        }
        const DisplayModeDescription& mode = gQuillmarshModeDescriptions[inputMode_];
        const uint64_t rowBytes = RowBytesForFormat(inputFormat_, mode.width);
        uint64_t lines = mode.height;
        // Segment lines follow the picture in the same buffer, so a scripted frame needs more room
        // than InputBufferSize reports: 1080 picture lines and segments of 10, 0 and 5 make 1095.
        for (uint16_t n : script.segmentLines) {
            lines += n;
        }
        const auto ramp = [&](size_t i) {
            // Line number plus byte position plus interrupt count, modulo 256. With 100-byte rows,
            // byte 205 at interrupt 3 is 2 + 5 + 3 = 10, and 11 at the next interrupt.
            return uint8_t(i / rowBytes + i % rowBytes + inputInterrupts_);
        };
        std::vector<uint8_t> picture(rowBytes * lines);
        for (size_t i = 0; i < picture.size(); ++i) {
            picture[i] = ramp(i);
        }
        // A buffer that cannot be written, or whose second field would exceed the held limit, goes
        // to the flushed list, so the caller still gets its ID back. The copy runs first, so the
        // held limit can reject a buffer that already has the new picture.
        if (!CopyToCaller(frame.rec.frameBuffer, picture.data(), picture.size()) ||
            (script.secondField && heldSecondFields_.size() >= kMaxInputFrames)) {
            flushedInput_.push_back(frame.rec.frameID);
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
                // The second field covers the picture lines only, without segments. Each byte is
                // the complement of the first field's, so 10 becomes 245.
                std::vector<uint8_t> second(rowBytes * mode.height);
                for (size_t i = 0; i < second.size(); ++i) {
                    second[i] = uint8_t(~ramp(i));
                }
                // The address is taken before the vector moves into the map. Moving hands over the
                // same heap storage, so the pointer stays valid until the token is released; a
                // copy here would leave it dangling.
                done.secondFieldBuffer = reinterpret_cast<uintptr_t>(second.data());
                done.secondFieldReleaseToken = 0x5346000000000000u | ++nextReleaseToken_;
                heldSecondFields_[done.secondFieldReleaseToken] = std::move(second);
            }
            completedInput_.push_back(done);
            events |= kEventInputFrameCompleted;
        }
    }
    RaiseEvents(events);
}

// Method 38: the program is done with a second-field buffer.
IOReturn Card::ReleaseSecondField(Ctx& c) {
    uint64_t token = 0;
    std::memcpy(&token, c.args.structIn, sizeof token);
    // Erasing the entry frees the buffer, so its address in the completed record is dead from here
    // on. A second release of the same token finds no entry and counts as a violation.
    if (heldSecondFields_.erase(token) == 0) {
        Violate(c, "release token the card did not give out, or gave back twice");
        return kIOReturnBadArgument;
    }
    return kIOReturnSuccess;
}

void Card::ScriptInputFrame(const InputFrameScript& script) {
    // Takes m_ itself, so it must not be called by code that already holds the card's lock.
    std::lock_guard lk(m_);
    inputScripts_.push_back(script);
}

std::vector<uint64_t> Card::HeldSecondFields() const {
    std::lock_guard lk(m_);
    std::vector<uint64_t> tokens;
    for (const auto& [token, buffer] : heldSecondFields_) {
        tokens.push_back(token);
    }
    return tokens;
}

// Opening and reading the interrupt count work on a closed port; the selectors after them need it
// open.
IOReturn Card::Serial(Ctx& c) {
    const uint32_t s = c.args.selector;
    if (s == 138) {
        uint32_t value = 0;
        if (!ScalarU32(c, 0, &value)) {
            return kIOReturnBadArgument;
        }
        serialOpen_ = true;
        return kIOReturnSuccess;
    }
    if (s == 144) {
        Reply(c, {serialInterrupts_});
        return kIOReturnSuccess;
    }
    if (!serialOpen_) {
        return kIOReturnNotOpen;
    }
    // Takes up to the wanted number of bytes and returns how many there were, possibly 0. The
    // value reported is that of the last byte taken: bytes stored with 7 and then 9 give 9. With
    // no bytes, it is left as it was.
    const auto take = [&](size_t want, uint8_t* out, uint32_t* value) {
        const size_t n = std::min(want, serialData_.size());
        for (size_t i = 0; i < n; ++i) {
            out[i] = serialData_.front().first;
            if (value != nullptr) {
                *value = serialData_.front().second;
            }
            serialData_.pop_front();
        }
        return uint32_t(n);
    };
    // Each byte is stored with the value of its write. Bytes beyond the queue limit are not
    // stored, and the event is raised whether or not anything was added.
    const auto put = [&](const uint8_t* data, size_t n, uint32_t value) {
        // The port is looped back: what is written comes back to be read.
        for (size_t i = 0; i < n && serialData_.size() < kMaxSerialBytes; ++i) {
            serialData_.emplace_back(data[i], value);
        }
        RaiseEvents(kEventSerialData);
    };
    switch (s) {
        case 139:
            serialOpen_ = false;
            serialData_.clear();
            return kIOReturnSuccess;
        case 140: {
            uint8_t data[kSerialMaxTransfer];
            const uint32_t n = take(c.args.structOutSize, data, nullptr);
            ReplyStruct(c, data, n);
            return kIOReturnSuccess;
        }
        case 141: {
            put(static_cast<const uint8_t*>(c.args.structIn), c.args.structInSize, 0);
            const uint32_t written = uint32_t(c.args.structInSize);
            ReplyStruct(c, &written, sizeof written);
            return kIOReturnSuccess;
        }
        case 142: {
            SerialReadRequestRec request;
            std::memcpy(&request, c.args.structIn, sizeof request);
            if (request.wanted == 0 || request.wanted > kSerialMaxTransfer) {
                Violate(c, "serial read of more than 64 bytes or none");
                return kIOReturnBadArgument;
            }
            // Starting from zero keeps the bytes after the count at 0 in a short answer, the same
            // form that selector 143 demands of its input.
            SerialInterruptDataRec answer{};
            answer.count = take(request.wanted, answer.data, &answer.value);
            ReplyStruct(c, &answer, sizeof answer);
            return kIOReturnSuccess;
        }
        case 143: {
            SerialInterruptDataRec request;
            std::memcpy(&request, c.args.structIn, sizeof request);
            if (request.count == 0 || request.count > kSerialMaxTransfer) {
                Violate(c, "serial write of more than 64 bytes or none");
                return kIOReturnBadArgument;
            }
            // With a count of 3, the bytes from index 3 up to the transfer limit must all be 0.
            for (uint32_t i = request.count; i < kSerialMaxTransfer; ++i) {
                if (request.data[i] != 0) {
                    Violate(c, "serial data after the count is not 0");
                    return kIOReturnBadArgument;
                }
            }
            put(request.data, request.count, request.value);
            // Only this form of write advances the count that selector 144 reads.
            ++serialInterrupts_;
            ReplyStruct(c, &request.count, sizeof request.count);
            return kIOReturnSuccess;
        }
    }
    return kIOReturnUnsupported;
}

// 152 verifies, 153 programs, 154 reports (status, programmed, verified).
IOReturn Card::Identification(Ctx& c) {
    switch (c.args.selector) {
        case 152:
            // The answer depends only on whether selector 153 has stored a record.
            return eepromProgrammed_ ? kIOReturnSuccess : kIOReturnNotReady;
        case 153:
            std::memcpy(&eeprom_, c.args.structIn, sizeof eeprom_);
            eepromProgrammed_ = true;
            return kIOReturnSuccess;
        default:
            Reply(c, {0, eepromProgrammed_ ? 1u : 0u, eepromProgrammed_ ? 1u : 0u});
            return kIOReturnSuccess;
    }
}

// OEM PROM segments: the segment number in the record's first word, 44 bytes of data after.
IOReturn Card::OEMProm(Ctx& c) {
    OEMPromSegmentRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    uint32_t index = 0;
    std::memcpy(&index, rec.bytes, 4);
    // Segments 0 to 15 exist for reading and writing alike, which also bounds the size of the map.
    if (index >= kPromSegments) {
        return kIOReturnBadArgument;
    }
    if (c.args.selector == 186) {
        promSegments_[index] = rec;
        return kIOReturnSuccess;
    }
    // A segment never written is answered with zero data rather than an error; putting the index
    // in afterwards still gives that answer its segment number.
    OEMPromSegmentRec answer{};
    if (auto it = promSegments_.find(index); it != promSegments_.end()) {
        answer = it->second;
    }
    std::memcpy(answer.bytes, &index, 4);
    ReplyStruct(c, &answer, sizeof answer);
    return kIOReturnSuccess;
}

}  // namespace PellorinSim
