// Builders of the transfer messages and their dispatch: the buffers of each request become
// elements made for it (a mapping of the client's shared memory, a surface, or bytes inside
// the request), which the handler then owns.
#include "xpc-service/OmbrelstreamMessage.h"

#include <sys/mman.h>

#include "RequestFields.h"
#include "diag/Diagnostics.h"
#include "xpc-service/OmbrelstreamIOKitService.h"
#include "xpc-service/SharedMemoryElement.h"

namespace {

using qmh::xpcservice::Bytes;
using qmh::xpcservice::data;
using qmh::xpcservice::number;

// Common start of every transfer request: type, method and the record for the driver. The record
// goes under the key that the dispatch below reads back for all transfer types. The caller gets a
// new message and adds the keys that its own type needs.
OmbrelstreamMessage* request(std::uint64_t type, std::uint32_t method, const void* record,
                             std::size_t length) {
    auto* m = new OmbrelstreamMessage();
    m->setMessageType(type);
    // The method is widened to 64 bits, the width in which message numbers are kept, and its value
    // does not change.
    m->setValue(kMethodKey, std::uint64_t{method});
    m->setDataValue(kWriteStructDataKey, record, length);
    return m;
}

// Common start of every transfer reply. It is built from the request it answers and always carries
// the driver's return code, so a failure reaches the client as a reply with a code.
OmbrelstreamMessage* reply(const XPCMessage* request, std::uint64_t type, IOReturn code) {
    auto* m = new OmbrelstreamMessage(request);
    m->setMessageType(type);
    m->setValue(kIOReturnKey, IOReturnValue(code));
    return m;
}

// Both fields are set even when the caller has none. On the service side, missing or empty data
// becomes an element without an address, so a frame without ancillary data needs no separate
// request type.
void setVanc(OmbrelstreamMessage* m, const void* vanc1, std::size_t vanc1Length, const void* vanc2,
             std::size_t vanc2Length) {
    m->setDataValue(kVANCField1Key, vanc1, vanc1Length);
    m->setDataValue(kVANCField2Key, vanc2, vanc2Length);
}

// The client's shared frame mapped here: read-only for a frame the card reads, read-write for
// one it fills (refused when the client's memory cannot be written). Address 0 when none.
SharedMemoryElement* sharedFrame(XPCMessage* m, bool cardWrites) {
    // Both start out empty, so a request without a shared frame ends in the test below.
    void* address = nullptr;
    std::uint64_t size = 0;
    m->getSharedMemory(kSharedFrameKey, address, size);
    if (address == nullptr || size == 0) {
        // An element without an address is returned instead of a null pointer, so the handler
        // always has an object to own and check.
        return new SharedMemoryElement(nullptr, 0);
    }
    // Write access is given only when the card fills the frame. A frame to be played is mapped
    // read-only, so a stray write by this process faults and leaves the client's picture
    // unchanged.
    const int prot = cardWrites ? PROT_READ | PROT_WRITE : PROT_READ;
    if (::mprotect(address, static_cast<std::size_t>(size), prot) != 0) {
        QMH_DIAG("Shared frame of %llu bytes cannot be mapped %s",
                 static_cast<unsigned long long>(size), cardWrites ? "writable" : "read-only");
        // This local element exists only to give the mapping back when the block ends. The element
        // returned to the caller has no address and could not do it.
        SharedMemoryElement unmap(address, static_cast<std::size_t>(size));
        return new SharedMemoryElement(nullptr, 0);
    }
    // From here the new element owns the mapping, for the full size the client shared.
    return new SharedMemoryElement(address, static_cast<std::size_t>(size));
}

// An output frame: the surface when the request names one, else the shared frame.
SharedMemoryElement* outputFrame(XPCMessage* m) {
    // The presence of the key decides, not its value: a request that names a surface never falls
    // back to the shared frame, even if the surface cannot be found. The request builders below
    // set just one of the two keys.
    if (m->hasKey(kIOSurfaceFrameKey)) {
        IOSurfaceRef surface = nullptr;
        m->getValue(kIOSurfaceFrameKey, surface);
        return new SharedMemoryElement(surface);
    }
    return sharedFrame(m, false);
}

// Wraps ancillary data without copying it. The element points into the request, so the request is
// passed along to keep those bytes alive for as long as the card may read them. These lengths are
// what the mapping table counts against its limit on held request bytes. When there is no data, no
// request is passed and nothing is held.
SharedMemoryElement* vanc(XPCMessage* m, const char* key) {
    const Bytes b = data(m, key);
    return new SharedMemoryElement(const_cast<void*>(b.data), b.length,
                                   b.data != nullptr ? m : nullptr);
}

}  // namespace

