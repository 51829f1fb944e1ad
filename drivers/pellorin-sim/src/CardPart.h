// What every function area of the virtual card shares: the arguments of the method call it
// answers, the helpers that check scalars and write replies, and the card's services (its
// lock's condition variables, events, ticker and description).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "hardware/CardMethods.h"
#include "hardware/HardwareDescription.h"
#include "pellorin-sim/PellorinSim.h"

namespace qmh::pellorinsim {

class Card;
class Connection;

// The arguments of one method call as the user-client layer hands them over. Output counts
// and sizes are the caller's capacity on entry and what the card answered on return (the
// layer never copies more than the capacity).
struct MethodArgs {
    uint32_t selector = 0;
    const uint64_t* scalarIn = nullptr;
    uint32_t scalarInCount = 0;
    const void* structIn = nullptr;
    uint64_t structInSize = 0;
    uint64_t* scalarOut = nullptr;
    uint32_t scalarOutCount = 0;
    void* structOut = nullptr;
    uint64_t structOutSize = 0;
};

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

// What a driver method sees while it runs: the call, the card's lock and the events to send
// once the lock is released.
struct Ctx {
    Card& card;
    Connection& connection;
    MethodArgs& args;
    const CardMethodInfo& method;
    CardSelector selector;
    std::unique_lock<std::mutex>& lock;
    Outbox& outbox;
    uint32_t scalarsOut = 0;
    uint64_t structOut = 0;
    bool violated = false;
};

// Records that the call broke the contract.
void violate(Ctx& c, std::string what);
// Scalar `index` as a value of its type; false (and a violation) when it is not one.
bool scalarU32(Ctx& c, uint32_t index, uint32_t* out);
bool scalarS32(Ctx& c, uint32_t index, int32_t* out);
bool scalarBool(Ctx& c, uint32_t index, bool* out);
// Writes the answer into the caller's room, never past it; the counts say what was answered.
void reply(Ctx& c, std::initializer_list<uint64_t> values);
void reply(Ctx& c, std::span<const uint64_t> values);
void replyStruct(Ctx& c, const void* data, size_t size);

using Handler = std::function<IOReturn(Ctx&)>;

// The handler of each method, by name; methods nobody answers are unsupported.
class Routes {
public:
    template <class Part>
    void on(CardSelector selector, Part* part, IOReturn (Part::*method)(Ctx&)) {
        handlers_[SelectorValue(selector)] = [part, method](Ctx& c) { return (part->*method)(c); };
    }
    const Handler& operator[](CardSelector selector) const {
        return handlers_[SelectorValue(selector)];
    }

private:
    std::array<Handler, kCardMethodCount> handlers_;
};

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
