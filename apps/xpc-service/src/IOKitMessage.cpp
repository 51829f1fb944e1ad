/*
 * Builds the messages that client and service exchange for driver access, and checks an incoming
 * dictionary before it is treated as one. A message is an XPC dictionary with a type number under
 * kMessageTypeKey; the factories set the type first, through a few local helpers, and then add the
 * fields of their operation. Requests and notifications start from a new dictionary, while a reply
 * is made from the request it answers, so that XPC can route it back. Except for unmapping,
 * operations whose answer is only a result code share one reply type. The caller owns the
 * reference to the message a factory returns.
 */
#include "xpc-service/IOKitMessage.h"

#include "diag/Diagnostics.h"

namespace {

// Starts a message that answers nothing, in a fresh dictionary; device notifications are built
// with it as well as requests.
IOKitMessage* request(std::uint64_t type) {
    auto* m = new IOKitMessage();
    m->setMessageType(type);
    return m;
}

// The dictionary comes from `request`, which holds the reply context XPC needs to reach the
// waiting sender. Without that context the message has no dictionary and its setters write
// nothing, so the factories below need no check.
IOKitMessage* reply(const XPCMessage* request, std::uint64_t type) {
    auto* m = new IOKitMessage(request);
    m->setMessageType(type);
    return m;
}

// The type does not say which operation finished: an open, a call and a scalar write are all
// answered like this, and the sender has to know from its own request what the code refers to.
IOKitMessage* statusReply(const XPCMessage* request, IOReturn code) {
    IOKitMessage* m = reply(request, kIOKitStatusReply);
    m->setValue(kIOReturnKey, IOReturnValue(code));
    return m;
}

IOKitMessage* methodRequest(std::uint64_t type, std::uint32_t method) {
    IOKitMessage* m = request(type);
    // The braces widen the 32-bit number to the exact type of the integer overload. Passed as it
    // is, it would convert equally well to bool and to std::uint64_t, and the call would be
    // ambiguous.
    m->setValue(kMethodKey, std::uint64_t{method});
    return m;
}

}  // namespace

IOKitMessage::IOKitMessage() : XPCMessage(nullptr) {}

IOKitMessage::IOKitMessage(xpc_object_t dictionary) : XPCMessage(dictionary) {}

// The `true` asks the base class for the reply dictionary of the request. Without it this message
// would share the request's own dictionary, and setting the type would overwrite the request.
IOKitMessage::IOKitMessage(const XPCMessage* request)
    : XPCMessage(request->getXPCDictionary(), true) {}

// Starts from 0 because getValue leaves its output alone when the key is missing; a value that is
// not a number reads as 0 too.
std::uint64_t IOKitMessage::getMessageType() {
    std::uint64_t type = 0;
    getValue(kMessageTypeKey, type);
    return type;
}

void IOKitMessage::setMessageType(std::uint64_t type) {
    setValue(kMessageTypeKey, type);
}

// The order of the tests matters: null is ruled out before the type is asked for, and the type
// before the lookup, which needs a dictionary. Only the presence of the key counts, so an unknown
// type number passes here.
bool IOKitMessage::validateXPCDictionary(xpc_object_t dictionary) {
    return dictionary != nullptr && xpc_get_type(dictionary) == XPC_TYPE_DICTIONARY &&
           xpc_dictionary_get_value(dictionary, kMessageTypeKey) != nullptr;
}

// Callers must expect null, which an XPC error object or a dictionary without a type gives.
// Otherwise the message retains the given dictionary rather than copying it, so a later change
// through either one shows in both.
IOKitMessage* IOKitMessage::CreateFromXPCDictionary(xpc_object_t dictionary) {
    if (!validateXPCDictionary(dictionary)) {
        QMH_DIAG("XPC message does not contain a message type");
        return nullptr;
    }
    return new IOKitMessage(dictionary);
}

// --- Requests ---

IOKitMessage* IOKitMessage::CreateHandshakeRequest() {
    return request(kIOKitHandshakeRequest);
}

// The service compares the name with the one driver class it accepts, and counts a driver that has
// no number as instance 0.
IOKitMessage* IOKitMessage::CreateOpenDriverServiceRequest(const char* className,
                                                           std::uint64_t instance) {
    IOKitMessage* m = request(kIOKitOpenDriverServiceRequest);
    m->setValue(kNameKey, className);
    m->setValue(kInstanceKey, instance);
    return m;
}

IOKitMessage* IOKitMessage::CreateCloseDriverConnectionRequest() {
    return request(kIOKitCloseDriverConnectionRequest);
}

// No address or size goes out: both result from the mapping the service makes, and the reply
// brings the size, a handle and the memory.
IOKitMessage* IOKitMessage::CreateMapDriverMemoryRequest(std::uint32_t memoryType,
                                                         std::uint32_t options) {
    IOKitMessage* m = request(kIOKitMapDriverMemoryRequest);
    m->setValue(kMemTypeKey, std::uint64_t{memoryType});
    m->setValue(kIOOptionBitsKey, std::uint64_t{options});
    return m;
}

