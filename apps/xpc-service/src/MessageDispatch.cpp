// Which handler of the service answers each request type, with the keys it reads. A missing
// number reads as 0, a missing string as none, missing or empty data as none.
#include "RequestFields.h"
#include "diag/Diagnostics.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"
#include "xpc-service/SmartArray.h"

namespace {

using qmh::xpcservice::Bytes;
using qmh::xpcservice::data;
using qmh::xpcservice::method;
using qmh::xpcservice::number;
using qmh::xpcservice::number32;

}  // namespace

// Request types that carry no scalars are answered inside the switch. The three that send scalars
// break out to the shared code below it. The handler's reply is returned unchanged; null means the
// type has no case here or the scalars could not be read.
IOKitMessage* IOKitMessage::processWithServiceHandler(IOKitProxyXPCService* service) {
    const std::uint64_t type = getMessageType();
    switch (type) {
        case kIOKitHandshakeRequest:
            return service->handleHandshakeRequest(this);
        case kIOKitOpenDriverServiceRequest: {
            const char* name = nullptr;
            getValue(kNameKey, name);
            return service->handleConnectToDriverRequest(this, name, number(this, kInstanceKey));
        }
        case kIOKitCloseDriverConnectionRequest:
            return service->handleDisconnectFromDriverRequest(this);
        case kIOKitMapDriverMemoryRequest:
            return service->handleMapDriverMemoryRequest(this, number32(this, kMemTypeKey),
                                                         number32(this, kIOOptionBitsKey));
        case kIOKitUnmapDriverMemoryRequest:
            return service->handleUnmapDriverMemoryRequest(
                this, number(this, kServiceMappingUIDKey), number32(this, kMemTypeKey));
        case kIOKitReadStructRequest:
            return service->handleReadStruct(this, method(this),
                                             number(this, kReadStructDataSizeKey));
        case kIOKitReadScalarRequest:
            return service->handleReadScalar(this, method(this),
                                             number32(this, kReadScalarElemCountKey));
        case kIOKitWriteStructRequest: {
            // One read gives both pointer and length, so the two always describe the same bytes.
            const Bytes in = data(this, kWriteStructDataKey);
            return service->handleWriteStruct(this, method(this), in.data, in.length);
        }
        case kIOKitCallRequest:
            return service->handleCall(this, method(this));
        case kIOKitWriteStructReadStructRequest: {
            const Bytes in = data(this, kWriteStructDataKey);
            return service->handleWriteStructReadStruct(this, method(this), in.data, in.length,
                                                        number(this, kReadStructDataSizeKey));
        }
        case kIOKitEnableDeviceNotificationRequest:
            return service->handleEnableDeviceNotificationRequest(this);
        case kIOKitDisableDeviceNotificationRequest:
            return service->handleDisableDeviceNotificationRequest(this);
        // These three leave the switch because they all read the same scalar array first. The type
        // is tested again once the array is in place.
        case kIOKitWriteScalarRequest:
        case kIOKitWriteScalarReadScalarRequest:
        case kIOKitWriteScalarWriteStructRequest:
            break;
        default:
            return nullptr;
    }
    // The scalars in: at least one. More than a call carries are not copied; the handler
    // refuses them.
    const std::size_t count = getArrayElementCount(kWriteScalarArrayKey);
    if (count == 0) {
        QMH_DIAG("Error allocating element array");
        return nullptr;
    }
    // The client's count is compared with the limit before it sizes anything. With a count of
    // kMaxScalarElements + 1, one element is allocated, nothing is copied, and the handler gets a
    // null pointer.
    const bool fits = count <= kMaxScalarElements;
    SmartArray<unsigned long long> values(fits ? count : 1);
    if (values.data() == nullptr) {
        QMH_DIAG("Error allocating element array");
        return nullptr;
    }
    // Stays null when there are too many scalars; this is how a handler can tell that none were
    // copied.
    const unsigned long long* in = nullptr;
    if (fits) {
        // The count that sized the array also bounds the copy, so it cannot run past the end.
        getArrayElements(kWriteScalarArrayKey, values.data(), count);
        in = values.data();
    }
    const auto n = static_cast<std::uint32_t>(count);
    // The scalars live in a local array that goes out of scope on return, so a handler has to be
    // done with them before it returns.
    if (type == kIOKitWriteScalarRequest) {
        return service->handleWriteScalar(this, method(this), in, n);
    }
    if (type == kIOKitWriteScalarReadScalarRequest) {
        return service->handleWriteScalarReadScalar(this, method(this), in, n,
                                                    number32(this, kReadScalarElemCountKey));
    }
    // Only kIOKitWriteScalarWriteStructRequest gets this far. A new type added to the group that
    // breaks out of the switch needs its own test above this line, or it would be handled as this
    // one.
    const Bytes payload = data(this, kWriteStructDataKey);
    return service->handleWriteScalarWriteStruct(this, method(this), in, n, payload.data,
                                                 payload.length);
}
