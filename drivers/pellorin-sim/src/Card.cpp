/*
 * Runs one simulated card whose state is guarded by a single mutex, shared by driver calls,
 * unplugging and the ticker thread. A call passes the log and an optional test hold, then goes by
 * selector to the area that registered for it. Blocking calls give up the lock while they wait on
 * changed_, and the ticker sleeps on tickerWake_ until an area runs, so code that changes state
 * must notify whichever of them looks at it. Client events are collected in an Outbox under the
 * lock and sent once it is released.
 */
#include "Card.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hardware/CardDriver.h"
#include "hardware/DisplayModes.h"

namespace qmh::pellorinsim {

// Initialisation follows declaration order: the base reads violationLog before config is moved
// from, and the areas are built before config_. An area's constructor must therefore not read the
// configuration.
Card::Card(CardConfig config, bool forTests)
    : Device(forTests, config.violationLog),
      device(*this),
      output(*this),
      playback(*this),
      input(*this),
      audio(*this),
      serial(*this),
      settings(*this),
      keyer(*this),
      events(*this),
      config_(std::move(config)) {
    description_ = descriptionBytes(config_);
    // Settings first: the areas that answer a setting's method themselves come after.
    settings.addRoutes(routes_);
    device.addRoutes(routes_);
    output.addRoutes(routes_);
    playback.addRoutes(routes_);
    input.addRoutes(routes_);
    audio.addRoutes(routes_);
    serial.addRoutes(routes_);
    keyer.addRoutes(routes_);
    events.addRoutes(routes_);
}

Card::~Card() {
    {
        // stopTicker_ is set under the lock so the ticker cannot miss it between testing it and
        // going to sleep. The lock must be released before the join, because the ticker needs it
        // to leave its loop.
        std::lock_guard lk(m_);
        stopTicker_ = true;
        output.saveDumpLocked();
    }
    tickerWake_.notify_all();
    // There is no thread to join if nothing ever called ensureTicker().
    if (ticker_.joinable()) {
        ticker_.join();
    }
}

bool Card::init() {
    return output.init(device.persistentIdentifierValue());
}

// ---- Driver side ---------------------------------------------------------------------------

IOReturn Card::open(uint32_t type, std::shared_ptr<Connection>* out) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    if (const IOReturn fault = openFault(); fault != 0) {
        return fault;
    }
    if (type != kPellorinUserClientType) {
        return kIOReturnBadArgument;
    }
    // Needs a Card owned by a shared_ptr; otherwise shared_from_this() throws. The connection then
    // keeps the card alive.
    auto connection = std::make_shared<Connection>(shared_from_this());
    // The set holds plain pointers and does not own them, so a connection must go through close()
    // before it is destroyed.
    connections_.insert(connection.get());
    *out = std::move(connection);
    return kIOReturnSuccess;
}

IOReturn Card::memoryForType(Connection& connection, uint32_t type, int* fd, uint64_t* size,
                             bool* readOnly) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    if (connection.closed_) {
        return kIOReturnNotOpen;
    }
    if (test_ != nullptr) {
        if (const IOReturn fault = qmh::simcore::takeFault(test_->mapFaults, type); fault != 0) {
            return fault;
        }
    }
    const DriverMemory* memory = output.memory(type);
    if (memory == nullptr) {
        return kIOReturnBadArgument;
    }
    *fd = memory->fd();
    *size = memory->size();
    *readOnly = memory->readOnly();
    return kIOReturnSuccess;
}

IOReturn Card::setNotificationSink(Connection& connection, EventSink sink) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    connection.sink_ = std::move(sink);
    return kIOReturnSuccess;
}

void Card::close(Connection& connection) {
    std::lock_guard lk(m_);
    // A repeated close does nothing, so the areas forget a connection once.
    if (connection.closed_) {
        return;
    }
    connection.closed_ = true;
    connection.sink_ = nullptr;
    connections_.erase(&connection);
    // Frames in the closing program's memory must never be read again; a program that ends
    // between taking a draw-now buffer and completing it gives it up.
    playback.forget(connection);
    input.forget(connection);
    events.forget(connection);
    output.forget(connection);
    // Calls still blocked on this connection wake, see closed_ and return kIOReturnAborted.
    changed_.notify_all();
}

