// Requests of any shape into one client's service object on a virtual card. Input: an XPC
// body (one dictionary). The service must not crash or leak, and the card must see no call
// of a shape or size the contract refuses (it records every such call).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "pellorin-sim/PellorinSim.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"
#include "xpc/Codec.h"
#include "xpc/xpc.h"

namespace {

struct Fixture {
    std::shared_ptr<qmh::pellorinsim::SimCard> card;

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
    auto* service = new IOKitProxyXPCService(connection);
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
    xpc_object_t dictionary = qmh::xpc::decodeBody({data, size}, {}, &error);
    if (dictionary == nullptr) {
        return 0;
    }
    if (xpc_get_type(dictionary) == XPC_TYPE_DICTIONARY &&
        IOKitMessage::validateXPCDictionary(dictionary)) {
        auto* request = new IOKitMessage(dictionary);
        // A wait for events ends only by an event: a harness of one thread leaves it out.
        const bool blocks = (xpc_dictionary_get_uint64(dictionary, kMethodKey) & 0xFFFFFFFFu) ==
                            SelectorValue(CardSelector::WaitForNotificationEvents);
        if (!blocks) {
            IOKitProxyXPCService* service = newService();
            // Each input starts on an open card.
            IOKitMessage* open =
                IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0);
            process(service, open);
            open->Release();
            process(service, request);
            // The client leaves: its connection and notifications end with it.
            service->handleConnectionError(kXPCEndPointConnectionInvalid);
            service->Release();
        }
        request->Release();
    }
    xpc_release(dictionary);
    if (!f.card->violations().empty()) {
        std::abort();  // a call the contract refuses reached the card
    }
    f.card->clearCalls();
    return 0;
}
