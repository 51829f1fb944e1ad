// The frame, ancillary-data and audio messages of the service protocol (types 24 to 28):
// their records carry buffer addresses, which the service fills in with its own.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstddef>
#include <cstdint>

#include "xpc-service/IOKitMessage.h"

// Extends the base protocol with requests that carry bulk data beside the driver's record: a frame
// as an IOSurface or a memory region, two ancillary fields, or audio samples. The record's own
// pointers mean nothing in another process, which is why the buffers travel separately. A received
// message goes through the base processWithServiceHandler to the overload for the derived service,
// which has a matching handler for each request.
class OmbrelstreamIOKitService;

// These continue the base enum's numbers under the same type key, so they must stay distinct from
// it. No reply numbers are defined here.
enum OmbrelstreamMessageType : std::uint64_t {
    kOmbrelstreamScheduleVideoFrameRequest = 24,
    kOmbrelstreamAudioOutputWriteSamplesRequest = 25,
    kOmbrelstreamDrawFrameNowRequest = 26,
    kOmbrelstreamProvideFrameForVideoInputRequest = 27,
    kOmbrelstreamAudioInputReadSamplesRequest = 28,
};

// A frame has two possible carriers, each with its own key, matching the surface and region
// overloads of the schedule and draw builders.
inline constexpr const char* kIOSurfaceFrameKey = "IOSurfaceFrame";
inline constexpr const char* kSharedFrameKey = "SharedFrame";
inline constexpr const char* kVANCField1Key = "VANCField1";
inline constexpr const char* kVANCField2Key = "VANCField2";
inline constexpr const char* kSampleBufferKey = "SampleBuffer";

class OmbrelstreamMessage : public IOKitMessage {
public:
    using IOKitMessage::IOKitMessage;

    // Reaches the overload below when the service is an OmbrelstreamIOKitService.
    IOKitMessage* processWithServiceHandler(IOKitProxyXPCService* service) override;
    // Overloads are picked by the pointer's static type: a caller holding the base service pointer
    // enters through the override above, while one holding the derived type lands here directly.
    virtual IOKitMessage* processWithServiceHandler(OmbrelstreamIOKitService* service);

    // Null (logged) for a dictionary without a type.
    static OmbrelstreamMessage* CreateFromXPCDictionary(xpc_object_t dictionary);

    // Requests.
    static OmbrelstreamMessage* CreateScheduleVideoFrameRequest(
        std::uint32_t method, const void* record, std::size_t length, std::uint64_t capacity,
        IOSurfaceRef surface, const void* vanc1, std::size_t vanc1Length, const void* vanc2,
        std::size_t vanc2Length);
    // Told apart from the surface form by its argument count, ten against nine, because a region
    // needs its size given.
    static OmbrelstreamMessage* CreateScheduleVideoFrameRequest(
        std::uint32_t method, const void* record, std::size_t length, std::uint64_t capacity,
        void* region, std::uint64_t regionSize, const void* vanc1, std::size_t vanc1Length,
        const void* vanc2, std::size_t vanc2Length);
    // The byte count covers the samples, while the capacity is the room for the record the driver
    // returns; neither is a number of sample frames.
    static OmbrelstreamMessage* CreateAudioOutputWriteSamplesRequest(
        std::uint32_t method, const void* record, std::size_t length, std::uint64_t capacity,
        const void* samples, std::size_t byteCount);
    // Unlike scheduling, this has no capacity: the reply brings a code and no record.
    static OmbrelstreamMessage* CreateDrawFrameNowRequest(
        std::uint32_t method, const void* record, std::size_t length, IOSurfaceRef surface,
        const void* vanc1, std::size_t vanc1Length, const void* vanc2, std::size_t vanc2Length);
    static OmbrelstreamMessage* CreateDrawFrameNowRequest(
        std::uint32_t method, const void* record, std::size_t length, void* region,
        std::uint64_t regionSize, const void* vanc1, std::size_t vanc1Length, const void* vanc2,
        std::size_t vanc2Length);
    // Takes no ancillary data, and the service relies on that: a table entry without either
    // ancillary element counts as an input frame. The region is memory to be filled, so it has to
    // stay valid beyond this call.
    static OmbrelstreamMessage* CreateProvideFrameForVideoInputRequest(std::uint32_t method,
                                                                       const void* record,
                                                                       std::size_t length,
                                                                       void* region,
                                                                       std::uint64_t regionSize);
    // No sample buffer is passed, because the samples come back in the reply. The capacity is for
    // the returned record; the service caps the samples separately at kMaxAudioInputBytes, 1 << 20
    // or 1048576 bytes.
    static OmbrelstreamMessage* CreateAudioInputReadSamplesRequest(std::uint32_t method,
                                                                   const void* record,
                                                                   std::size_t length,
                                                                   std::uint64_t capacity);

    // Replies.
    static OmbrelstreamMessage* CreateScheduleVideoFrameReply(const XPCMessage* request,
                                                              const void* bytes, std::size_t length,
                                                              IOReturn code);
    static OmbrelstreamMessage* CreateAudioOutputWriteSamplesReply(const XPCMessage* request,
                                                                   const void* bytes,
                                                                   std::size_t length,
                                                                   IOReturn code);
    static OmbrelstreamMessage* CreateDrawFrameNowReply(const XPCMessage* request, IOReturn code);
    static OmbrelstreamMessage* CreateProvideFrameForVideoInputReply(const XPCMessage* request,
                                                                     IOReturn code);
    // Returns two independent blocks, the driver's record and the samples, each with its own
    // length in bytes.
    static OmbrelstreamMessage* CreateAudioInputReadSamplesReply(
        const XPCMessage* request, const void* bytes, std::size_t length, const void* samples,
        std::size_t byteCount, IOReturn code);
};
// NOLINTEND(readability-identifier-naming)
