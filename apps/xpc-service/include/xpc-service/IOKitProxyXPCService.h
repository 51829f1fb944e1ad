// One client of the service: performs card-driver calls on its behalf over one user-client
// connection, maps driver memory for it and forwards the driver's device notifications.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "dispatch/dispatch.h"
#include "iokit/IOKitLib.h"
#include "xpc-service/XPCEndPoint.h"

class IOKitMessage;

// The service's name (its socket) and its request queue's label.
inline constexpr const char* kPellorinHardwareXPCServiceName =
    "com.quillmarsh-design.ombrelstream.PellorinHardwareXPCService";
inline constexpr const char* kXPCServiceDispatchLabel =
    "com.quillmarsh-design.ombrelstream.XPCServiceDispatch";

inline constexpr std::size_t kMaxStructCapacity = 4096;   // most a read structure may ask for
inline constexpr std::uint32_t kMaxScalarElements = 16;   // most scalars either way
inline constexpr std::size_t kMaxMappingsPerClient = 64;  // driver memory mappings per client
inline constexpr std::size_t kNotificationBufferSize = 156;
inline constexpr std::int32_t kMaxRequestsPerClient = 16;  // queued or running
// Calls that park until an event (notification waits) one client may have running; each holds
// a thread of the pool, never one that watches sockets. More are answered kIOReturnBusy.
inline constexpr std::int32_t kMaxWaitsPerClient = 16;
inline constexpr std::int32_t kMaxClients = 32;

class IOKitProxyXPCService : public XPCEndPoint {
public:
    explicit IOKitProxyXPCService(xpc_connection_t connection);
    ~IOKitProxyXPCService() override;

    void handleIncomingMessage(XPCMessage* message) override;
    void handleConnectionError(XPCEndPointError error) override;
    // What the end of the connection does, at once: its parked calls end with the driver
    // connection, held requests go, and the connection is let go so its last event comes.
    void handleHangUp() override;

    virtual IOKitMessage* handleHandshakeRequest(IOKitMessage* request);
    virtual IOKitMessage* handleConnectToDriverRequest(IOKitMessage* request, const char* className,
                                                       std::uint64_t instance);
    virtual IOKitMessage* handleDisconnectFromDriverRequest(IOKitMessage* request);
    virtual IOKitMessage* handleMapDriverMemoryRequest(IOKitMessage* request,
                                                       std::uint32_t memoryType,
                                                       std::uint32_t options);
    virtual IOKitMessage* handleUnmapDriverMemoryRequest(IOKitMessage* request,
                                                         std::uint64_t mappingHandle,
                                                         std::uint32_t memoryType);
    virtual IOKitMessage* handleEnableDeviceNotificationRequest(IOKitMessage* request);
    virtual IOKitMessage* handleDisableDeviceNotificationRequest(IOKitMessage* request);
    virtual IOKitMessage* handleCall(IOKitMessage* request, int method);
    virtual IOKitMessage* handleReadStruct(IOKitMessage* request, int method,
                                           std::uint64_t capacity);
    virtual IOKitMessage* handleWriteStruct(IOKitMessage* request, int method, const void* bytes,
                                            std::size_t length);
    virtual IOKitMessage* handleReadScalar(IOKitMessage* request, int method, std::uint32_t count);
    virtual IOKitMessage* handleWriteScalar(IOKitMessage* request, int method,
                                            const unsigned long long* values, std::uint32_t count);
    virtual IOKitMessage* handleWriteScalarReadScalar(IOKitMessage* request, int method,
                                                      const unsigned long long* values,
                                                      std::uint32_t count, std::uint32_t readCount);
    virtual IOKitMessage* handleWriteStructReadStruct(IOKitMessage* request, int method,
                                                      const void* bytes, std::size_t length,
                                                      std::uint64_t capacity);
    virtual IOKitMessage* handleWriteScalarWriteStruct(IOKitMessage* request, int method,
                                                       const unsigned long long* values,
                                                       std::uint32_t count, const void* bytes,
                                                       std::size_t length);
    virtual void deviceNotificationCallback(const void* bytes, std::int64_t length);
    // A record the driver returned on `connection` for a call of `method`, before the addresses
    // it hands back are cleared for the client: what the service must do with them itself
    // (nothing here).
    virtual void handleReturnedRecord(io_connect_t connection, int method, void* record,
                                      std::size_t length);

    // NOLINTNEXTLINE(readability-identifier-naming)
    static void HandleNewRemotePeer(xpc_connection_t connection);
    io_service_t getDriverObjectForDriverInstance(const char* className, std::uint64_t instance);
    static void deviceNotificationCallbackFunc(void* context);

    // The service is ending: every client gets termination-imminent, which closes its driver
    // connection.
    static void terminateAllClients();
    // Service objects alive in this process, and requests of this client queued or running.
    static std::int32_t liveClientCount();
    std::int32_t requestsInFlight() const { return requestsInFlight_.load(); }
    std::size_t heldBackRequests();
    // Whether the request this thread performs holds one of its client's places for a call
    // that waits for an event (none: such a call is answered kIOReturnBusy).
    static bool mayWaitForEvent();
    // Where device notifications are received: the main queue unless a test runs its own.
    static void setNotificationQueue(dispatch_queue_t queue);

protected:
    // For a subclass that serves more message types: takes over `request` (made from the
    // received `message`) and queues its reply task, unless it could not be answered.
    void acceptRequest(XPCMessage* message, IOKitMessage* request);
    // Whether one more client is served; logs and cancels the connection when not.
    static bool admitPeer(xpc_connection_t connection);
    void queueRequest(IOKitMessage* request);
    io_connect_t driverConnection() const { return driverConnection_.load(); }
    // In a device notification's handler: no notification source stopped since the handler
    // took the message (a stale message names a frame of an earlier connection).
    bool notificationCurrent() const { return notificationEpoch_.load() == notificationSeen_; }

    dispatch_queue_t requestQueue_ = nullptr;
    std::atomic<io_connect_t> driverConnection_{0};
    std::mutex mappingTableMutex_;  // non-recursive; only the memory-mapping table
    mach_port_t notificationPort_ = MACH_PORT_NULL;
    dispatch_source_t notificationSource_ = nullptr;

private:
    struct DriverMapping {
        std::uint32_t memoryType;
        mach_vm_address_t address;
    };
    void closeDriverConnectionLocked();
    void stopNotificationsLocked();
    void startRequest(IOKitMessage* request);
    void startWait(IOKitMessage* request);
    // Performs the request and sends its reply; `mayWait`: it holds a place to wait.
    void run(IOKitMessage* request, bool mayWait);
    void requestDone();

    // Serialises open, close, map, unmap and the notification switches of this client.
    std::mutex clientMutex_;
    bool clientGone_ = false;
    std::map<std::uint64_t, DriverMapping> mappings_;
    std::uint64_t nextMappingHandle_ = 1;
    std::atomic<mach_port_t> listeningPort_{MACH_PORT_NULL};
    // Counts the notification sources stopped; the handlers, one at a time on their queue,
    // note it before they take a message.
    std::atomic<std::uint64_t> notificationEpoch_{0};
    std::uint64_t notificationSeen_ = 0;
    // Requests queued or running, and those held back beyond the limit.
    std::mutex loadMutex_;
    std::atomic<std::int32_t> requestsInFlight_{0};
    std::deque<IOKitMessage*> backlog_;
    bool suspendedForLoad_ = false;
    bool ended_ = false;              // requests arriving now are dropped
    std::int32_t waitsInFlight_ = 0;  // calls holding a place to wait
};