// The type is checked before a message is built, so later code can rely on it being there. A
// dictionary without one gives null; otherwise the caller owns the new message.
OmbrelstreamMessage* OmbrelstreamMessage::CreateFromXPCDictionary(xpc_object_t dictionary) {
    if (!validateXPCDictionary(dictionary)) {
        QMH_DIAG("XPC message does not contain a message type");
        return nullptr;
    }
    return new OmbrelstreamMessage(dictionary);
}

// Entry point when the caller knows only the base types. The cast finds out whether the service
// can do frame and audio transfers. Any other service gets the base dispatch, which has no case
// for the transfer types.
IOKitMessage* OmbrelstreamMessage::processWithServiceHandler(IOKitProxyXPCService* service) {
    if (auto* ombrelstream = dynamic_cast<OmbrelstreamIOKitService*>(service)) {
        return processWithServiceHandler(ombrelstream);
    }
    return IOKitMessage::processWithServiceHandler(service);
}

IOKitMessage* OmbrelstreamMessage::processWithServiceHandler(OmbrelstreamIOKitService* service) {
    const std::uint64_t type = getMessageType();
    // Read ahead of the switch because every transfer type needs the record and the method. For
    // other types the values go unused, and the base dispatch reads what it needs itself.
    const Bytes record = data(this, kWriteStructDataKey);
    const int method = qmh::xpcservice::method(this);
    switch (type) {
        case kOmbrelstreamScheduleVideoFrameRequest:
            // A new element is made for the frame and for each ancillary field, and the handler
            // owns all three whatever the outcome, so it must release them on its failure paths
            // too. The order in which the arguments are evaluated does not matter, since each
            // reads its own keys.
            return service->handleScheduleVideoFrameRequest(
                this, number(this, kReadStructDataSizeKey), record.data, record.length, method,
                outputFrame(this), vanc(this, kVANCField1Key), vanc(this, kVANCField2Key));
        case kOmbrelstreamAudioOutputWriteSamplesRequest: {
            // Samples are passed as a plain pointer into the request, with no element to keep it
            // alive, so they can be used only while the request exists.
            const Bytes samples = data(this, kSampleBufferKey);
            return service->handleAudioOutputWriteSamplesRequest(
                this, number(this, kReadStructDataSizeKey), record.data, record.length, method,
                samples.data, samples.length);
        }
        case kOmbrelstreamDrawFrameNowRequest:
            // No reply capacity is read, because drawing a frame at once returns a status and no
            // data.
            return service->handleDrawFrameNow(this, record.data, record.length, method,
                                               outputFrame(this), vanc(this, kVANCField1Key),
                                               vanc(this, kVANCField2Key));
        case kOmbrelstreamProvideFrameForVideoInputRequest:
            // The card writes into this frame, so it is mapped read-write. Only shared memory is
            // accepted: a surface key in this request is not looked at.
            return service->handleProvideFrameForVideoInput(this, record.data, record.length,
                                                            method, sharedFrame(this, true));
        case kOmbrelstreamAudioInputReadSamplesRequest:
            return service->handleAudioInputReadSamplesRequest(
                this, number(this, kReadStructDataSizeKey), record.data, record.length, method);
        default:
            // The base class is named on purpose. Without it, the call would pick this same
            // overload again and never end.
            return IOKitMessage::processWithServiceHandler(service);
    }
}

// --- Requests ---