IOReturn Card::call(Connection& connection, MethodArgs& args) {
    Outbox outbox;
    IOReturn result = kIOReturnSuccess;
    {
        std::unique_lock lk(m_);
        result = logged(args, [&] {
            IOReturn status = kIOReturnSuccess;
            // A held call that the test answers with an error never reaches run(), so its output
            // sizes are cleared here instead.
            if (test_ != nullptr && holdLocked(args, lk, &status)) {
                args.scalarOutCount = 0;
                args.structOutSize = 0;
                return status;
            }
            return run(connection, args, lk, outbox);
        });
    }
    // Sent without the lock, which is not recursive, so a sink that calls back into the card does
    // not deadlock.
    outbox.send();
    return result;
}

bool Card::holdLocked(const MethodArgs& args, std::unique_lock<std::mutex>& lock,
                      IOReturn* status) {
    TestLayer::Hold& hold = test_->hold;
    if (hold.selector != args.selector) {
        return false;
    }
    // The hold works once: clearing the selector lets the next call of the same method through.
    // The notify lets a test that waits on changed_ see that the call has arrived.
    hold.selector.reset();
    hold.holding = true;
    hold.released = false;
    changed_.notify_all();
    // Other calls go on meanwhile: the wait gives up the card's lock.
    changed_.wait(lock, [&] { return hold.released || unplugged_; });
    hold.holding = false;
    *status = hold.status;
    // A success status means the call was only delayed and now runs normally. If the card was
    // unplugged meanwhile, run() answers kIOReturnNoDevice.
    return hold.status != kIOReturnSuccess;
}

IOReturn Card::run(Connection& connection, MethodArgs& args, std::unique_lock<std::mutex>& lock,
                   Outbox& outbox) {
    // The output sizes start at zero, so a call refused before dispatch reports no output. The
    // selector is checked before cardMethod() looks it up.
    IOReturn result = kIOReturnSuccess;
    uint32_t scalarsOut = 0;
    uint64_t structOut = 0;
    if (unplugged_) {
        result = kIOReturnNoDevice;
    } else if (connection.closed_) {
        result = kIOReturnNotOpen;
    } else if (!isCardMethod(args.selector)) {
        addViolation(args.selector, "no such selector");
        result = kIOReturnBadArgument;
    } else {
        Ctx c{{*this, args, cardMethod(args.selector)},
              *this,
              connection,
              CardSelector(args.selector),
              lock,
              outbox};
        result = routes_.answer(c, test_);
        scalarsOut = c.scalarsOut;
        structOut = c.structOut;
    }
    args.scalarOutCount = scalarsOut;
    args.structOutSize = structOut;
    return result;
}

void Card::unplug() {
    {
        std::lock_guard lk(m_);
        if (unplugged_) {
            return;
        }
        unplugged_ = true;
        output.unplug();
        playback.unplug();
        input.unplug();
        audio.unplug();
        // Connections stay in the set, since their owners still have to close them, but receive no
        // events queued from now on.
        for (Connection* connection : connections_) {
            connection->sink_ = nullptr;
        }
        output.saveDumpLocked();
        changed_.notify_all();
    }
    // The ticker goes back to sleep when it sees unplugged_; its thread ends only in the
    // destructor.
    tickerWake_.notify_all();
}

// ---- Services of the areas -----------------------------------------------------------------

void Card::raiseEvents(uint32_t bits) {
    events.raise(bits);
    changed_.notify_all();
}

void Card::queueEventLocked(Outbox& outbox, uint32_t type, const void* argument, size_t size) {
    queueEventToLocked(outbox, nullptr, type, argument, size);
}

void Card::queueEventToLocked(Outbox& outbox, Connection* only, uint32_t type, const void* argument,
                              size_t size) {
    // The body after the 24-byte message header: the event type, then its argument; at least
    // the 36 bytes a frame event needs, at most the 156 a client takes.
    constexpr size_t kHeader = kDeviceNotificationEventOffset;
    // A longer argument is cut, not refused.
    size = std::min(size, kDeviceNotificationMaxSize - kDeviceNotificationFrameIDOffset);
    // With the header taken off, the body is between 36 - 24 = 12 and 156 - 24 = 132 bytes. The
    // vector starts zeroed, so padding after a short argument reads as zero.
    std::vector<uint8_t> body(
        std::max(kDeviceNotificationFrameIDOffset + size, kDeviceNotificationFrameDoneMinSize) -
        kHeader);
    std::memcpy(&body[0], &type, 4);
    if (size > 0) {
        std::memcpy(&body[kDeviceNotificationFrameIDOffset - kHeader], argument, size);
    }
    for (Connection* connection : connections_) {
        // The message carries the sink with it because the connection may clear its own before the
        // outbox is sent. An event queued before a close can thus still arrive after it.
        if (connection->sink_ && (only == nullptr || only == connection)) {
            outbox.messages.push_back({connection->sink_, type, body});
        }
    }
}

