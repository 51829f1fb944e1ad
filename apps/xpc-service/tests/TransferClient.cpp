// A client process the hostile-client tests kill: it opens the card, leaves transfers and a
// blocking wait in flight ("wait": the wait alone), says "ready" and waits for its end. With
// "--socket-3" it talks over descriptor 3 instead of the named service.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "TransferSupport.h"
#include "hardware/CardDriver.h"
#include "xpc-service/IOKitProxyXPCService.h"

using namespace qmh::xpcservice::test;

int main(int argc, char** argv) {
    bool waitOnly = false, socket3 = false;
    for (int i = 1; i < argc; ++i) {
        waitOnly = waitOnly || std::strcmp(argv[i], "wait") == 0;
        socket3 = socket3 || std::strcmp(argv[i], "--socket-3") == 0;
    }
    xpc_connection_t c =
        socket3 ? qmh::xpc::connectionCreateFromSocket(3)
                : xpc_connection_create_mach_service(kPellorinHardwareXPCServiceName, nullptr, 0);
    xpc_connection_set_event_handler(c, [](xpc_object_t) {});
    xpc_connection_resume(c);
    const auto ask = [&](IOKitMessage* m) {
        xpc_object_t reply = xpc_connection_send_message_with_reply_sync(c, m->getXPCDictionary());
        m->Release();
        xpc_release(reply);
    };
    const auto post = [&](IOKitMessage* m) {
        xpc_connection_send_message_with_reply(c, m->getXPCDictionary(), nullptr,
                                               [](xpc_object_t) {});
        m->Release();
    };
    ask(IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0));
    static ClientFrame out(kFrame2vuy), in(kFrame2vuy);
    const unsigned long long mask[] = {0x100};  // an event that never comes
    post(IOKitMessage::CreateWriteScalarReadScalarRequest(
        sel(CardSelector::WaitForNotificationEvents), mask, 1, 1));
    for (std::uint8_t id = 0; id < (waitOnly ? 0 : 8); ++id) {
        post(scheduleRequest(outputRecord(id, true, id), &out));
        post(provideRequest(id + 10, &in));
        post(audioReadRequest(1u << 20));
    }
    ask(IOKitMessage::CreateHandshakeRequest());
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
