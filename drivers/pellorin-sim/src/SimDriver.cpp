// The virtual card behind platform/iokit: its service, its user client, the cards tests
// publish and the factory that publishes the cards of the device list.
#include <cstdio>
#include <mutex>

#include "Card.h"
#include "FrameDump.h"
#include "hardware/CardDriver.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"
#include "sim-core/Service.h"

namespace qmh::pellorinsim {

// A card for tests keeps a call log and takes scripted replies and faults; a configured one
// does not.
std::shared_ptr<SimCard> publish(const CardConfig& config, bool forTests);

namespace {

// One program's open connection, seen as an IOKit user client. It holds no card state of its own:
// each request is translated to the card's types and passed on together with the connection, which
// tells the card who is asking.
class SimUserClient : public qmh::iokit::UserClient {
public:
    explicit SimUserClient(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    // forwardCall() repackages the IOKit arguments as the card's MethodArgs and runs the lambda on
    // them; the status comes from the card.
    IOReturn externalMethod(uint32_t selector, qmh::iokit::ExternalMethodArguments& a) override {
        return qmh::simcore::forwardCall(selector, a, [this](MethodArgs& m) {
            return connection_->card().call(*connection_, m);
        });
    }

    IOReturn clientMemoryForType(uint32_t type, IOOptionBits& options,
                                 qmh::iokit::ClientMemory& memory) override {
        int fd = -1;
        uint64_t size = 0;
        bool readOnly = false;
        const IOReturn status =
            connection_->card().memoryForType(*connection_, type, &fd, &size, &readOnly);
        // The caller's options and memory are touched only on success.
        if (status == kIOReturnSuccess) {
            if (readOnly) {
                // Added to the options, so flags already set there are kept.
                options |= kIOMapReadOnly;
            }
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
        EventSink sink;
        // Without a port the sink stays empty and is still handed to the card in place of a
        // working one.
        if (port) {
            // Captured by value, so the sink shares ownership of the port for as long as the card
            // keeps it.
            sink = [port](uint32_t id, const void* body, size_t size) {
                // A client that stopped reading loses events, as with a full Mach queue.
                port->send(mach_msg_id_t(id), body, size);
            };
        }
        return connection_->card().setNotificationSink(*connection_, std::move(sink));
    }

    IOReturn clientClose() override {
        connection_->card().close(*connection_);
        return kIOReturnSuccess;
    }

private:
    std::shared_ptr<Connection> connection_;
};

// What programs find in the registry. It shares ownership of the card, and each successful open
// yields a new user client with its own connection.
class SimService : public qmh::iokit::Service {
public:
    explicit SimService(std::shared_ptr<Card> card) : card_(std::move(card)) {}
    IOReturn newUserClient(uint32_t type,
                           std::shared_ptr<qmh::iokit::UserClient>& client) override {
        std::shared_ptr<Connection> connection;
        const IOReturn status = card_->open(type, &connection);
        // When the card refuses, `client` is left as it was and the card's status is passed back.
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
std::vector<std::shared_ptr<SimCard>>& gConfigured = *new std::vector<std::shared_ptr<SimCard>>;
// Number for the next card whose options give none; guarded by the mutex above, like the list.
int32_t gNextInstance = 0;

void publishConfigured(std::string_view argument) {
    ParseResult parsed = parseCardOptions(argument);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "pellorin: %s; card skipped\n", parsed.error.c_str());
        return;
    }
    // Held across publishing, so two cards configured at once cannot take the same automatic
    // number.
    std::lock_guard lk(gConfiguredMutex);
    if (!parsed.instanceGiven) {
        parsed.card.instanceNumber = gNextInstance;
    }
    // Stays above every number seen so far: after a card given 5 the next automatic one is 6, and
    // a later card given 2 does not lower it. The number is used up even when publishing fails
    // below.
    gNextInstance = std::max(gNextInstance, parsed.card.instanceNumber + 1);
    if (auto card = publish(parsed.card, false)) {
        gConfigured.push_back(std::move(card));
    } else {
        std::fprintf(stderr, "pellorin: no memory for card %d; card skipped\n",
                     parsed.card.instanceNumber);
    }
}

}  // namespace

std::shared_ptr<SimCard> publish(const CardConfig& config, bool forTests) {
    auto card = std::make_shared<Card>(config, forTests);
    // A card that fails to initialise is never published, so programs cannot find it.
    if (!card->init()) {
        return nullptr;
    }
    qmh::iokit::Properties properties;
    if (config.publishInstanceNumber) {
        properties.emplace(kPellorinInstanceNumberKey, config.instanceNumber);
    }
    std::shared_ptr<qmh::iokit::PublishedService> published = qmh::iokit::publishService(
        kPellorinDriverClassName, std::move(properties), std::make_shared<SimService>(card));
    // The handle shares the card with the service and also holds the publication, which it needs
    // to terminate the service on unplug.
    return std::make_shared<SimCard>(card, published);
}

std::shared_ptr<SimCard> publishCard(const CardConfig& config) {
    return publish(config, true);
}

io_service_t firstCardService() {
    return qmh::simcore::firstService(kPellorinDriverClassName);
}

// Ties the driver's name to publishConfigured(), which receives a card's option text.
qmh::iokit::SimulatedDriver driver() {
    return {"pellorin", &publishConfigured, "pellorin"};
}

std::vector<std::shared_ptr<SimCard>> configuredCards() {
    std::lock_guard lk(gConfiguredMutex);
    // Copies the list under the lock; the handles in it are shared, so the cards are the same
    // ones.
    return gConfigured;
}

}  // namespace qmh::pellorinsim
