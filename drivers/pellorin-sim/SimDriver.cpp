// The virtual card behind platform/iokit: its service, its user client, the handle tests use,
// and the factory that publishes the cards of the device list.
#include <cstdio>
#include <mutex>

#include "Card.h"
#include "FrameDump.h"
#include "hardware/CardDriver.h"
#include "iokit/Driver.h"

namespace PellorinSim {
namespace {

// Translates the user-client interface into calls on the card, with one Connection that tells the
// card who is calling. Sharing ownership keeps the connection alive for as long as this client
// exists.
class SimUserClient : public qmh::iokit::UserClient {
public:
    explicit SimUserClient(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    IOReturn externalMethod(uint32_t selector, qmh::iokit::ExternalMethodArguments& a) override {
        MethodArgs m;
        m.selector = selector;
        m.scalarIn = a.scalarInput;
        m.scalarInCount = a.scalarInputCount;
        m.structIn = a.structureInput;
        m.structInSize = a.structureInputSize;
        m.scalarOut = a.scalarOutput;
        m.scalarOutCount = a.scalarOutputCount;
        m.structOut = a.structureOutput;
        m.structOutSize = a.structureOutputSize;
        // The output count and size go in as the caller's room and come back as the card left
        // them. They are copied back whatever the status, so a failed call can change them too.
        const IOReturn status = connection_->card().Call(*connection_, m);
        a.scalarOutputCount = m.scalarOutCount;
        a.structureOutputSize = m.structOutSize;
        return status;
    }

    IOReturn clientMemoryForType(uint32_t type, IOOptionBits&,
                                 qmh::iokit::ClientMemory& memory) override {
        int fd = -1;
        uint64_t size = 0;
        const IOReturn status = connection_->card().MemoryForType(*connection_, type, &fd, &size);
        // On failure the caller's memory description is left untouched.
        if (status == kIOReturnSuccess) {
            memory.fd = fd;
            memory.size = size;
            memory.offset = 0;
        }
        return status;
    }

    IOReturn registerNotificationPort(std::shared_ptr<qmh::runloop::SendRight> port, uint32_t type,
                                      uint64_t) override {
        if (type != kPellorinNotificationPortType) {
            return kIOReturnBadArgument;
        }
        // A null port passes on an empty sink. Otherwise the lambda holds its own reference, so
        // the port outlives this call for as long as the card keeps the sink.
        EventSink sink;
        if (port) {
            sink = [port](uint32_t id, const void* body, size_t size) {
                // A client that stopped reading loses events, as with a full Mach queue.
                port->send(mach_msg_id_t(id), body, size);
            };
        }
        return connection_->card().SetNotificationSink(*connection_, std::move(sink));
    }

    IOReturn clientClose() override {
        connection_->card().Close(*connection_);
        return kIOReturnSuccess;
    }

private:
    std::shared_ptr<Connection> connection_;
};

// Each successful open produces a separate Connection and user client on the one shared card. A
// failed open leaves the client pointer unset and returns the card's status.
class SimService : public qmh::iokit::Service {
public:
    explicit SimService(std::shared_ptr<Card> card) : card_(std::move(card)) {}
    IOReturn newUserClient(uint32_t type,
                           std::shared_ptr<qmh::iokit::UserClient>& client) override {
        std::shared_ptr<Connection> connection;
        const IOReturn status = card_->Open(type, &connection);
        if (status == kIOReturnSuccess) {
            client = std::make_shared<SimUserClient>(std::move(connection));
        }
        return status;
    }

private:
    std::shared_ptr<Card> card_;
};

// The configured cards live as long as the process: never destroyed, so no card is unplugged
// while the registry itself is being torn down at exit.
std::mutex& gConfiguredMutex = *new std::mutex;
// Holding the handles here is what keeps configured cards published, since destroying a SimCard
// unplugs its card.
std::vector<std::shared_ptr<SimCard>>& gConfigured = *new std::vector<std::shared_ptr<SimCard>>;
// Read and written under gConfiguredMutex.
int32_t gNextInstance = 0;

// Turns one device-list entry into a published card. A bad entry is reported on stderr and
// skipped, before it can affect the numbering of the others.
void PublishConfigured(std::string_view argument) {
    ParseResult parsed = ParseCardOptions(argument);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pellorin: %s; card skipped\n", parsed.error.c_str());
        return;
    }
    std::lock_guard lk(gConfiguredMutex);
    if (!parsed.instanceGiven) {
        parsed.card.instanceNumber = gNextInstance;
    }
    // Taking the maximum keeps numbering above the highest number seen: after instance=5 and then
    // instance=1, the next unnumbered card is 6. A number counts as used even if publishing then
    // fails.
    gNextInstance = std::max(gNextInstance, parsed.card.instanceNumber + 1);
    if (auto card = PublishCard(parsed.card)) {
        gConfigured.push_back(std::move(card));
    } else {
        std::fprintf(stderr, "pellorin: no memory for card %d; card skipped\n",
                     parsed.card.instanceNumber);
    }
}

}  // namespace

// The card is initialised before its service is registered, so no client can open a half-made
// card, and a failure leaves nothing in the registry.
std::shared_ptr<SimCard> PublishCard(const CardConfig& config) {
    auto card = std::make_shared<Card>(config);
    if (!card->Init()) {
        return nullptr;
    }
    qmh::iokit::Properties properties;
    if (config.publishInstanceNumber) {
        properties.emplace(kPellorinInstanceNumberKey, config.instanceNumber);
    }
    std::shared_ptr<qmh::iokit::PublishedService> published = qmh::iokit::publishService(
        kPellorinDriverClassName, std::move(properties), std::make_shared<SimService>(card));
    return std::make_shared<SimCard>(card, published);
}

std::vector<std::shared_ptr<SimCard>> ConfiguredCards() {
    // Publishing comes before the lock because PublishConfigured takes the same mutex, which is
    // not recursive. The result is a copy that shares the handles, so dropping it unplugs nothing.
    qmh::iokit::publishConfiguredDevices();
    std::lock_guard lk(gConfiguredMutex);
    return gConfigured;
}

SimCard::SimCard(std::shared_ptr<Card> card, std::shared_ptr<void> publication)
    : card_(std::move(card)), publication_(std::move(publication)) {}

// Also runs after an explicit Unplug, so unplugging has to tolerate being repeated. The Card
// itself can outlive the handle, as the service shares it.
SimCard::~SimCard() {
    Unplug();
}

const CardConfig& SimCard::config() const {
    return card_->config();
}
std::vector<CallRecord> SimCard::Calls() const {
    return card_->Calls();
}
std::vector<CallRecord> SimCard::CallsOf(uint32_t selector) const {
    // Filters a copy, so the card's own log keeps the calls of other selectors.
    std::vector<CallRecord> calls = card_->Calls();
    std::erase_if(calls, [&](const CallRecord& c) { return c.selector != selector; });
    return calls;
}
void SimCard::ClearCalls() {
    card_->ClearCalls();
}
std::vector<Violation> SimCard::Violations() const {
    return card_->Violations();
}
void SimCard::ClearViolations() {
    card_->ClearViolations();
}
void SimCard::ScriptReply(uint32_t selector, ScriptedReply reply) {
    card_->ScriptReply(selector, std::move(reply));
}
void SimCard::ClearScripts() {
    card_->ClearScripts();
}
void SimCard::FailOpen(IOReturn status, int times) {
    card_->FailOpen(status, times);
}
void SimCard::FailMap(uint32_t memoryType, IOReturn status, int times) {
    card_->FailMap(memoryType, status, times);
}
// Stored as a scripted reply that carries only a status and a use count, so it shares its storage
// with ScriptReply and ClearScripts ends it as well.
void SimCard::FailSelector(uint32_t selector, IOReturn status, int times) {
    ScriptedReply reply;
    reply.status = status;
    reply.times = times;
    card_->ScriptReply(selector, std::move(reply));
}
// Scripts have to go too, because FailSelector keeps its faults among them; replies set through
// ScriptReply are therefore lost as well.
void SimCard::ClearFaults() {
    card_->ClearFaults();
    card_->ClearScripts();
}
void SimCard::Unplug() {
    // The card is unplugged before its service is terminated. The cast relies on publication_
    // holding the PublishedService that PublishCard passed in; a null publication skips
    // termination.
    card_->Unplug();
    if (publication_) {
        static_cast<qmh::iokit::PublishedService*>(publication_.get())->terminate();
    }
}
bool SimCard::IsUnplugged() const {
    return card_->IsUnplugged();
}
size_t SimCard::EventWaiters() const {
    return card_->EventWaiters();
}
OutputState SimCard::Output() const {
    return card_->Output();
}
BlendState SimCard::Blend() const {
    return card_->Blend();
}
std::optional<StoredFrame> SimCard::LastOutputFrame() const {
    return card_->LastOutputFrame();
}
bool SimCard::SaveLastOutputFrame(const std::string& path) const {
    // One snapshot is both tested and written, so the output can move on meanwhile. The result is
    // false if no frame has been shown or the write fails.
    const std::optional<StoredFrame> frame = card_->LastOutputFrame();
    return frame && WriteFrameDump(*frame, path);
}
std::vector<uint64_t> SimCard::Setting(uint32_t setSelector) const {
    return card_->Setting(setSelector);
}
void SimCard::SendDeviceEvent(uint32_t type, uint32_t argument) {
    card_->SendDeviceEvent(type, argument);
}
bool SimCard::WaitForInterrupts(uint64_t count, int timeoutMs) const {
    return card_->WaitForInterrupts(count, timeoutMs);
}

void SimCard::ScriptInputFrame(const InputFrameScript& script) {
    card_->ScriptInputFrame(script);
}

std::vector<uint64_t> SimCard::HeldSecondFields() const {
    return card_->HeldSecondFields();
}

}  // namespace PellorinSim

// PublishConfigured has internal linkage, so the registration has to stand in the same source
// file.
QMH_IOKIT_DRIVER_FACTORY(pellorin, &PellorinSim::PublishConfigured);
QMH_IOKIT_DEFAULT_DEVICE(pellorin_default, "pellorin");
