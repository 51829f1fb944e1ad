/*
 * Serves one client of the driver proxy: it takes the client's requests, runs them against the
 * card driver and sends back the replies and the driver's notifications. A request passes from
 * handleIncomingMessage through acceptRequest to queueRequest, which starts it, holds it back or
 * drops it; run then processes it, and requestDone hands its place to the next one held back.
 * loadMutex_ guards this load accounting, while clientMutex_ guards the driver connection, the
 * mappings and the notification port, and methods ending in Locked need the latter held. Work in
 * progress and a running notification source each hold a reference, so the service outlives them.
 * When the client goes, handleConnectionError drops what waits and closes the driver.
 */
#include "xpc-service/IOKitProxyXPCService.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "diag/Diagnostics.h"
#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "xpc-service/IOKitMessage.h"

namespace {

std::atomic<std::int32_t> gLiveClients{0};
// The mutex and the set are allocated and never freed, so static destruction at exit cannot take
// them away from a client that is still being destroyed.
std::mutex& gClientsMutex = *new std::mutex;
std::set<IOKitProxyXPCService*>& gClients = *new std::set<IOKitProxyXPCService*>;
std::atomic<dispatch_queue_t> gNotificationQueue{nullptr};

}  // namespace

IOKitProxyXPCService::IOKitProxyXPCService(xpc_connection_t connection) : XPCEndPoint(connection) {
    requestQueue_ = dispatch_queue_create(kXPCServiceDispatchLabel, DISPATCH_QUEUE_CONCURRENT);
    // Tells the system that the process is busy while this client exists; the destructor ends the
    // transaction, and the two calls must stay paired.
    xpc_transaction_begin();
    gLiveClients.fetch_add(1);
    std::lock_guard lock(gClientsMutex);
    // Registered last, when the members are set up, since terminateAllClients may pick the client
    // up as soon as the lock is free.
    gClients.insert(this);
}

// Leaves the registry first, so terminateAllClients can no longer find it, and lowers the live
// count last, so a client counts against the limit until its driver connection is closed. A
// notification source holds a reference, so none can still be running here.
IOKitProxyXPCService::~IOKitProxyXPCService() {
    {
        std::lock_guard lock(gClientsMutex);
        gClients.erase(this);
    }
    {
        std::lock_guard lock(clientMutex_);
        closeDriverConnectionLocked();
    }
    for (IOKitMessage* request : backlog_) {
        request->Release();
    }
    xpc_transaction_end();
    dispatch_release(requestQueue_);
    gLiveClients.fetch_sub(1);
}

std::int32_t IOKitProxyXPCService::liveClientCount() {
    return gLiveClients.load();
}

// Read once each time notifications are enabled: a change reaches later sources and not running
// ones. With no queue set, the main queue is used.
void IOKitProxyXPCService::setNotificationQueue(dispatch_queue_t queue) {
    gNotificationQueue.store(queue);
}

void IOKitProxyXPCService::terminateAllClients() {
    // A reference on each live client, taken under the registry lock (a client already going
    // waits in its destructor for the lock and is skipped); the events go out after it, since
    // a last release takes the lock too.
    std::vector<IOKitProxyXPCService*> live;
    {
        std::lock_guard lock(gClientsMutex);
        for (IOKitProxyXPCService* client : gClients) {
            if (client->tryRetain()) {
                live.push_back(client);
            }
        }
    }
    for (IOKitProxyXPCService* client : live) {
        client->handleXPCEvent(XPC_ERROR_TERMINATION_IMMINENT);
        client->Release();
    }
}

// Counts the clients that exist now, including those whose destructor has not finished. With
// kMaxClients alive the next peer is cancelled before any service object is made for it.
bool IOKitProxyXPCService::admitPeer(xpc_connection_t connection) {
    if (gLiveClients.load() >= kMaxClients) {
        QMH_DIAG("Too many clients (%d): closing the connection of pid %d", kMaxClients,
                 static_cast<int>(xpc_connection_get_pid(connection)));
        xpc_connection_cancel(connection);
        return false;
    }
    return true;
}

void IOKitProxyXPCService::HandleNewRemotePeer(xpc_connection_t connection) {
    if (!admitPeer(connection)) {
        return;
    }
    auto* service = new IOKitProxyXPCService(connection);
    service->resumeConnection();
    // The creating reference is dropped only after resumeConnection, so the service cannot be
    // destroyed while its connection is still being started.
    service->Release();
}