// The handle is the one from the map reply, and the memory type must be the one that mapping was
// made with; the service refuses a pair that does not match its record.
IOKitMessage* IOKitMessage::CreateUnmapDriverMemoryRequest(std::uint64_t mappingHandle,
                                                           std::uint32_t memoryType) {
    IOKitMessage* m = request(kIOKitUnmapDriverMemoryRequest);
    m->setValue(kServiceMappingUIDKey, mappingHandle);
    m->setValue(kMemTypeKey, std::uint64_t{memoryType});
    return m;
}

IOKitMessage* IOKitMessage::CreateEnableDeviceNotificationRequest() {
    return request(kIOKitEnableDeviceNotificationRequest);
}

IOKitMessage* IOKitMessage::CreateDisableDeviceNotificationRequest() {
    return request(kIOKitDisableDeviceNotificationRequest);
}

IOKitMessage* IOKitMessage::CreateCallRequest(std::uint32_t method) {
    return methodRequest(kIOKitCallRequest, method);
}

// Only a size travels with the request; the bytes come back in the reply under kReadStructDataKey.
IOKitMessage* IOKitMessage::CreateReadStructRequest(std::uint32_t method, std::uint64_t capacity) {
    IOKitMessage* m = methodRequest(kIOKitReadStructRequest, method);
    m->setValue(kReadStructDataSizeKey, capacity);
    return m;
}

IOKitMessage* IOKitMessage::CreateWriteStructRequest(std::uint32_t method, const void* bytes,
                                                     std::size_t length) {
    IOKitMessage* m = methodRequest(kIOKitWriteStructRequest, method);
    m->setDataValue(kWriteStructDataKey, bytes, length);
    return m;
}

IOKitMessage* IOKitMessage::CreateReadScalarRequest(std::uint32_t method, std::uint32_t count) {
    IOKitMessage* m = methodRequest(kIOKitReadScalarRequest, method);
    m->setValue(kReadScalarElemCountKey, std::uint64_t{count});
    return m;
}

IOKitMessage* IOKitMessage::CreateWriteScalarRequest(std::uint32_t method,
                                                     const unsigned long long* values,
                                                     std::uint32_t count) {
    IOKitMessage* m = methodRequest(kIOKitWriteScalarRequest, method);
    // The dictionary is new, so no earlier array exists under this key and appending gives exactly
    // these values in their order.
    m->appendArrayElements(kWriteScalarArrayKey, values, count);
    return m;
}

// The two counts are independent. With `count` 2 and `readCount` 3 the request holds an array of
// two values and the number 3; the three results come back in the reply's own array.
IOKitMessage* IOKitMessage::CreateWriteScalarReadScalarRequest(std::uint32_t method,
                                                               const unsigned long long* values,
                                                               std::uint32_t count,
                                                               std::uint32_t readCount) {
    IOKitMessage* m = methodRequest(kIOKitWriteScalarReadScalarRequest, method);
    m->appendArrayElements(kWriteScalarArrayKey, values, count);
    m->setValue(kReadScalarElemCountKey, std::uint64_t{readCount});
    return m;
}

// `length` describes the bytes sent and `capacity` is just a number for the answer: 16 bytes in
// with a capacity of 64 puts 16 bytes and the number 64 in the request.
IOKitMessage* IOKitMessage::CreateWriteStructReadStructRequest(std::uint32_t method,
                                                               const void* bytes,
                                                               std::size_t length,
                                                               std::uint64_t capacity) {
    IOKitMessage* m = methodRequest(kIOKitWriteStructReadStructRequest, method);
    m->setDataValue(kWriteStructDataKey, bytes, length);
    m->setValue(kReadStructDataSizeKey, capacity);
    return m;
}

IOKitMessage* IOKitMessage::CreateWriteScalarWriteStructRequest(std::uint32_t method,
                                                                const unsigned long long* values,
                                                                std::uint32_t count,
                                                                const void* bytes,
                                                                std::size_t length) {
    IOKitMessage* m = methodRequest(kIOKitWriteScalarWriteStructRequest, method);
    m->appendArrayElements(kWriteScalarArrayKey, values, count);
    m->setDataValue(kWriteStructDataKey, bytes, length);
    return m;
}

// --- Replies ---

IOKitMessage* IOKitMessage::CreateHandshakeReply(const XPCMessage* request, std::uint64_t version) {
    // A handshake reply has a version where the other replies have a result code, so kIOReturnKey
    // is absent from it.
    IOKitMessage* m = reply(request, kIOKitHandshakeReply);
    m->setValue(kVersionKey, version);
    return m;
}

