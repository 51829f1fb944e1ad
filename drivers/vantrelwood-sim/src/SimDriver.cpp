// The virtual box behind platform/iokit: its service, its user client, the boxes tests
// publish and the factory that publishes the boxes of the device list.
#include <cstdio>
#include <mutex>

#include "Box.h"
#include "Publish.h"
#include "iokit/Driver.h"
#include "sim-core/Service.h"

namespace qmh::vantrelwoodsim {
namespace {

class SimUserClient : public qmh::iokit::UserClient {
public:
    SimUserClient(std::shared_ptr<Box> box, uint64_t plugging)
        : box_(std::move(box)), plugging_(plugging) {}
    ~SimUserClient() override { box_->closed(); }

    IOReturn externalMethod(uint32_t selector, qmh::iokit::ExternalMethodArguments& a) override {
        return qmh::simcore::forwardCall(
            selector, a, [this](MethodArgs& m) { return box_->call(plugging_, m); });
    }

private:
    std::shared_ptr<Box> box_;
    uint64_t plugging_;  // the plug-in the connection was opened on
};

class SimService : public qmh::iokit::Service {
public:
    explicit SimService(std::shared_ptr<Box> box) : box_(std::move(box)) {}
    IOReturn newUserClient(uint32_t type,
                           std::shared_ptr<qmh::iokit::UserClient>& client) override {
        uint64_t plugging = 0;
        const IOReturn status = box_->open(type, &plugging);
        if (status == kIOReturnSuccess) {
            client = std::make_shared<SimUserClient>(box_, plugging);
        }
        return status;
    }

private:
    std::shared_ptr<Box> box_;
};

// The configured boxes live as long as the process: never destroyed, so no box is unplugged
// while the registry itself is being torn down at exit.
std::mutex& gConfiguredMutex = *new std::mutex;
std::vector<std::shared_ptr<SimBox>>& gConfigured = *new std::vector<std::shared_ptr<SimBox>>;

std::shared_ptr<SimBox> publish(const BoxConfig& config, bool forTests) {
    return std::make_shared<SimBox>(std::make_shared<Box>(config, forTests));
}

void publishConfigured(std::string_view argument) {
    ParseResult parsed = parseBoxOptions(argument);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vantrelwood: %s; box skipped\n", parsed.error.c_str());
        return;
    }
    std::lock_guard lk(gConfiguredMutex);
    gConfigured.push_back(publish(parsed.box, false));
}

}  // namespace

std::shared_ptr<qmh::iokit::PublishedService> publishBoxService(const std::shared_ptr<Box>& box) {
    return qmh::iokit::publishService(qmh::converter::kBoxServiceClass, {},
                                      std::make_shared<SimService>(box));
}

std::shared_ptr<SimBox> publishBox(const BoxConfig& config) {
    return publish(config, true);
}

qmh::iokit::SimulatedDriver driver() {
    return {"vantrelwood", &publishConfigured, ""};
}

std::vector<std::shared_ptr<SimBox>> configuredBoxes() {
    std::lock_guard lk(gConfiguredMutex);
    return gConfigured;
}

}  // namespace qmh::vantrelwoodsim