// Runs done() with the lock held and tests it first, so a condition already met wins over an
// unplug or a close. The loop absorbs spurious wakes, and whatever changes state that done() reads
// must notify changed_.
IOReturn Card::blockingWait(Ctx& c, const std::function<bool()>& done) {
    while (!done()) {
        if (unplugged_) {
            return kIOReturnNoDevice;
        }
        if (c.connection.closed_) {
            return kIOReturnAborted;
        }
        changed_.wait(c.lock);
    }
    return kIOReturnSuccess;
}

HardwareDescriptionRec Card::descriptionRecord() const {
    HardwareDescriptionRec d;
    std::memcpy(&d, description_.data(), sizeof d);
    return d;
}

bool Card::modeSupported(uint32_t mode) const {
    // The range test comes first because shifting by 64 or more is undefined. A mask of 0x1F
    // supports modes 0 to 4.
    return mode < kDisplayModeUnrecognised &&
           (descriptionRecord().supportedDisplayModes & (uint64_t(1) << mode)) != 0;
}

// ---- Ticker --------------------------------------------------------------------------------

bool Card::anyRunning() const {
    return output.on() || input.on() || audio.on();
}

uint64_t Card::framePeriodNs() const {
    if (!output.on() && !input.on()) {
        return 20000000;  // audio alone: an interrupt every 20 ms
    }
    // With both running, the output's mode sets the pace and the input ticks at that rate too.
    const DisplayModeDescription& mode =
        gQuillmarshModeDescriptions[output.on() ? output.mode() : input.mode()];
    // Multiplying in 64 bits before dividing keeps the precision: a duration of 1001 at a scale of
    // 30000 gives 33366666 ns.
    return uint64_t(mode.frameDuration) * 1000000000u / mode.timeScale;
}

void Card::ensureTicker() {
    // One thread serves the card for its whole life. Callers hold the lock, so two starts cannot
    // both create it.
    if (!ticker_.joinable() && !stopTicker_) {
        ticker_ = std::thread([this] { tickerLoop(); });
    }
}

void Card::tickerLoop() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lk(m_);
    bool running = false;
    Clock::time_point next;
    while (!stopTicker_) {
        if (!anyRunning() || unplugged_) {
            // Forgets the old deadline, so the next start waits one full period before its first
            // tick.
            running = false;
            tickerWake_.wait(lk);
            continue;
        }
        const auto period = std::chrono::nanoseconds(framePeriodNs());
        if (!running) {
            running = true;
            next = Clock::now() + period;
        }
        if (tickerWake_.wait_until(lk, next) != std::cv_status::timeout) {
            continue;  // woken: look at the state again, the deadline stands
        }
        // The wait released the lock, so everything may have stopped just as the deadline passed.
        if (!anyRunning() || stopTicker_) {
            continue;
        }
        Outbox outbox;
        tick(outbox);
        // Stepping from the deadline rather than from the present keeps late wakes from adding up.
        // At 20 ms, being 70 ms behind is made up with ticks in quick succession, while being 90
        // ms behind starts afresh one period from now.
        next += period;
        const auto now = Clock::now();
        if (now > next + 4 * period) {
            next = now + period;  // fell far behind (a stopped debugger): do not race to catch up
        }
        lk.unlock();
        outbox.send();
        lk.lock();
    }
}

// The whole tick runs under one hold of the lock, so a woken wait sees all of its effects
// together. Playback and the keyer advance only while the output is on.
void Card::tick(Outbox& outbox) {
    if (audio.on()) {
        audio.tick(framePeriodNs());
    }
    if (input.on()) {
        input.tick();
    }
    if (!output.on()) {
        return;
    }
    output.interrupt();
    if (playback.running()) {
        playback.tick(outbox);
    }
    if (keyer.blend().on) {
        keyer.tick();
    }
    output.saveDumpIfDue();
    raiseEvents(kEventVideoOutputInterrupt);
}

}  // namespace qmh::pellorinsim
