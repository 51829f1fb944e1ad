// A client of PellorinHardwareXPCService as the service benchmarks use it: the connection, a
// request answered with its IOReturn, and the read-scalars request they time.
#pragma once

#include <cstdint>

#include "hardware/CardMethods.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"
#include "xpc/xpc.h"

namespace qmh::bench {

inline xpc_connection_t connect() {
    xpc_connection_t c =
        xpc_connection_create_mach_service(kPellorinHardwareXPCServiceName, nullptr, 0);
    xpc_connection_set_event_handler(c, [](xpc_object_t) {});
    xpc_connection_resume(c);
    return c;
}

// Sends the request and releases it; the reply's IOReturn, or all ones when no reply came.
inline std::uint64_t status(xpc_connection_t c, IOKitMessage* request) {
    xpc_object_t reply =
        xpc_connection_send_message_with_reply_sync(c, request->getXPCDictionary());
    request->Release();
    const std::uint64_t code = xpc_get_type(reply) == XPC_TYPE_DICTIONARY
                                   ? xpc_dictionary_get_uint64(reply, kIOReturnKey)
                                   : ~0ull;
    xpc_release(reply);
    return code;
}

// Method 104 for one scalar: the round trip both benchmarks time.
inline IOKitMessage* readScalarsRequest() {
    return IOKitMessage::CreateReadScalarRequest(
        selectorValue(CardSelector::GetVideoOutputDownconversionMode), 1);
}

}  // namespace qmh::bench