// --- Requests ---

void IOKitProxyXPCService::handleIncomingMessage(XPCMessage* message) {
    acceptRequest(message, IOKitMessage::CreateFromXPCDictionary(message->getXPCDictionary()));
}

// Takes over the reference to `request`: it is released here when the request is dropped, and
// otherwise goes on to queueRequest. `message` stays with the caller. Null is allowed and means
// the dictionary had no message type.
void IOKitProxyXPCService::acceptRequest(XPCMessage* message, IOKitMessage* request) {
    if (request == nullptr) {
        QMH_DIAG_AS("handleIncomingMessage", "Invalid xpc message");
        return;
    }
    // A reply could go nowhere: such a request is not performed.
    xpc_object_t probe = xpc_dictionary_create_reply(message->getXPCDictionary());
    if (probe == nullptr) {
        QMH_DIAG("Request of type %llu without reply context dropped",
                 static_cast<unsigned long long>(request->getMessageType()));
        request->Release();
        return;
    }
    // The probe only shows that a reply is possible; the reply message later makes a dictionary of
    // its own from the request.
    xpc_release(probe);
    queueRequest(request);
}

namespace {

// Set by run around the processing of a request and read through mayWaitForEvent on the same
// thread, so a handler learns whether its own request holds a wait place. On other threads it
// stays false.
thread_local bool tMayWaitForEvent = false;

// Whether the request names a driver method that parks until an event.
bool waitsForEvent(IOKitMessage* request) {
    // getValue leaves this untouched when the request names no method. The all-ones value then
    // becomes selector 0xFFFFFFFF, so a missing method is not mistaken for method 0.
    std::uint64_t method = ~0ull;
    request->getValue(kMethodKey, method);
    const auto selector = static_cast<std::uint32_t>(method);
    // isCardMethod comes first, so cardMethod is asked only about selectors it accepts.
    return isCardMethod(selector) && cardMethod(selector).waitsForEvent;
}

}  // namespace

std::size_t IOKitProxyXPCService::heldBackRequests() {
    std::lock_guard lock(loadMutex_);
    return backlog_.size();
}

bool IOKitProxyXPCService::mayWaitForEvent() {
    return tMayWaitForEvent;
}

// Owns `request` from here on and decides its fate under loadMutex_, so that the limits, the
// backlog and ended_ are seen together. Waits have places of their own and do not use up those of
// ordinary requests; otherwise a few parked calls could stop all other work of the client.
void IOKitProxyXPCService::queueRequest(IOKitMessage* request) {
    const bool waits = waitsForEvent(request);
    {
        std::lock_guard lock(loadMutex_);
        if (ended_) {
            request->Release();  // the client went: nobody reads a reply
            return;
        }
        // A wait beyond the client's places goes as any request and is answered busy.
        if (waits && waitsInFlight_ < kMaxWaitsPerClient) {
            ++waitsInFlight_;
            startWait(request);
            return;
        }
        if (requestsInFlight_.load() >= kMaxRequestsPerClient) {
            // Held back, not queued; when the client keeps sending, its connection waits (its
            // hang-up still comes at once, through handleHangUp).
            backlog_.push_back(request);
            // If the limit were 4, four requests would run, the next four would be held, and the
            // fourth of those would suspend the connection. The flag keeps it to one suspend,
            // because XPC counts suspensions and each needs its own resume.
            if (backlog_.size() >= static_cast<std::size_t>(kMaxRequestsPerClient) &&
                !suspendedForLoad_) {
                suspendedForLoad_ = true;
                xpc_connection_suspend(connection_);
            }
            return;
        }
        requestsInFlight_.fetch_add(1);
    }
    // Started after the lock is released; the work ends in requestDone, which takes loadMutex_
    // itself.
    startRequest(request);
}

