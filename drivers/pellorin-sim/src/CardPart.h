// What every function area of the virtual card shares: the method call it answers (the
// shared call plumbing with the card's own context), the checks of its scalars, and the
// card's services (its lock's condition variables, events, ticker and description).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/CardMethods.h"
#include "hardware/HardwareDescription.h"
#include "pellorin-sim/PellorinSim.h"
#include "sim-core/Call.h"

namespace qmh::pellorinsim {

class Card;
class Connection;

using qmh::simcore::MethodArgs;
using qmh::simcore::reply;
using qmh::simcore::replyStruct;
using qmh::simcore::violate;

// Delivers one device-event message (its body after the message header) to a connection's
// notification port.
using EventSink = std::function<void(uint32_t type, const void* body, size_t size)>;

// Device events queued under the card's lock and sent once it is released.
struct Outbox {
    struct Message {
        EventSink sink;
        uint32_t type;
        std::vector<uint8_t> body;
    };
    std::vector<Message> messages;
    void send() {
        for (Message& m : messages) {
            m.sink(m.type, m.body.data(), m.body.size());
        }
        messages.clear();
    }
};

// What a driver method of the card sees while it runs: the call, the card's lock and the
// events to send once the lock is released.
struct Ctx : qmh::simcore::Call {
    Card& card;
    Connection& connection;
    CardSelector selector;
    std::unique_lock<std::mutex>& lock;
    Outbox& outbox;
};

// Scalar `index` as a value of its type; false (and a violation) when it is not one.
bool scalarU32(Ctx& c, uint32_t index, uint32_t* out);
bool scalarS32(Ctx& c, uint32_t index, int32_t* out);
bool scalarBool(Ctx& c, uint32_t index, bool* out);

using Routes = qmh::simcore::Routes<CardSelector, Ctx, kCardMethodCount>;

// Base of the function areas: the card's services under the names the areas use. Every
// member of an area runs with the card's lock held.
class CardPart {
protected:
    explicit CardPart(Card& card);

    Card& card_;
    const CardConfig& config_;
    std::condition_variable& changed_;     // any state a blocking wait looks at
    std::condition_variable& tickerWake_;  // the ticker looks at the state again

    void raiseEvents(uint32_t bits);
    void queueEvent(Ctx* c, uint32_t type, const void* argument, size_t size);
    void queueEventLocked(Outbox& outbox, uint32_t type, const void* argument, size_t size);
    void ensureTicker();
    IOReturn blockingWait(Ctx& c, const std::function<bool()>& done);
    HardwareDescriptionRec descriptionRecord() const;
    // A display mode of the table that the card's description lists.
    bool modeSupported(uint32_t mode) const;
};

}  // namespace qmh::pellorinsim
