// The client memory-mapping table and the overrides that release its entries when the driver
// reports a frame done (a completed input frame finished first), input stops, the driver
// connection closes or the client goes.
#include "xpc-service/OmbrelstreamIOKitService.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "diag/Diagnostics.h"
#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "hardware/CompletedInputFrame.h"
#include "xpc-service/OmbrelstreamMessage.h"

namespace {

using S = CardSelector;

std::size_t heldBytesOf(const SharedMemoryElement* vanc1, const SharedMemoryElement* vanc2) {
    return (vanc1 != nullptr ? vanc1->length() : 0) + (vanc2 != nullptr ? vanc2->length() : 0);
}

// Whether every line a completed record describes lies in the client's buffer of the frame.
bool frameInside(const CompletedInputFrameRec& r, const SharedMemoryElement& frame) {
    const auto start = reinterpret_cast<std::uintptr_t>(frame.address());
    const std::size_t bytes = describedFrameBytes(r);
    return start != 0 && bytes != 0 && r.frameBuffer >= start &&
           r.frameBuffer - start <= frame.length() &&
           bytes <= frame.length() - (r.frameBuffer - start);
}

}  // namespace

OmbrelstreamIOKitService::OmbrelstreamIOKitService(xpc_connection_t connection)
    : IOKitProxyXPCService(connection) {}

OmbrelstreamIOKitService::~OmbrelstreamIOKitService() {
    removeAllClientMemoryMappings();
}

void OmbrelstreamIOKitService::HandleNewRemotePeer(xpc_connection_t connection) {
    if (!admitPeer(connection)) {
        return;
    }
    auto* service = new OmbrelstreamIOKitService(connection);
    service->resumeConnection();
    service->Release();
}

void OmbrelstreamIOKitService::handleIncomingMessage(XPCMessage* message) {
    acceptRequest(message,
                  OmbrelstreamMessage::CreateFromXPCDictionary(message->getXPCDictionary()));
}

void OmbrelstreamIOKitService::handleConnectionError(XPCEndPointError error) {
    // The driver connection closes first: no buffer goes while the card may still touch it.
    std::lock_guard gate(frameGate_);
    IOKitProxyXPCService::handleConnectionError(error);
    removeAllClientMemoryMappings();
}

IOKitMessage* OmbrelstreamIOKitService::handleConnectToDriverRequest(IOKitMessage* request,
                                                                     const char* className,
                                                                     std::uint64_t instance) {
    // An open replaces (closes) the earlier connection, and the card forgets its frames.
    std::lock_guard gate(frameGate_);
    IOKitMessage* reply =
        IOKitProxyXPCService::handleConnectToDriverRequest(request, className, instance);
    removeAllClientMemoryMappings();
    return reply;
}

IOKitMessage* OmbrelstreamIOKitService::handleDisconnectFromDriverRequest(IOKitMessage* request) {
    std::lock_guard gate(frameGate_);
    IOKitMessage* reply = IOKitProxyXPCService::handleDisconnectFromDriverRequest(request);
    removeAllClientMemoryMappings();
    return reply;
}

IOKitMessage* OmbrelstreamIOKitService::handleCall(IOKitMessage* request, int method) {
    if (method != static_cast<int>(selectorValue(S::VideoInputOff))) {
        return IOKitProxyXPCService::handleCall(request, method);
    }
    // Input off gives back the input frames only, and only when the card took it; no frame
    // is provided between the two.
    std::lock_guard gate(frameGate_);
    IOKitMessage* reply = IOKitProxyXPCService::handleCall(request, method);
    std::uint64_t code = ~0ull;
    reply->getValue(kIOReturnKey, code);
    if (code == 0) {
        removeInputMappings();
    }
    return reply;
}

IOKitMessage* OmbrelstreamIOKitService::handleReadStruct(IOKitMessage* request, int method,
                                                         std::uint64_t capacity) {
    IOKitMessage* reply = IOKitProxyXPCService::handleReadStruct(request, method, capacity);
    // The reads that name finished frames: flushed input frames (an id a byte) and completed
    // playback frames (2-byte entries); the completed input frame left with its record.
    const bool flushed = method == static_cast<int>(selectorValue(S::GetFlushedInputFrames));
    const bool playback = method == static_cast<int>(selectorValue(S::GetCompletedPlaybackFrames));
    if (!flushed && !playback) {
        return reply;
    }
    std::uint64_t code = ~0ull;
    reply->getValue(kIOReturnKey, code);
    const void* data = nullptr;
    std::size_t length = 0;
    reply->getDataValue(kReadStructDataKey, data, length);
    if (code != 0 || data == nullptr) {
        return reply;
    }
    const auto* ids = static_cast<const std::uint8_t*>(data);
    const std::size_t step = playback ? 2 : 1;
    const std::size_t count = length / step;
    for (std::size_t i = 0; i < count; ++i) {
        removeClientMemoryMapping(static_cast<std::int8_t>(ids[i * step]));
    }
    return reply;
}

