// The messages of the service protocol: a message type under "QMH Message type" and the keys
// of each request and reply. Replies are built on their request's reply dictionary.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstddef>
#include <cstdint>

#include "iokit/IOReturn.h"
#include "xpc-service/XPCMessage.h"

// Gives each request, reply and notification of the client-service link a typed wrapper over an
// XPC dictionary. A sender calls one of the static builders, and the receiver turns the dictionary
// back into an object with CreateFromXPCDictionary. On the service side processWithServiceHandler
// takes the service that is to act on the message and hands back the reply. The numbers and key
// strings are the contract between both processes, so a change to one must reach client and
// service together.
class IOKitProxyXPCService;

// Message types.
enum IOKitMessageType : std::uint64_t {
    // Numbering starts at 1, so the 0 that getMessageType gives for a value that is not a number
    // matches no message. Open, close, the plain writes, call and the notification switches have
    // no reply number of their own here, and their reply builders take nothing but a code.
    kIOKitStatusReply = 1,
    kIOKitHandshakeRequest = 2,
    kIOKitHandshakeReply = 3,
    kIOKitOpenDriverServiceRequest = 4,
    kIOKitCloseDriverConnectionRequest = 5,
    kIOKitMapDriverMemoryRequest = 6,
    kIOKitMapDriverMemoryReply = 7,
    kIOKitUnmapDriverMemoryRequest = 8,
    kIOKitUnmapDriverMemoryReply = 9,
    kIOKitReadStructRequest = 10,
    kIOKitReadStructReply = 11,
    kIOKitReadScalarRequest = 12,
    kIOKitReadScalarReply = 13,
    kIOKitWriteScalarRequest = 14,
    kIOKitWriteStructRequest = 15,
    kIOKitCallRequest = 16,
    kIOKitWriteScalarReadScalarRequest = 17,
    kIOKitWriteScalarReadScalarReply = 18,
    kIOKitWriteStructReadStructRequest = 19,
    kIOKitWriteStructReadStructReply = 20,
    kIOKitWriteScalarWriteStructRequest = 21,
    kIOKitEnableDeviceNotificationRequest = 22,
    kIOKitDisableDeviceNotificationRequest = 23,
    // The jump from 23 to 29 is deliberate ground to keep clear: 24 to 28 are taken by
    // OmbrelstreamMessageType, which shares the same type key. A new type needs a number outside
    // both enums.
    kIOKitDeviceNotification = 29,
};

// Keys.
inline constexpr const char* kMessageTypeKey = "QMH Message type";
inline constexpr const char* kVersionKey = "Version";
inline constexpr const char* kNameKey = "Name";
inline constexpr const char* kInstanceKey = "Instance";
inline constexpr const char* kMemTypeKey = "MemType";
inline constexpr const char* kIOOptionBitsKey = "IOOptionBits";
inline constexpr const char* kSharedDrvMemKey = "SharedDrvMem";
inline constexpr const char* kServiceMappingUIDKey = "ServiceMappingUID";
inline constexpr const char* kDrvMemMapSizeKey = "DrvMemMapSize";
inline constexpr const char* kMethodKey = "Method";
inline constexpr const char* kReadStructDataSizeKey = "ReadStructDataSize";
inline constexpr const char* kWriteStructDataKey = "WriteStructData";
inline constexpr const char* kReadStructDataKey = "ReadStructData";
inline constexpr const char* kReadScalarElemCountKey = "ReadScalarElemCount";
inline constexpr const char* kReadScalarArrayKey = "ReadScalarArray";
inline constexpr const char* kWriteScalarArrayKey = "WriteScalarArray";
inline constexpr const char* kNotificationDataKey = "NotificationData";
inline constexpr const char* kIOReturnKey = "IOReturn";

// How a 32-bit IOKit code travels: sign-extended to 64 bits.
constexpr std::uint64_t IOReturnValue(IOReturn code) {
    // The widening goes through a signed type, so the sign bit fills the upper half: the 32-bit
    // pattern 0xE00002BC becomes 0xFFFFFFFFE00002BC, while 0 stays 0. The low 32 bits still hold
    // the code, so compare either those or two values widened alike.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(code));
}

class IOKitMessage : public XPCMessage {
public:
    // A new empty message.
    IOKitMessage();
    // A received dictionary.
    explicit IOKitMessage(xpc_object_t dictionary);
    // The reply to `request` (on its reply dictionary).
    explicit IOKitMessage(const XPCMessage* request);

    // The type, 0 when the value is not a number.
    virtual std::uint64_t getMessageType();
    // The reply the service gives, or null (no reply).
    virtual IOKitMessage* processWithServiceHandler(IOKitProxyXPCService* service);
    // Takes a plain 64-bit number and not the enum, so a derived message can set types that
    // IOKitMessageType does not list, such as 24 to 28.
    virtual void setMessageType(std::uint64_t type);

    // Static and given the bare dictionary, so a received one can be checked before an object is
    // made for it.
    static bool validateXPCDictionary(xpc_object_t dictionary);
    // Null (logged) for a dictionary without a type.
    static IOKitMessage* CreateFromXPCDictionary(xpc_object_t dictionary);

    // Whether the reply builders have somewhere to write: false for a request that came
    // without a reply context.
    bool canReply() const { return dictionary_ != nullptr; }

