// What the tests against a card need: a snapshot of every resource the library could leave
// behind, and a bare card driver whose status page and description a test chooses (for
// faults the virtual card does not produce).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "hardware/CardDriver.h"
#include "hardware/HardwareDescription.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"
#include "pellorin-sim/PellorinSim.h"
#include "runloop/CFRunLoop.h"
#include "runloop/Port.h"
#include "runloop/RunLoop.h"
#include "testsupport/OpenFds.h"

// Handles, mappings, connections, ports, CF objects, run-loop sources and descriptors.
struct Leftovers {
    size_t objects, mappings, connections, ports;
    long cfObjects;
    size_t loopSources;
    int descriptors;

    static Leftovers now() {
        return {qmh::iokit::liveObjectCount(),
                qmh::iokit::liveMappingCount(),
                qmh::iokit::openConnectionCount(),
                qmh::runloop::livePortCount(),
                qmh::cf::liveObjectCount(),
                CFRunLoopGetQMHLoop(CFRunLoopGetCurrent()).sourceCount(),
                int(qmh::testsupport::openFdCount())};
    }
    friend bool operator==(const Leftovers&, const Leftovers&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Leftovers& l) {
        return os << "{objects " << l.objects << ", mappings " << l.mappings << ", connections "
                  << l.connections << ", ports " << l.ports << ", cf " << l.cfObjects
                  << ", loop sources " << l.loopSources << ", fds " << l.descriptors << "}";
    }
};

// A card driver reduced to what opening reads: the status page and the description.
struct BareCardSetup {
    std::vector<uint8_t> statusPage;   // bytes of memory type 2
    std::vector<uint8_t> description;  // reply of method 3
};

class BareCardClient : public qmh::iokit::UserClient {
public:
    explicit BareCardClient(const BareCardSetup& setup) : setup_(setup) {
        fd_ = memfd_create("bare-card-status", MFD_CLOEXEC);
        if (fd_ >= 0 && !setup_.statusPage.empty()) {
            if (ftruncate(fd_, off_t(setup_.statusPage.size())) != 0 ||
                pwrite(fd_, setup_.statusPage.data(), setup_.statusPage.size(), 0) !=
                    ssize_t(setup_.statusPage.size())) {
                close(fd_);
                fd_ = -1;
            }
        }
    }
    ~BareCardClient() override {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    IOReturn externalMethod(uint32_t selector, qmh::iokit::ExternalMethodArguments& a) override {
        if (selector != 3) {
            return kIOReturnUnsupported;
        }
        const size_t n = std::min(a.structureOutputSize, setup_.description.size());
        std::memcpy(a.structureOutput, setup_.description.data(), n);
        a.structureOutputSize = n;
        return kIOReturnSuccess;
    }
    IOReturn clientMemoryForType(uint32_t type, IOOptionBits&,
                                 qmh::iokit::ClientMemory& memory) override {
        if (type != kStatusPageMemoryType || fd_ < 0) {
            return kIOReturnBadArgument;
        }
        memory.fd = fd_;
        memory.size = setup_.statusPage.size();
        return kIOReturnSuccess;
    }

private:
    BareCardSetup setup_;
    int fd_ = -1;
};

class BareCardService : public qmh::iokit::Service {
public:
    explicit BareCardService(BareCardSetup setup) : setup_(std::move(setup)) {}
    IOReturn newUserClient(uint32_t, std::shared_ptr<qmh::iokit::UserClient>& client) override {
        client = std::make_shared<BareCardClient>(setup_);
        return kIOReturnSuccess;
    }

private:
    BareCardSetup setup_;
};

// A status page of `size` bytes whose first word is `signature`.
inline std::vector<uint8_t> statusPageBytes(uint32_t signature, size_t size) {
    std::vector<uint8_t> page(size);
    std::memcpy(page.data(), &signature, std::min<size_t>(4, size));
    return page;
}
using qmh::pellorinsim::firstCardService;