// Processes one request, sends its reply if there is one, and gives up the reference to the
// request. `mayWait` must be true exactly for requests counted in waitsInFlight_, since it also
// decides whether that count goes down.
void IOKitProxyXPCService::run(IOKitMessage* request, bool mayWait) {
    tMayWaitForEvent = mayWait;
    IOKitMessage* reply = request->processWithServiceHandler(this);
    tMayWaitForEvent = false;
    if (mayWait) {
        // The place is free before the reply goes: a client that waits again at once finds it.
        std::lock_guard lock(loadMutex_);
        --waitsInFlight_;
    }
    if (reply != nullptr) {
        // Not sent when the client has gone: its hang-up ends the connection, nothing to undo.
        static_cast<void>(sendMessage(reply));
        reply->Release();
    }
    request->Release();
}

void IOKitProxyXPCService::startRequest(IOKitMessage* request) {
    // Keeps the service alive until the block has run, even if the client hangs up meanwhile. The
    // block releases it last, because requestDone still uses the members.
    Retain();
    // Run by the thread that read the request once it is done with the connection's
    // events, when that can be: no other thread woken for it.
    qmh::dispatch::runAfterCurrent(requestQueue_, [this, request] {
        run(request, false);
        requestDone();
        Release();
    });
}

// On a thread of the pool: a parked wait never holds a thread that watches sockets.
void IOKitProxyXPCService::startWait(IOKitMessage* request) {
    // The caller holds loadMutex_ here, so the work must not run before this returns: run locks
    // the same mutex when the wait is over. There is no requestDone, as a wait takes no ordinary
    // place.
    Retain();
    dispatch_async(requestQueue_, [this, request] {
        run(request, true);
        Release();
    });
}

// Passes the place of a finished request straight to the oldest one held back, so
// requestsInFlight_ changes only when nothing waits. With a limit of 4, four running and four
// held, one finish leaves four running and three held, and as 3 is below 4 the connection resumes.
void IOKitProxyXPCService::requestDone() {
    IOKitMessage* next = nullptr;
    {
        std::lock_guard lock(loadMutex_);
        if (!backlog_.empty()) {
            next = backlog_.front();
            backlog_.pop_front();
        } else {
            requestsInFlight_.fetch_sub(1);
        }
        if (suspendedForLoad_ &&
            backlog_.size() < static_cast<std::size_t>(kMaxRequestsPerClient)) {
            suspendedForLoad_ = false;
            xpc_connection_resume(connection_);
        }
    }
    if (next != nullptr) {
        // Outside the lock, and while the finished block still holds its reference to the service.
        startRequest(next);
    }
}

// Comes at once even while the connection is suspended, and the connection's own last event may
// follow. handleConnectionError can therefore run twice; the second time it finds an empty
// backlog, no suspension and no open driver.
void IOKitProxyXPCService::handleHangUp() {
    handleConnectionError(kXPCEndPointConnectionInvalid);
}

// Treats every error code as the end of the client. ended_ makes queueRequest drop later requests,
// and the backlog is taken out under the lock but released after it.
void IOKitProxyXPCService::handleConnectionError(XPCEndPointError) {
    std::deque<IOKitMessage*> held;
    {
        std::lock_guard lock(loadMutex_);
        ended_ = true;
        held.swap(backlog_);
        if (suspendedForLoad_) {
            suspendedForLoad_ = false;
            // Balances the suspend from queueRequest, so that the last event waiting on the
            // connection can be delivered.
            xpc_connection_resume(connection_);
        }
    }
    for (IOKitMessage* request : held) {
        request->Release();
    }
    std::lock_guard lock(clientMutex_);
    // Set under the mutex that an open request takes, so an open still on its way finds it and
    // cannot leave a driver connection behind for a client that has gone.
    clientGone_ = true;
    closeDriverConnectionLocked();
    stopNotificationsLocked();
}

IOKitMessage* IOKitProxyXPCService::handleHandshakeRequest(IOKitMessage* request) {
    // The version is a constant of the service and does not depend on what the client sent.
    return IOKitMessage::CreateHandshakeReply(request, 1);
}

// --- Driver connection ---