    // Requests.
    static IOKitMessage* CreateHandshakeRequest();
    // The class name alone may match several driver objects; the instance number tells them apart.
    static IOKitMessage* CreateOpenDriverServiceRequest(const char* className,
                                                        std::uint64_t instance);
    // Needs no argument because a client has a single driver connection in the service.
    static IOKitMessage* CreateCloseDriverConnectionRequest();
    static IOKitMessage* CreateMapDriverMemoryRequest(std::uint32_t memoryType,
                                                      std::uint32_t options);
    // The handle is the number given in the map reply, not an address. The service keeps its
    // mappings in a table keyed by handle, counting from 1, with the memory type stored beside
    // each address.
    static IOKitMessage* CreateUnmapDriverMemoryRequest(std::uint64_t mappingHandle,
                                                        std::uint32_t memoryType);
    // Once switched on, notifications arrive as separate messages of type 29 and not as replies,
    // so the client must be ready to receive them at any time.
    static IOKitMessage* CreateEnableDeviceNotificationRequest();
    static IOKitMessage* CreateDisableDeviceNotificationRequest();
    static IOKitMessage* CreateCallRequest(std::uint32_t method);
    // The capacity is in bytes and is the most the client can take back. The service's limit for
    // it is kMaxStructCapacity, 4096.
    static IOKitMessage* CreateReadStructRequest(std::uint32_t method, std::uint64_t capacity);
    static IOKitMessage* CreateWriteStructRequest(std::uint32_t method, const void* bytes,
                                                  std::size_t length);
    // The count is in elements, not bytes: 3 asks for three 64-bit values, 24 bytes. The service's
    // limit is kMaxScalarElements, 16.
    static IOKitMessage* CreateReadScalarRequest(std::uint32_t method, std::uint32_t count);
    static IOKitMessage* CreateWriteScalarRequest(std::uint32_t method,
                                                  const unsigned long long* values,
                                                  std::uint32_t count);
    // The first count belongs to the values going in, the second to those expected back. Both have
    // the same type, so swapping them compiles without a word.
    static IOKitMessage* CreateWriteScalarReadScalarRequest(std::uint32_t method,
                                                            const unsigned long long* values,
                                                            std::uint32_t count,
                                                            std::uint32_t readCount);
    // The length measures the bytes sent and the capacity the room for the answer; the two may
    // differ, and mixing them up is not caught by the compiler.
    static IOKitMessage* CreateWriteStructReadStructRequest(std::uint32_t method, const void* bytes,
                                                            std::size_t length,
                                                            std::uint64_t capacity);
    // Takes scalars and a structure in one message but no capacity, since only a code comes back.
    static IOKitMessage* CreateWriteScalarWriteStructRequest(std::uint32_t method,
                                                             const unsigned long long* values,
                                                             std::uint32_t count, const void* bytes,
                                                             std::size_t length);

    // Replies.
    static IOKitMessage* CreateHandshakeReply(const XPCMessage* request, std::uint64_t version);
    static IOKitMessage* CreateOpenDriverServiceReply(const XPCMessage* request, IOReturn code);
    static IOKitMessage* CreateCloseDriverConnectionReply(const XPCMessage* request, IOReturn code);
    // The address holds only in the service's own process, so the client cannot use it to name the
    // mapping later. It must keep the handle and pass that to CreateUnmapDriverMemoryRequest.
    static IOKitMessage* CreateMapDriverMemoryReply(const XPCMessage* request, void* address,
                                                    std::uint64_t size, std::uint64_t mappingHandle,
                                                    IOReturn code);
    // Takes just a code, as the open and close replies do, yet the enum reserves a number of its
    // own for it, 9.
    static IOKitMessage* CreateUnmapDriverMemoryReply(const XPCMessage* request, IOReturn code);
    static IOKitMessage* CreateEnableDeviceNotificationReply(const XPCMessage* request,
                                                             IOReturn code);
    static IOKitMessage* CreateDisableDeviceNotificationReply(const XPCMessage* request,
                                                              IOReturn code);
    static IOKitMessage* CreateCallReply(const XPCMessage* request, IOReturn code);
    // Here the length is that of the data being returned, as against the capacity the request
    // named.
    static IOKitMessage* CreateReadStructReply(const XPCMessage* request, const void* bytes,
                                               std::size_t length, IOReturn code);
    static IOKitMessage* CreateWriteStructReply(const XPCMessage* request, IOReturn code);
    static IOKitMessage* CreateReadScalarReply(const XPCMessage* request,
                                               const unsigned long long* values,
                                               std::uint32_t count, IOReturn code);
    static IOKitMessage* CreateWriteScalarReply(const XPCMessage* request, IOReturn code);
    // The count is that of the values read back, not of those the request wrote.
    static IOKitMessage* CreateWriteScalarReadScalarReply(const XPCMessage* request,
                                                          const unsigned long long* values,
                                                          std::uint32_t count, IOReturn code);
    static IOKitMessage* CreateWriteStructReadStructReply(const XPCMessage* request,
                                                          const void* bytes, std::size_t length,
                                                          IOReturn code);
    static IOKitMessage* CreateWriteScalarWriteStructReply(const XPCMessage* request,
                                                           IOReturn code);

    // Service to client, unasked.
    static IOKitMessage* CreateDeviceNotification(const void* bytes, std::size_t length);
};
// NOLINTEND(readability-identifier-naming)