// A completed input frame goes back to its client: its entry leaves the table (the record's
// first byte is its id). A second field the card keeps in a buffer of its own, which only this
// process reaches, is merged into the frame first, and the buffer given back to the card.
void OmbrelstreamIOKitService::handleReturnedRecord(io_connect_t connection, int method,
                                                    void* record, std::size_t length) {
    if (method != static_cast<int>(selectorValue(S::GetCompletedInputFrame)) || length == 0) {
        return;
    }
    const Table::node_type taken =
        removeMapping(static_cast<std::int8_t>(*static_cast<const std::uint8_t*>(record)), nullptr);
    CompletedInputFrameRec r{};
    if (length != sizeof r) {
        return;
    }
    std::memcpy(&r, record, sizeof r);
    if (r.secondFieldBuffer == 0) {
        return;
    }
    const bool inside =
        !taken.empty() && taken.mapped().input() && frameInside(r, *taken.mapped().frame);
    if (inside) {
        mergeSecondField(r);
    } else {
        QMH_DIAG("Completed input frame '%d' lies outside its buffer: second field not merged",
                 static_cast<std::int8_t>(r.frameID));
    }
    // The card keeps the second field until it has the token back, merged or not.
    const IOReturn released =
        IOConnectCallMethod(connection, selectorValue(S::ReleasePartialPulldownInputFrame), nullptr,
                            0, &r.secondFieldReleaseToken, sizeof r.secondFieldReleaseToken,
                            nullptr, nullptr, nullptr, nullptr);
    if (released != kIOReturnSuccess) {
        QMH_DIAG("Release of a second field returned 0x%08x", static_cast<unsigned>(released));
    }
}

void OmbrelstreamIOKitService::deviceNotificationCallback(const void* bytes, std::int64_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    if (length >= static_cast<std::int64_t>(kDeviceNotificationFrameDoneMinSize)) {
        std::uint32_t event = 0;
        std::memcpy(&event, p + kDeviceNotificationEventOffset, sizeof event);
        // Not while a frame may be given to the card, and not for a message that came before
        // an open or close: its id may name a newer frame the card holds now.
        std::shared_lock gate(frameGate_);
        if (event == kDeviceEventFrameDone && notificationCurrent()) {
            removeClientMemoryMapping(
                static_cast<std::int8_t>(p[kDeviceNotificationFrameIDOffset]));
        }
    }
    IOKitProxyXPCService::deviceNotificationCallback(bytes, length);
}

// --- The table ---

bool OmbrelstreamIOKitService::addClientMemoryMapping(SharedMemoryElement* frame,
                                                      SharedMemoryElement* vanc1,
                                                      SharedMemoryElement* vanc2, std::int8_t id) {
    std::uint64_t serial = 0;
    return addOwnMapping(frame, vanc1, vanc2, id, &serial);
}

bool OmbrelstreamIOKitService::addOwnMapping(SharedMemoryElement* frame, SharedMemoryElement* vanc1,
                                             SharedMemoryElement* vanc2, std::int8_t id,
                                             std::uint64_t* serial) {
    if (frame == nullptr) {
        QMH_DIAG_AS("addClientMemoryMapping", "NULL SharedMemoryElement");
        return false;
    }
    const std::size_t held = heldBytesOf(vanc1, vanc2);
    std::lock_guard lock(mappingTableMutex_);
    bool added = false;
    if (table_.count(id) != 0) {
        QMH_DIAG_AS("addClientMemoryMapping", "Memory mapping with ID '%d' already exists.", id);
    } else if (held > kMaxHeldRequestBytes - heldBytesLocked()) {
        QMH_DIAG_AS("addClientMemoryMapping",
                    "Memory mapping with ID '%d' would hold more than %zu request bytes", id,
                    kMaxHeldRequestBytes);
    } else {
        Entry& entry = table_[id];
        entry.frame.reset(frame);
        entry.vanc1.reset(vanc1);
        entry.vanc2.reset(vanc2);
        entry.serial = *serial = ++lastSerial_;
        added = true;
    }
    return added;
}

void OmbrelstreamIOKitService::removeOwnMapping(std::int8_t id, std::uint64_t serial) {
    removeMapping(id, &serial);
}

// `serial` null: whichever entry the id has.
OmbrelstreamIOKitService::Table::node_type OmbrelstreamIOKitService::removeMapping(
    std::int8_t id, const std::uint64_t* serial) {
    Table::node_type taken;
    bool found = false;
    {
        std::lock_guard lock(mappingTableMutex_);
        auto it = table_.find(id);
        found = it != table_.end();
        if (found && (serial == nullptr || it->second.serial == *serial)) {
            taken = table_.extract(it);
        }
    }
    if (!found) {
        QMH_DIAG_AS("removeClientMemoryMapping", "No mapping with ID '%d'", id);
    }
    return taken;
}

void OmbrelstreamIOKitService::removeClientMemoryMapping(std::int8_t id) {
    removeMapping(id, nullptr);
}

void OmbrelstreamIOKitService::removeAllClientMemoryMappings() {
    Table taken;  // destroyed after the lock is given back
    std::lock_guard lock(mappingTableMutex_);
    taken.swap(table_);
}

void OmbrelstreamIOKitService::removeInputMappings() {
    Table taken;  // destroyed after the lock is given back
    std::lock_guard lock(mappingTableMutex_);
    for (auto it = table_.begin(); it != table_.end();) {
        const auto entry = it++;
        if (entry->second.input()) {
            taken.insert(table_.extract(entry));
        }
    }
}

std::size_t OmbrelstreamIOKitService::Entry::heldBytes() const {
    return heldBytesOf(vanc1.get(), vanc2.get());
}

std::size_t OmbrelstreamIOKitService::heldBytesLocked() const {
    std::size_t held = 0;
    for (const auto& [id, entry] : table_) {
        held += entry.heldBytes();
    }
    return held;
}

std::set<std::int8_t> OmbrelstreamIOKitService::mappedFrameIds() {
    std::set<std::int8_t> ids;
    std::lock_guard lock(mappingTableMutex_);
    for (const auto& [id, entry] : table_) {
        ids.insert(id);
    }
    return ids;
}

std::size_t OmbrelstreamIOKitService::heldRequestBytes() {
    std::lock_guard lock(mappingTableMutex_);
    return heldBytesLocked();
}
