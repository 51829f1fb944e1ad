#include "Card.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hardware/CallCheck.h"
#include "hardware/CardDriver.h"
#include "hardware/DisplayModes.h"

namespace PellorinSim {

Card::Card(CardConfig config, bool forTests)
    : device(*this),
      output(*this),
      playback(*this),
      input(*this),
      audio(*this),
      serial(*this),
      settings(*this),
      keyer(*this),
      events(*this),
      config_(std::move(config)) {
    description_ = DescriptionBytes(config_);
    if (forTests) {
        test_ = std::make_unique<TestLayer>();
    }
    // Settings first: the areas that answer a setting's method themselves come after.
    settings.Register(routes_);
    device.Register(routes_);
    output.Register(routes_);
    playback.Register(routes_);
    input.Register(routes_);
    audio.Register(routes_);
    serial.Register(routes_);
    keyer.Register(routes_);
    events.Register(routes_);
}

Card::~Card() {
    {
        std::lock_guard lk(m_);
        stopTicker_ = true;
        output.SaveDumpLocked();
    }
    tickerWake_.notify_all();
    if (ticker_.joinable()) {
        ticker_.join();
    }
}

bool Card::Init() {
    return output.Init(device.PersistentIdentifierValue());
}

// ---- Driver side ---------------------------------------------------------------------------

IOReturn Card::Open(uint32_t type, std::shared_ptr<Connection>* out) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    if (test_) {
        if (const IOReturn fault = test_->OpenFault(); fault != 0) {
            return fault;
        }
    }
    if (type != kPellorinUserClientType) {
        return kIOReturnBadArgument;
    }
    auto connection = std::make_shared<Connection>(shared_from_this());
    connections_.insert(connection.get());
    *out = std::move(connection);
    return kIOReturnSuccess;
}

IOReturn Card::MemoryForType(Connection& connection, uint32_t type, int* fd, uint64_t* size) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    if (connection.closed_) {
        return kIOReturnNotOpen;
    }
    if (test_) {
        if (const IOReturn fault = test_->MapFault(type); fault != 0) {
            return fault;
        }
    }
    const DriverMemory* memory = output.Memory(type);
    if (memory == nullptr) {
        return kIOReturnBadArgument;
    }
    *fd = memory->fd();
    *size = memory->size();
    return kIOReturnSuccess;
}

IOReturn Card::SetNotificationSink(Connection& connection, EventSink sink) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    connection.sink_ = std::move(sink);
    return kIOReturnSuccess;
}

void Card::Close(Connection& connection) {
    std::lock_guard lk(m_);
    if (connection.closed_) {
        return;
    }
    connection.closed_ = true;
    connection.sink_ = nullptr;
    connections_.erase(&connection);
    // Frames in the closing program's memory must never be read again; a program that ends
    // between taking a draw-now buffer and completing it gives it up.
    playback.Forget(connection);
    input.Forget(connection);
    events.Forget(connection);
    output.Forget(connection);
    changed_.notify_all();
}

IOReturn Card::Call(Connection& connection, MethodArgs& args) {
    Outbox outbox;
    IOReturn result = kIOReturnSuccess;
    {
        std::unique_lock lk(m_);
        if (test_) {
            CallRecord record = test_->Start(args);
            result = Run(connection, args, lk, outbox);
            test_->Finish(std::move(record), args, result);
        } else {
            result = Run(connection, args, lk, outbox);
        }
    }
    outbox.Send();
    return result;
}

IOReturn Card::Run(Connection& connection, MethodArgs& args, std::unique_lock<std::mutex>& lock,
                   Outbox& outbox) {
    IOReturn result = kIOReturnSuccess;
    uint32_t scalarsOut = 0;
    uint64_t structOut = 0;
    if (unplugged_) {
        result = kIOReturnNoDevice;
    } else if (connection.closed_) {
        result = kIOReturnNotOpen;
    } else if (!IsCardMethod(args.selector)) {
        violations_.push_back({args.selector, "no such selector"});
        result = kIOReturnBadArgument;
    } else {
        const CardMethodInfo& method = CardMethod(args.selector);
        Ctx c{*this, connection, args, method, CardSelector(args.selector), lock, outbox};
        const std::string broken = CheckCall(
            method, {args.scalarIn, args.scalarInCount, args.structIn, args.structInSize,
                     args.scalarOut, args.scalarOutCount, args.structOut, args.structOutSize});
        if (!broken.empty()) {
            Violate(c, broken);
            result = kIOReturnBadArgument;
        } else if (test_ && test_->Scripted(c, &result)) {
        } else if (const Handler& handler = routes_[c.selector]) {
            result = handler(c);
        } else {
            result = kIOReturnUnsupported;
        }
        scalarsOut = c.scalarsOut;
        structOut = c.structOut;
    }
    args.scalarOutCount = scalarsOut;
    args.structOutSize = structOut;
    return result;
}