IOKitMessage* IOKitMessage::CreateOpenDriverServiceReply(const XPCMessage* request, IOReturn code) {
    return statusReply(request, code);
}

IOKitMessage* IOKitMessage::CreateCloseDriverConnectionReply(const XPCMessage* request,
                                                             IOReturn code) {
    return statusReply(request, code);
}

IOKitMessage* IOKitMessage::CreateMapDriverMemoryReply(const XPCMessage* request, void* address,
                                                       std::uint64_t size,
                                                       std::uint64_t mappingHandle, IOReturn code) {
    IOKitMessage* m = reply(request, kIOKitMapDriverMemoryReply);
    // The memory key is left out when there is no address, yet size and handle are still written.
    // The service relies on this: it passes a null address with the real size, then puts its own
    // shared memory object under the key.
    if (address != nullptr && size > 0) {
        m->setSharedMemory(kSharedDrvMemKey, address, size);
    }
    m->setValue(kServiceMappingUIDKey, mappingHandle);
    m->setValue(kDrvMemMapSizeKey, size);
    m->setValue(kIOReturnKey, IOReturnValue(code));
    return m;
}

// Same content as a status reply but under a type of its own, so a receiver that checks types must
// not expect kIOKitStatusReply here.
IOKitMessage* IOKitMessage::CreateUnmapDriverMemoryReply(const XPCMessage* request, IOReturn code) {
    IOKitMessage* m = reply(request, kIOKitUnmapDriverMemoryReply);
    m->setValue(kIOReturnKey, IOReturnValue(code));
    return m;
}

IOKitMessage* IOKitMessage::CreateEnableDeviceNotificationReply(const XPCMessage* request,
                                                                IOReturn code) {
    return statusReply(request, code);
}

IOKitMessage* IOKitMessage::CreateDisableDeviceNotificationReply(const XPCMessage* request,
                                                                 IOReturn code) {
    return statusReply(request, code);
}

IOKitMessage* IOKitMessage::CreateCallReply(const XPCMessage* request, IOReturn code) {
    return statusReply(request, code);
}

// The data is set whatever `code` is, so on a failure the caller decides what `bytes` and `length`
// say.
IOKitMessage* IOKitMessage::CreateReadStructReply(const XPCMessage* request, const void* bytes,
                                                  std::size_t length, IOReturn code) {
    IOKitMessage* m = reply(request, kIOKitReadStructReply);
    m->setDataValue(kReadStructDataKey, bytes, length);
    m->setValue(kIOReturnKey, IOReturnValue(code));
    return m;
}

IOKitMessage* IOKitMessage::CreateWriteStructReply(const XPCMessage* request, IOReturn code) {
    return statusReply(request, code);
}

// `count` comes from the caller and is not compared with the number the request asked for.
IOKitMessage* IOKitMessage::CreateReadScalarReply(const XPCMessage* request,
                                                  const unsigned long long* values,
                                                  std::uint32_t count, IOReturn code) {
    IOKitMessage* m = reply(request, kIOKitReadScalarReply);
    m->appendArrayElements(kReadScalarArrayKey, values, count);
    m->setValue(kIOReturnKey, IOReturnValue(code));
    return m;
}

IOKitMessage* IOKitMessage::CreateWriteScalarReply(const XPCMessage* request, IOReturn code) {
    return statusReply(request, code);
}

IOKitMessage* IOKitMessage::CreateWriteScalarReadScalarReply(const XPCMessage* request,
                                                             const unsigned long long* values,
                                                             std::uint32_t count, IOReturn code) {
    IOKitMessage* m = reply(request, kIOKitWriteScalarReadScalarReply);
    m->appendArrayElements(kReadScalarArrayKey, values, count);
    m->setValue(kIOReturnKey, IOReturnValue(code));
    return m;
}

// Uses the same data key as a plain struct read, so both replies are read the same way and only
// the type differs.
IOKitMessage* IOKitMessage::CreateWriteStructReadStructReply(const XPCMessage* request,
                                                             const void* bytes, std::size_t length,
                                                             IOReturn code) {
    IOKitMessage* m = reply(request, kIOKitWriteStructReadStructReply);
    m->setDataValue(kReadStructDataKey, bytes, length);
    m->setValue(kIOReturnKey, IOReturnValue(code));
    return m;
}

IOKitMessage* IOKitMessage::CreateWriteScalarWriteStructReply(const XPCMessage* request,
                                                              IOReturn code) {
    return statusReply(request, code);
}

// Sent unasked, so it starts from a new dictionary and has neither a reply context nor a result
// code.
IOKitMessage* IOKitMessage::CreateDeviceNotification(const void* bytes, std::size_t length) {
    IOKitMessage* m = request(kIOKitDeviceNotification);
    m->setDataValue(kNotificationDataKey, bytes, length);
    return m;
}
