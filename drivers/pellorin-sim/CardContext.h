// What a driver method sees while it runs: the call, the card's lock and the events to send
// once the lock is released.
#pragma once

#include <mutex>
#include <vector>

#include "Card.h"

namespace PellorinSim {

struct Card::Outbox {
    struct Message {
        EventSink sink;
        uint32_t type;
        std::vector<uint8_t> body;
    };
    std::vector<Message> messages;
    void Send() {
        for (Message& m : messages) {
            m.sink(m.type, m.body.data(), m.body.size());
        }
        messages.clear();
    }
};

struct Card::Ctx {
    Connection& connection;
    MethodArgs& args;
    const CardMethodInfo& method;
    std::unique_lock<std::mutex>& lock;
    Outbox& outbox;
    uint32_t scalarsOut = 0;
    uint64_t structOut = 0;
    bool violated = false;
};

}  // namespace PellorinSim
