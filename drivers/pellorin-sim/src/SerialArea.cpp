// The serial port of the virtual card.
#include "SerialArea.h"

#include <algorithm>
#include <cstring>

#include "Card.h"

namespace qmh::pellorinsim {
namespace {

// Emulates the serial port as one loopback queue: writes append bytes tagged with an interrupt
// value, and reads take them from the front. Every routed selector lands in one method, which
// answers open and interrupt-count requests first, refuses the rest until the port is open, and
// then switches on the selector. Plain and with-interrupt calls share the queue, so bytes written
// by one kind can be read by the other. Closing drops the queued bytes but leaves the interrupt
// count as it was.
constexpr size_t kMaxSerialBytes = 4096;

}  // namespace

using S = CardSelector;

SerialArea::SerialArea(Card& card) : CardPart(card) {}

void SerialArea::addRoutes(Routes& r) {
    for (S s :
         {S::SerialOpen, S::SerialClose, S::SerialRead, S::SerialWrite, S::SerialReadWithInterrupt,
          S::SerialWriteWithInterrupt, S::SerialGetInterruptCount}) {
        r.on(s, this, &SerialArea::serial);
    }
}

IOReturn SerialArea::serial(Ctx& c) {
    const S s = c.selector;
    if (s == S::SerialOpen) {
        uint32_t value = 0;
        if (!scalarU32(c, 0, &value)) {
            return kIOReturnBadArgument;
        }
        // Opening a port that is already open succeeds too and keeps the bytes still queued.
        serialOpen_ = true;
        return kIOReturnSuccess;
    }
    // Answered before the open check, so the count can be read while the port is closed.
    if (s == S::SerialGetInterruptCount) {
        reply(c, {serialInterrupts_});
        return kIOReturnSuccess;
    }
    if (!serialOpen_) {
        return kIOReturnNotOpen;
    }
    // Moves up to `want` bytes off the front and returns how many it moved. `value` ends as the
    // one stored with the last byte taken: after two bytes written with 5 and one with 7, a read
    // of three gives 7. On an empty queue it returns 0 and leaves `value` alone.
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
    const auto put = [&](const uint8_t* data, size_t n, uint32_t value) {
        // The port is looped back: what is written comes back to be read.
        for (size_t i = 0; i < n && serialData_.size() < kMaxSerialBytes; ++i) {
            serialData_.emplace_back(data[i], value);
        }
        raiseEvents(kEventSerialData);
    };
    switch (s) {
        case S::SerialClose:
            serialOpen_ = false;
            serialData_.clear();
            return kIOReturnSuccess;
        case S::SerialRead: {
            uint8_t data[kSerialMaxTransfer];
            const uint32_t n = take(c.args.structOutSize, data, nullptr);
            replyStruct(c, data, n);
            return kIOReturnSuccess;
        }
        case S::SerialWrite: {
            // Bytes from a plain write carry interrupt value 0.
            put(static_cast<const uint8_t*>(c.args.structIn), c.args.structInSize, 0);
            const uint32_t written = uint32_t(c.args.structInSize);
            replyStruct(c, &written, sizeof written);
            return kIOReturnSuccess;
        }
        case S::SerialReadWithInterrupt: {
            SerialReadRequestRec request;
            std::memcpy(&request, c.args.structIn, sizeof request);
            if (request.wanted == 0 || request.wanted > kSerialMaxTransfer) {
                violate(c, "serial read of more than 64 bytes or none");
                return kIOReturnBadArgument;
            }
            // Zeroed first, so the data past the count is 0, and so is the value when nothing was
            // queued.
            SerialInterruptDataRec answer{};
            answer.count = take(request.wanted, answer.data, &answer.value);
            replyStruct(c, &answer, sizeof answer);
            return kIOReturnSuccess;
        }
        case S::SerialWriteWithInterrupt: {
            SerialInterruptDataRec request;
            std::memcpy(&request, c.args.structIn, sizeof request);
            if (request.count == 0 || request.count > kSerialMaxTransfer) {
                violate(c, "serial write of more than 64 bytes or none");
                return kIOReturnBadArgument;
            }
            // With a count of 62, bytes 62 and 63 must be 0.
            for (uint32_t i = request.count; i < kSerialMaxTransfer; ++i) {
                if (request.data[i] != 0) {
                    violate(c, "serial data after the count is not 0");
                    return kIOReturnBadArgument;
                }
            }
            put(request.data, request.count, request.value);
            // Counts calls, not bytes, and only those that passed the checks above.
            ++serialInterrupts_;
            replyStruct(c, &request.count, sizeof request.count);
            return kIOReturnSuccess;
        }
        default:
            break;
    }
    return kIOReturnUnsupported;
}

}  // namespace qmh::pellorinsim
