// The service object of each client: the driver proxy plus the requests that move frames,
// ancillary data and audio between the client's memory and the card. Buffers of frames the
// driver keeps after the call stay in the client memory-mapping table, keyed by frame id,
// until the driver reports the frame done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>

#include "xpc-service/IOKitProxyXPCService.h"
#include "xpc-service/SharedMemoryElement.h"

class OmbrelstreamMessage;

// Most request bytes one client's table entries may hold (the ancillary data they keep alive).
inline constexpr std::size_t kMaxHeldRequestBytes = 64u << 20;
// Most sample bytes one audio-input request may ask for.
inline constexpr std::uint32_t kMaxAudioInputBytes = 1u << 20;

class OmbrelstreamIOKitService : public IOKitProxyXPCService {
public:
    explicit OmbrelstreamIOKitService(xpc_connection_t connection);
    ~OmbrelstreamIOKitService() override;

    void handleIncomingMessage(XPCMessage* message) override;
    void handleConnectionError(XPCEndPointError error) override;
    IOKitMessage* handleConnectToDriverRequest(IOKitMessage* request, const char* className,
                                               std::uint64_t instance) override;
    IOKitMessage* handleDisconnectFromDriverRequest(IOKitMessage* request) override;
    IOKitMessage* handleCall(IOKitMessage* request, int method) override;
    IOKitMessage* handleReadStruct(IOKitMessage* request, int method,
                                   std::uint64_t capacity) override;
    void deviceNotificationCallback(const void* bytes, std::int64_t length) override;
    void handleReturnedRecord(io_connect_t connection, int method, void* record,
                              std::size_t length) override;

    // Each takes over the elements it is given.
    IOKitMessage* handleScheduleVideoFrameRequest(OmbrelstreamMessage* request,
                                                  std::uint64_t capacity, const void* record,
                                                  std::size_t length, int method,
                                                  SharedMemoryElement* frame,
                                                  SharedMemoryElement* vanc1,
                                                  SharedMemoryElement* vanc2);
    IOKitMessage* handleAudioOutputWriteSamplesRequest(OmbrelstreamMessage* request,
                                                       std::uint64_t capacity, const void* record,
                                                       std::size_t length, int method,
                                                       const void* samples,
                                                       std::size_t sampleBytes);
    IOKitMessage* handleDrawFrameNow(OmbrelstreamMessage* request, const void* record,
                                     std::size_t length, int method, SharedMemoryElement* frame,
                                     SharedMemoryElement* vanc1, SharedMemoryElement* vanc2);
    IOKitMessage* handleProvideFrameForVideoInput(OmbrelstreamMessage* request, const void* record,
                                                  std::size_t length, int method,
                                                  SharedMemoryElement* frame);
    IOKitMessage* handleAudioInputReadSamplesRequest(OmbrelstreamMessage* request,
                                                     std::uint64_t capacity, const void* record,
                                                     std::size_t length, int method);

    // The table takes the elements on success only.
    bool addClientMemoryMapping(SharedMemoryElement* frame, SharedMemoryElement* vanc1,
                                SharedMemoryElement* vanc2, std::int8_t id);
    void removeClientMemoryMapping(std::int8_t id);
    void removeAllClientMemoryMappings();

    static void HandleNewRemotePeer(xpc_connection_t connection);

    // Ids in the table, and the request bytes its entries hold (tests and leak checks).
    std::set<std::int8_t> mappedFrameIds();
    std::size_t heldRequestBytes();

protected:
    // Held (shared) by a transfer from the moment its buffer enters the table until the card
    // has it or the entry is gone again; held alone by whatever ends the card's use of the
    // buffers (input off, opening or closing the driver connection, the client's end) through
    // dropping them, so that no buffer goes while the card may still use it.
    std::shared_mutex frameGate_;

    // As addClientMemoryMapping, giving the new entry's serial: each entry gets its own, so a
    // request knows its entry even when the id was released and taken again meanwhile (an
    // element's address may be reused by then).
    bool addOwnMapping(SharedMemoryElement* frame, SharedMemoryElement* vanc1,
                       SharedMemoryElement* vanc2, std::int8_t id, std::uint64_t* serial);
    // Removes the id only while its entry is still the one of `serial` (a failed request's).
    void removeOwnMapping(std::int8_t id, std::uint64_t serial);

private:
    // What the table holds for one frame id while the driver may use its buffers.
    struct Entry {
        std::unique_ptr<SharedMemoryElement> frame;
        std::unique_ptr<SharedMemoryElement> vanc1;
        std::unique_ptr<SharedMemoryElement> vanc2;
        std::uint64_t serial = 0;  // given by addOwnMapping

        // Input frames come without ancillary elements; output frames always have both.
        bool input() const { return vanc1 == nullptr && vanc2 == nullptr; }
        // The request bytes its ancillary elements keep alive.
        std::size_t heldBytes() const;
    };
    // Entries leave the table under the mutex into one of these, which destroys them (unmaps
    // the buffers) once the mutex is released.
    using Table = std::map<std::int8_t, Entry>;

    // Takes the entry out of the table; the caller's node unmaps its buffers when it goes.
    Table::node_type removeMapping(std::int8_t id, const std::uint64_t* serial);
    void removeInputMappings();
    std::size_t heldBytesLocked() const;

    Table table_;
    std::uint64_t lastSerial_ = 0;
};