OmbrelstreamMessage* OmbrelstreamMessage::CreateScheduleVideoFrameRequest(
    std::uint32_t method, const void* record, std::size_t length, std::uint64_t capacity,
    IOSurfaceRef surface, const void* vanc1, std::size_t vanc1Length, const void* vanc2,
    std::size_t vanc2Length) {
    OmbrelstreamMessage* m =
        request(kOmbrelstreamScheduleVideoFrameRequest, method, record, length);
    // The capacity tells the service how many bytes of driver output the client can take back.
    m->setValue(kReadStructDataSizeKey, capacity);
    m->setValue(kIOSurfaceFrameKey, surface);
    setVanc(m, vanc1, vanc1Length, vanc2, vanc2Length);
    return m;
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateScheduleVideoFrameRequest(
    std::uint32_t method, const void* record, std::size_t length, std::uint64_t capacity,
    void* region, std::uint64_t regionSize, const void* vanc1, std::size_t vanc1Length,
    const void* vanc2, std::size_t vanc2Length) {
    OmbrelstreamMessage* m =
        request(kOmbrelstreamScheduleVideoFrameRequest, method, record, length);
    m->setValue(kReadStructDataSizeKey, capacity);
    // Only the shared frame key is set, so the service takes the mapping path and does not look
    // for a surface.
    m->setSharedMemory(kSharedFrameKey, region, regionSize);
    setVanc(m, vanc1, vanc1Length, vanc2, vanc2Length);
    return m;
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateAudioOutputWriteSamplesRequest(
    std::uint32_t method, const void* record, std::size_t length, std::uint64_t capacity,
    const void* samples, std::size_t byteCount) {
    OmbrelstreamMessage* m =
        request(kOmbrelstreamAudioOutputWriteSamplesRequest, method, record, length);
    m->setValue(kReadStructDataSizeKey, capacity);
    // The samples travel inside the message, apart from the record, so the service maps no shared
    // memory for them.
    m->setDataValue(kSampleBufferKey, samples, byteCount);
    return m;
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateDrawFrameNowRequest(
    std::uint32_t method, const void* record, std::size_t length, IOSurfaceRef surface,
    const void* vanc1, std::size_t vanc1Length, const void* vanc2, std::size_t vanc2Length) {
    OmbrelstreamMessage* m = request(kOmbrelstreamDrawFrameNowRequest, method, record, length);
    m->setValue(kIOSurfaceFrameKey, surface);
    setVanc(m, vanc1, vanc1Length, vanc2, vanc2Length);
    return m;
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateDrawFrameNowRequest(
    std::uint32_t method, const void* record, std::size_t length, void* region,
    std::uint64_t regionSize, const void* vanc1, std::size_t vanc1Length, const void* vanc2,
    std::size_t vanc2Length) {
    OmbrelstreamMessage* m = request(kOmbrelstreamDrawFrameNowRequest, method, record, length);
    m->setSharedMemory(kSharedFrameKey, region, regionSize);
    setVanc(m, vanc1, vanc1Length, vanc2, vanc2Length);
    return m;
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateProvideFrameForVideoInputRequest(
    std::uint32_t method, const void* record, std::size_t length, void* region,
    std::uint64_t regionSize) {
    OmbrelstreamMessage* m =
        request(kOmbrelstreamProvideFrameForVideoInputRequest, method, record, length);
    // The key is the same as for output frames. Whether the service maps the region writable
    // follows from the request type, not from anything set here.
    m->setSharedMemory(kSharedFrameKey, region, regionSize);
    return m;
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateAudioInputReadSamplesRequest(
    std::uint32_t method, const void* record, std::size_t length, std::uint64_t capacity) {
    // Carries no sample buffer; the samples come back in the reply.
    OmbrelstreamMessage* m =
        request(kOmbrelstreamAudioInputReadSamplesRequest, method, record, length);
    m->setValue(kReadStructDataSizeKey, capacity);
    return m;
}

// --- Replies ---

OmbrelstreamMessage* OmbrelstreamMessage::CreateScheduleVideoFrameReply(const XPCMessage* request,
                                                                        const void* bytes,
                                                                        std::size_t length,
                                                                        IOReturn code) {
    // The general struct reply type is used, so a client can read the result as it would that of
    // an ordinary struct call.
    OmbrelstreamMessage* m = reply(request, kIOKitWriteStructReadStructReply, code);
    m->setDataValue(kReadStructDataKey, bytes, length);
    return m;
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateAudioOutputWriteSamplesReply(
    const XPCMessage* request, const void* bytes, std::size_t length, IOReturn code) {
    return CreateScheduleVideoFrameReply(request, bytes, length, code);
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateDrawFrameNowReply(const XPCMessage* request,
                                                                  IOReturn code) {
    return reply(request, kIOKitStatusReply, code);
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateProvideFrameForVideoInputReply(
    const XPCMessage* request, IOReturn code) {
    return reply(request, kIOKitStatusReply, code);
}

OmbrelstreamMessage* OmbrelstreamMessage::CreateAudioInputReadSamplesReply(
    const XPCMessage* request, const void* bytes, std::size_t length, const void* samples,
    std::size_t byteCount, IOReturn code) {
    // Takes the struct reply and adds the samples under their own key. The message type stays the
    // same, so the extra key is all that sets this reply apart.
    OmbrelstreamMessage* m = CreateScheduleVideoFrameReply(request, bytes, length, code);
    m->setDataValue(kSampleBufferKey, samples, byteCount);
    return m;
}
