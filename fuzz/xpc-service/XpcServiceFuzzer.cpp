// Requests of any shape into one client's service object on a virtual card. Input: an XPC
// body (one dictionary), or "D", a descriptor count (mod 3) and the body: descriptor 0 is a
// memory file of a 1080 '2vuy' frame, 1 one of 4 KiB. The service must not crash or leak,
// and the card must see no call of a shape, size or address the contract refuses (it records
// every such call); reserved bytes and scalar values are the client's own.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "pellorin-sim/PellorinSim.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/OmbrelstreamIOKitService.h"
#include "xpc-service/OmbrelstreamMessage.h"
#include "xpc/Codec.h"
#include "xpc/xpc.h"

namespace {

int memoryFile(std::uint64_t size) {
    const int fd = ::memfd_create("fuzz-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        std::abort();
    }
    return fd;
}

struct Fixture {
    std::shared_ptr<qmh::pellorinsim::SimCard> card;
    int frames[2] = {memoryFile(3840ull * 1080), memoryFile(4096)};

    Fixture() {
        IOKitProxyXPCService::setNotificationQueue(
            dispatch_queue_create("fuzz.notifications", DISPATCH_QUEUE_SERIAL));
        card = qmh::pellorinsim::publishCard({});
        if (!card) {
            std::abort();
        }
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// One client's service object, not connected: the requests are handed to it directly.
IOKitProxyXPCService* newService() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        std::abort();
    }
    ::close(sv[1]);
    xpc_connection_t connection = qmh::xpc::connectionCreateFromSocket(sv[0]);
    auto* service = new OmbrelstreamIOKitService(connection);
    xpc_release(connection);
    return service;
}

void process(IOKitProxyXPCService* service, IOKitMessage* request) {
    IOKitMessage* reply = request->processWithServiceHandler(service);
    if (reply != nullptr) {
        reply->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    std::string error;
    std::vector<int> fds;
    if (size >= 2 && data[0] == 'D') {
        for (int i = 0; i < data[1] % 3; ++i) {
            fds.push_back(::fcntl(f.frames[i], F_DUPFD_CLOEXEC, 0));
        }
        data += 2;
        size -= 2;
    }
    xpc_object_t dictionary = qmh::xpc::decodeBody({data, size}, fds, &error);
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (dictionary == nullptr) {
        return 0;
    }
    if (xpc_get_type(dictionary) == XPC_TYPE_DICTIONARY &&
        IOKitMessage::validateXPCDictionary(dictionary)) {
        auto* request = new OmbrelstreamMessage(dictionary);
        // A wait for events ends only by an event: a harness of one thread leaves it out.
        const bool blocks = (xpc_dictionary_get_uint64(dictionary, kMethodKey) & 0xFFFFFFFFu) ==
                            selectorValue(CardSelector::WaitForNotificationEvents);
        if (!blocks) {
            IOKitProxyXPCService* service = newService();
            // Each input starts on an open card.
            IOKitMessage* open =
                IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0);
            process(service, open);
            open->Release();
            const unsigned long long on[] = {9, 0};  // 1080: frames are read
            IOKitMessage* output = IOKitMessage::CreateWriteScalarRequest(
                selectorValue(CardSelector::VideoOutputOn), on, 2);
            process(service, output);
            output->Release();
            process(service, request);
            // The client leaves: its connection and notifications end with it.
            service->handleConnectionError(kXPCEndPointConnectionInvalid);
            service->Release();
        }
        request->Release();
    }
    xpc_release(dictionary);
    for (const auto& v : f.card->violations()) {
        if (v.what.find("reserved byte") == std::string::npos &&
            v.what.find(") is not a ") == std::string::npos) {
            std::fprintf(stderr, "violation of %u: %s\n", v.selector, v.what.c_str());
            std::abort();  // a call the contract refuses reached the card
        }
    }
    f.card->clearViolations();
    f.card->clearCalls();
    return 0;
}