io_service_t IOKitProxyXPCService::getDriverObjectForDriverInstance(const char* className,
                                                                    std::uint64_t instance) {
    mach_port_t master = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &master) != KERN_SUCCESS) {
        QMH_DIAG("Unable to obtain master port");
        return 0;
    }
    CFMutableDictionaryRef matching = IOServiceMatching(className);
    if (matching == nullptr) {
        QMH_DIAG("Unable to create matching dictionary");
        mach_port_deallocate(mach_task_self(), master);
        return 0;
    }
    io_iterator_t iterator = 0;
    // This call consumes the matching dictionary whether it succeeds or not, so neither path
    // releases it.
    if (IOServiceGetMatchingServices(master, matching, &iterator) != KERN_SUCCESS) {
        QMH_DIAG("Unable to create iterator");
        mach_port_deallocate(mach_task_self(), master);
        return 0;
    }
    io_service_t found = 0;
    while (io_service_t service = IOIteratorNext(iterator)) {
        // A service without a number is instance 0, as the driver access library counts.
        std::int64_t number = 0;
        CFMutableDictionaryRef properties = nullptr;
        if (IORegistryEntryCreateCFProperties(service, &properties, kCFAllocatorDefault, 0) ==
                KERN_SUCCESS &&
            properties != nullptr) {
            // The value belongs to the property table and is read before the table is released.
            // The type test comes first, so a property that is not a number leaves `number` at 0.
            CFTypeRef value = CFDictionaryGetValue(properties, CFSTR("PellorinInstanceNumber"));
            if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
                CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number);
            }
            CFRelease(properties);
        }
        // The loop runs to the end after a match, since each service the iterator returns must be
        // released or kept. Asked for instance 0 among services numbered 1, 0 and none, it keeps
        // the second; the third also counts as 0 but is released because one is found.
        if (found == 0 && static_cast<std::uint64_t>(number) == instance) {
            found = service;
        } else {
            IOObjectRelease(service);
        }
    }
    IOObjectRelease(iterator);
    mach_port_deallocate(mach_task_self(), master);
    return found;
}

// Needs clientMutex_. Notifications stop before the connection they come from is closed. The
// exchange takes the connection out in one step, so a repeated call finds 0 and closes nothing.
void IOKitProxyXPCService::closeDriverConnectionLocked() {
    stopNotificationsLocked();
    mappings_.clear();  // closing unmaps them
    const io_connect_t connection = driverConnection_.exchange(0);
    if (connection != 0) {
        IOServiceClose(connection);
    }
}

IOKitMessage* IOKitProxyXPCService::handleConnectToDriverRequest(IOKitMessage* request,
                                                                 const char* className,
                                                                 std::uint64_t instance) {
    std::lock_guard lock(clientMutex_);
    if (clientGone_) {
        return IOKitMessage::CreateOpenDriverServiceReply(request, kIOReturnNotAttached);
    }
    // Happens before the name is checked, so a refused or failed open also costs the client the
    // connection, mappings and notifications it had.
    closeDriverConnectionLocked();  // one connection a client: a second open replaces the first
    // Only the card driver: the service opens nothing else on a client's behalf.
    io_service_t service = 0;
    // Null is tested first, because a string_view cannot be made from a null pointer. The whole
    // name must match.
    if (className != nullptr && std::string_view(className) == kPellorinDriverClassName) {
        service = getDriverObjectForDriverInstance(className, instance);
    }
    io_connect_t connection = 0;
    // Also reached with service 0, when the name was refused or no instance matched; the code it
    // returns goes to the client as it is.
    const IOReturn result =
        IOServiceOpen(service, mach_task_self(), kPellorinUserClientType, &connection);
    if (service != 0) {
        IOObjectRelease(service);
    }
    if (result == kIOReturnSuccess) {
        driverConnection_.store(connection);
    }
    return IOKitMessage::CreateOpenDriverServiceReply(request, result);
}

// Reports success with no connection open too, so a client may close twice.
IOKitMessage* IOKitProxyXPCService::handleDisconnectFromDriverRequest(IOKitMessage* request) {
    std::lock_guard lock(clientMutex_);
    closeDriverConnectionLocked();
    return IOKitMessage::CreateCloseDriverConnectionReply(request, kIOReturnSuccess);
}

// --- Driver memory ---

