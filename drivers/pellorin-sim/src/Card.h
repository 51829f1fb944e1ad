// One virtual card: its connections, its lock, its event outbox, its ticker, and the dispatch
// of each method by name to the function area that answers it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "AudioArea.h"
#include "CardPart.h"
#include "DeviceArea.h"
#include "EventsArea.h"
#include "InputArea.h"
#include "KeyerArea.h"
#include "OutputArea.h"
#include "PlaybackArea.h"
#include "SerialArea.h"
#include "SettingsArea.h"
#include "TestLayer.h"
#include "sim-core/Device.h"

namespace qmh::pellorinsim {

// One open user-client connection.
class Connection {
public:
    explicit Connection(std::shared_ptr<Card> card) : card_(std::move(card)) {}
    Card& card() { return *card_; }
    bool closed() const { return closed_; }  // under the card's lock

private:
    friend class Card;
    std::shared_ptr<Card> card_;
    EventSink sink_;  // guarded by the card's mutex
    bool closed_ = false;
};

class Card : public std::enable_shared_from_this<Card>, public qmh::simcore::Device<TestLayer> {
public:
    // A card for tests keeps a call log and takes scripted replies and faults.
    Card(CardConfig config, bool forTests);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Makes the status page and the draw-now buffers; false when memory cannot be had.
    bool init();
    const CardConfig& config() const { return config_; }

    // The driver side of a connection.
    IOReturn open(uint32_t type, std::shared_ptr<Connection>* out);
    IOReturn call(Connection& connection, MethodArgs& args);
    // The memory's descriptor (the card's) and size.
    IOReturn memoryForType(Connection& connection, uint32_t type, int* fd, uint64_t* size,
                           bool* readOnly);
    IOReturn setNotificationSink(Connection& connection, EventSink sink);
    void close(Connection& connection);
    // Terminates the card: waits are released, output stops, later calls answer
    // kIOReturnNoDevice.
    void unplug();

    // Services of the function areas; every one runs with the lock held.
    void raiseEvents(uint32_t bits);
    void queueEventLocked(Outbox& outbox, uint32_t type, const void* argument, size_t size);
    // The same event for one connection only (a frame it queued).
    void queueEventToLocked(Outbox& outbox, Connection* connection, uint32_t type,
                            const void* argument, size_t size);
    void ensureTicker();
    IOReturn blockingWait(Ctx& c, const std::function<bool()>& done);
    HardwareDescriptionRec descriptionRecord() const;
    bool modeSupported(uint32_t mode) const;
    const std::array<uint8_t, 88>& description() const { return description_; }

    std::condition_variable changed_;     // any state a blocking wait looks at
    std::condition_variable tickerWake_;  // the ticker looks at the state again

    // The function areas, each owning its state.
    DeviceArea device;
    OutputArea output;
    PlaybackArea playback;
    InputArea input;
    AudioArea audio;
    SerialArea serial;
    SettingsArea settings;
    KeyerArea keyer;
    EventsArea events;

private:
    IOReturn run(Connection& connection, MethodArgs& args, std::unique_lock<std::mutex>& lock,
                 Outbox& outbox);
    // Holds the call when a test asked for it; true when it is then answered with `status`
    // instead of being run.
    bool holdLocked(const MethodArgs& args, std::unique_lock<std::mutex>& lock, IOReturn* status);
    bool anyRunning() const;
    uint64_t framePeriodNs() const;
    void tickerLoop();
    void tick(Outbox& outbox);

    const CardConfig config_;
    std::array<uint8_t, 88> description_{};
    std::set<Connection*> connections_;
    Routes routes_;
    std::thread ticker_;
    bool stopTicker_ = false;
};

}  // namespace qmh::pellorinsim