void Card::Unplug() {
    {
        std::lock_guard lk(m_);
        if (unplugged_) {
            return;
        }
        unplugged_ = true;
        output.Unplug();
        playback.Unplug();
        input.Unplug();
        audio.Unplug();
        for (Connection* connection : connections_) {
            connection->sink_ = nullptr;
        }
        output.SaveDumpLocked();
        changed_.notify_all();
    }
    tickerWake_.notify_all();
}

// ---- Services of the areas -----------------------------------------------------------------

void Card::RaiseEvents(uint32_t bits) {
    events.Raise(bits);
    changed_.notify_all();
}

void Card::QueueEventLocked(Outbox& outbox, uint32_t type, const void* argument, size_t size) {
    // The body after the 24-byte message header: the event type, then its argument; at least
    // the 36 bytes a frame event needs, at most the 156 a client takes.
    constexpr size_t kHeader = kDeviceNotificationEventOffset;
    size = std::min(size, kDeviceNotificationMaxSize - kDeviceNotificationFrameIDOffset);
    std::vector<uint8_t> body(
        std::max(kDeviceNotificationFrameIDOffset + size, kDeviceNotificationFrameDoneMinSize) -
        kHeader);
    std::memcpy(&body[0], &type, 4);
    if (size > 0) {
        std::memcpy(&body[kDeviceNotificationFrameIDOffset - kHeader], argument, size);
    }
    for (Connection* connection : connections_) {
        if (connection->sink_) {
            outbox.messages.push_back({connection->sink_, type, body});
        }
    }
}

IOReturn Card::BlockingWait(Ctx& c, const std::function<bool()>& done) {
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

HardwareDescriptionRec Card::DescriptionRecord() const {
    HardwareDescriptionRec d;
    std::memcpy(&d, description_.data(), sizeof d);
    return d;
}

bool Card::ModeSupported(uint32_t mode) const {
    return mode < kDisplayModeUnrecognised &&
           (DescriptionRecord().supportedDisplayModes & (uint64_t(1) << mode)) != 0;
}

// ---- Ticker --------------------------------------------------------------------------------

bool Card::Running() const {
    return output.on() || input.on() || audio.on();
}

uint64_t Card::FramePeriodNs() const {
    if (!output.on() && !input.on()) {
        return 20000000;  // audio alone: an interrupt every 20 ms
    }
    const DisplayModeDescription& mode =
        gQuillmarshModeDescriptions[output.on() ? output.mode() : input.mode()];
    return uint64_t(mode.frameDuration) * 1000000000u / mode.timeScale;
}

void Card::EnsureTicker() {
    if (!ticker_.joinable() && !stopTicker_) {
        ticker_ = std::thread([this] { TickerLoop(); });
    }
}

void Card::TickerLoop() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lk(m_);
    bool running = false;
    Clock::time_point next;
    while (!stopTicker_) {
        if (!Running() || unplugged_) {
            running = false;
            tickerWake_.wait(lk);
            continue;
        }
        const auto period = std::chrono::nanoseconds(FramePeriodNs());
        if (!running) {
            running = true;
            next = Clock::now() + period;
        }
        if (tickerWake_.wait_until(lk, next) != std::cv_status::timeout) {
            continue;  // woken: look at the state again, the deadline stands
        }
        if (!Running() || stopTicker_) {
            continue;
        }
        Outbox outbox;
        Tick(outbox);
        next += period;
        const auto now = Clock::now();
        if (now > next + 4 * period) {
            next = now + period;  // fell far behind (a stopped debugger): do not race to catch up
        }
        lk.unlock();
        outbox.Send();
        lk.lock();
    }
}

void Card::Tick(Outbox& outbox) {
    if (audio.on()) {
        audio.Tick(FramePeriodNs());
    }
    if (input.on()) {
        input.Tick();
    }
    if (!output.on()) {
        return;
    }
    output.Interrupt();
    uint32_t bits = kEventVideoOutputInterrupt;
    if (playback.running()) {
        bits |= playback.Tick(outbox);
    }
    if (keyer.blend().on) {
        keyer.Tick();
    }
    output.SaveDumpIfDue();
    RaiseEvents(bits);
}

}  // namespace PellorinSim