IOKitMessage* IOKitProxyXPCService::handleMapDriverMemoryRequest(IOKitMessage* request,
                                                                 std::uint32_t memoryType,
                                                                 std::uint32_t options) {
    std::lock_guard lock(clientMutex_);
    if (mappings_.size() >= kMaxMappingsPerClient) {
        QMH_DIAG("Error mapping memory into service");
        return IOKitMessage::CreateMapDriverMemoryReply(request, nullptr, 0, 0, kIOReturnNoMemory);
    }
    const io_connect_t connection = driverConnection_.load();
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    IOReturn result =
        IOConnectMapMemory64(connection, memoryType, mach_task_self(), &address, &size, options);
    if (result != kIOReturnSuccess) {
        QMH_DIAG("Error mapping memory into service");
        return IOKitMessage::CreateMapDriverMemoryReply(request, nullptr, 0, 0, result);
    }
    // The client gets the memory with the mapping's own access, never more.
    std::uint64_t offset = 0;
    const int fd = qmh::iokit::copyMappingDescriptor(connection, address, &offset);
    xpc_object_t shared =
        fd >= 0 ? qmh::xpc::shmemCreateFromDescriptor(fd, offset, static_cast<std::size_t>(size))
                : nullptr;
    if (shared == nullptr) {
        QMH_DIAG("Error mapping memory into service");
        // Undoes the mapping that could not be shared, so a failed request leaves nothing behind
        // and uses up no handle.
        IOConnectUnmapMemory64(connection, memoryType, mach_task_self(), address);
        return IOKitMessage::CreateMapDriverMemoryReply(request, nullptr, 0, 0, kIOReturnNoMemory);
    }
    // The number only goes up and closing the driver does not reset it, so an old handle does not
    // match a later mapping.
    const std::uint64_t handle = nextMappingHandle_++;
    mappings_[handle] = {memoryType, address};
    IOKitMessage* reply =
        IOKitMessage::CreateMapDriverMemoryReply(request, nullptr, size, handle, kIOReturnSuccess);
    xpc_dictionary_set_value(reply->getXPCDictionary(), kSharedDrvMemKey, shared);
    // The dictionary holds its own reference by now, so this one can go.
    xpc_release(shared);
    return reply;
}

// The address comes from the service's own record and not from the client. An unknown handle or a
// different memory type gives kIOReturnBadArgument and changes nothing. After a match the record
// goes whatever the driver returns, so a second unmap of that handle is refused.
IOKitMessage* IOKitProxyXPCService::handleUnmapDriverMemoryRequest(IOKitMessage* request,
                                                                   std::uint64_t mappingHandle,
                                                                   std::uint32_t memoryType) {
    std::lock_guard lock(clientMutex_);
    IOReturn result = kIOReturnBadArgument;
    auto it = mappings_.find(mappingHandle);
    if (it != mappings_.end() && it->second.memoryType == memoryType) {
        result = IOConnectUnmapMemory64(driverConnection_.load(), memoryType, mach_task_self(),
                                        it->second.address);
        mappings_.erase(it);
    }
    if (result != kIOReturnSuccess) {
        QMH_DIAG("IOConnectUnmapMemory returned 0x%08x", static_cast<unsigned>(result));
    }
    return IOKitMessage::CreateUnmapDriverMemoryReply(request, result);
}

// --- Device notifications ---

void IOKitProxyXPCService::stopNotificationsLocked() {
    if (notificationSource_ != nullptr) {
        // The cancel handler gives the port back once no notification handler runs.
        dispatch_source_cancel(notificationSource_);
        dispatch_release(notificationSource_);
        notificationSource_ = nullptr;
        notificationEpoch_.fetch_add(1);
    }
    notificationPort_ = MACH_PORT_NULL;
}

// Enabling twice succeeds without a second port. Otherwise a port and a source listening on it are
// set up first, and only then is the driver told where to send.
IOKitMessage* IOKitProxyXPCService::handleEnableDeviceNotificationRequest(IOKitMessage* request) {
    std::lock_guard lock(clientMutex_);
    if (notificationPort_ != MACH_PORT_NULL) {
        QMH_DIAG("Device notifications already enabled");
        return IOKitMessage::CreateEnableDeviceNotificationReply(request, kIOReturnSuccess);
    }
    mach_port_t port = MACH_PORT_NULL;
    kern_return_t result = mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port);
    if (result != KERN_SUCCESS) {
        QMH_DIAG("mach_port_allocate failed with 0x%08x", static_cast<unsigned>(result));
        return IOKitMessage::CreateEnableDeviceNotificationReply(request, result);
    }
    dispatch_queue_t queue = gNotificationQueue.load();
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_MACH_RECV, port, 0,
                               queue != nullptr ? queue : dispatch_get_main_queue());
    if (source == nullptr) {
        QMH_DIAG("Error creating notification dispatch source");
        mach_port_deallocate(mach_task_self(), port);
        return IOKitMessage::CreateEnableDeviceNotificationReply(request, kIOReturnNoMemory);
    }
    // The source holds the service and the port until it is cancelled and idle.
    Retain();
    // A bare pointer, valid for as long as the reference taken above is held; the cancel handler
    // gives that one back.
    dispatch_set_context(source, this);
    dispatch_source_set_event_handler_f(source,
                                        &IOKitProxyXPCService::deviceNotificationCallbackFunc);
    dispatch_source_set_cancel_handler(source, [this, port] {
        mach_port_deallocate(mach_task_self(), port);
        Release();
    });
    notificationPort_ = port;
    // Stored before the source is resumed, since the callback takes its port from here and could
    // run at once.
    listeningPort_.store(port);
    notificationSource_ = source;
    // Sources start out suspended. It must run before the driver call below: if that fails the
    // source is cancelled, and a suspended source would not run its cancel handler, so the
    // reference would stay.
    dispatch_resume(source);
    result = IOConnectSetNotificationPort(driverConnection_.load(), kPellorinNotificationPortType,
                                          port, 0);
    if (result != KERN_SUCCESS) {
        QMH_DIAG("IOConnectSetNotificationPort failed with 0x%08x", static_cast<unsigned>(result));
        stopNotificationsLocked();
    }
    return IOKitMessage::CreateEnableDeviceNotificationReply(request, result);
}

// Unlike a second enable, a disable with nothing enabled is an error.
IOKitMessage* IOKitProxyXPCService::handleDisableDeviceNotificationRequest(IOKitMessage* request) {
    std::lock_guard lock(clientMutex_);
    if (notificationPort_ == MACH_PORT_NULL) {
        QMH_DIAG("Device notification already disabled");
        return IOKitMessage::CreateDisableDeviceNotificationReply(request, kIOReturnError);
    }
    // The driver is told to stop sending before the source is cancelled. A refusal is only logged:
    // the source stops anyway and the client gets success.
    const kern_return_t result = IOConnectSetNotificationPort(
        driverConnection_.load(), kPellorinNotificationPortType, MACH_PORT_NULL, 0);
    if (result != KERN_SUCCESS) {
        QMH_DIAG("IOConnectSetNotificationPort failed with 0x%08x", static_cast<unsigned>(result));
    }
    stopNotificationsLocked();
    return IOKitMessage::CreateDisableDeviceNotificationReply(request, kIOReturnSuccess);
}

// Takes one message from the port per call. A zero timeout makes the receive return at once if the
// queue is empty, so the notification queue is not blocked.
void IOKitProxyXPCService::deviceNotificationCallbackFunc(void* context) {
    auto* service = static_cast<IOKitProxyXPCService*>(context);
    alignas(mach_msg_header_t) std::uint8_t buffer[kNotificationBufferSize];
    auto* header = reinterpret_cast<mach_msg_header_t*>(buffer);
    std::memset(buffer, 0, sizeof buffer);
    service->notificationSeen_ = service->notificationEpoch_.load();
    // The port of the running source stays until its cancel handler has run.
    const mach_msg_return_t result =
        mach_msg(header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof buffer,
                 service->listeningPort_.load(), 0, MACH_PORT_NULL);
    if (result != MACH_MSG_SUCCESS) {
        QMH_DIAG("Error dequeuing Mach message 0x%08x", static_cast<unsigned>(result));
        return;
    }
    // msgh_size counts the header and body but not the trailer the kernel adds, so a message of 72
    // bytes is passed on as 72 bytes, header included. The limit keeps the length within the
    // buffer.
    const std::size_t length = std::min<std::size_t>(header->msgh_size, sizeof buffer);
    service->deviceNotificationCallback(buffer, static_cast<std::int64_t>(length));
}

// `length` must not be negative, as it is turned into an unsigned size; the one caller here passes
// at most the size of its buffer.
void IOKitProxyXPCService::deviceNotificationCallback(const void* bytes, std::int64_t length) {
    IOKitMessage* notification =
        IOKitMessage::CreateDeviceNotification(bytes, static_cast<std::size_t>(length));
    // A client that has gone misses the notification; its hang-up ends the connection.
    static_cast<void>(sendMessage(notification));
    notification->Release();
}
