// The client memory-mapping table and the overrides that release its entries when the driver
// reports a frame done, input stops, the driver connection closes or the client goes.
#include "xpc-service/OmbrelstreamIOKitService.h"

#include <cstring>
#include <vector>

#include "core/Diagnostics.h"
#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "xpc-service/OmbrelstreamMessage.h"

namespace {

using S = CardSelector;

// Bytes of the two ancillary elements, with null counted as 0: lengths 100 and null give 100. The
// frame buffer itself does not count toward the held limit.
std::size_t heldBytesOf(const SharedMemoryElement* vanc1, const SharedMemoryElement* vanc2) {
    return (vanc1 != nullptr ? vanc1->length() : 0) + (vanc2 != nullptr ? vanc2->length() : 0);
}

}  // namespace

OmbrelstreamIOKitService::OmbrelstreamIOKitService(xpc_connection_t connection)
    : IOKitProxyXPCService(connection) {}

// The tables hold raw pointers, so entries still present are deleted here.
OmbrelstreamIOKitService::~OmbrelstreamIOKitService() {
    removeAllClientMemoryMappings();
}

// A peer that is not admitted gets no service object. Release gives up the reference held from
// creation, so the pointer must not be used here after it.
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
    IOKitProxyXPCService::handleConnectionError(error);
    removeAllClientMemoryMappings();
}

IOKitMessage* OmbrelstreamIOKitService::handleConnectToDriverRequest(IOKitMessage* request,
                                                                     const char* className,
                                                                     std::uint64_t instance) {
    // An open replaces (closes) the earlier connection, and the card forgets its frames.
    IOKitMessage* reply =
        IOKitProxyXPCService::handleConnectToDriverRequest(request, className, instance);
    // Runs whether or not the open succeeded, because the earlier connection is gone in both
    // cases.
    removeAllClientMemoryMappings();
    return reply;
}

IOKitMessage* OmbrelstreamIOKitService::handleDisconnectFromDriverRequest(IOKitMessage* request) {
    // The base closes the driver connection first; only then may the buffers it could use be
    // deleted.
    IOKitMessage* reply = IOKitProxyXPCService::handleDisconnectFromDriverRequest(request);
    removeAllClientMemoryMappings();
    return reply;
}

IOKitMessage* OmbrelstreamIOKitService::handleCall(IOKitMessage* request, int method) {
    IOKitMessage* reply = IOKitProxyXPCService::handleCall(request, method);
    // Starts as a failure value, so a reply that carries no return code is not taken for success.
    std::uint64_t code = ~0ull;
    reply->getValue(kIOReturnKey, code);
    // Input off gives back the input frames only, and only when the card took it.
    if (method == static_cast<int>(SelectorValue(S::VideoInputOff)) && code == 0) {
        removeInputMappings();
    }
    return reply;
}

// Some driver reads report finished frames. Their IDs are picked out of the reply and the mappings
// released before it is returned, so those IDs are free again by the time the client sees them.
// Failed reads, empty ones and other methods release nothing.
IOKitMessage* OmbrelstreamIOKitService::handleReadStruct(IOKitMessage* request, int method,
                                                         std::uint64_t capacity) {
    IOKitMessage* reply = IOKitProxyXPCService::handleReadStruct(request, method, capacity);
    std::uint64_t code = ~0ull;
    reply->getValue(kIOReturnKey, code);
    const void* data = nullptr;
    std::size_t length = 0;
    reply->getDataValue(kReadStructDataKey, data, length);
    if (code != 0 || data == nullptr) {
        return reply;
    }
    const auto* ids = static_cast<const std::uint8_t*>(data);
    // With count left at 0, the loop below does nothing for any other method.
    std::size_t step = 0;
    std::size_t count = 0;
    if (method == static_cast<int>(SelectorValue(S::GetFlushedInputFrames))) {
        // One ID per byte, for the whole length.
        step = 1;
        count = length;
    } else if (method == static_cast<int>(SelectorValue(S::GetCompletedInputFrame))) {
        step = 1;
        count = length > 0 ? 1 : 0;
    } else if (method == static_cast<int>(SelectorValue(S::GetCompletedPlaybackFrames))) {
        // Records of two bytes with the ID first: a length of 6 gives three IDs, at bytes 0, 2 and
        // 4. An odd last byte is ignored.
        step = 2;
        count = length / 2;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // IDs are signed, so byte 0xFF means ID -1.
        removeClientMemoryMapping(static_cast<std::int8_t>(ids[i * step]));
    }
    return reply;
}

void OmbrelstreamIOKitService::deviceNotificationCallback(const void* bytes, std::int64_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // The size is checked before any field is read; compared as signed, a negative length fails it
    // too.
    if (length >= static_cast<std::int64_t>(kDeviceNotificationFrameDoneMinSize)) {
        std::uint32_t event = 0;
        // Copied byte by byte, since the buffer need not be aligned for a 32-bit read.
        std::memcpy(&event, p + kDeviceNotificationEventOffset, sizeof event);
        if (event == kDeviceEventFrameDone) {
            removeClientMemoryMapping(
                static_cast<std::int8_t>(p[kDeviceNotificationFrameIDOffset]));
        }
    }
    // Every notification is passed on, including the ones that released a mapping or were too
    // short.
    IOKitProxyXPCService::deviceNotificationCallback(bytes, length);
}

// --- The table ---

bool OmbrelstreamIOKitService::addClientMemoryMapping(SharedMemoryElement* frame,
                                                      SharedMemoryElement* vanc1,
                                                      SharedMemoryElement* vanc2, std::int8_t id) {
    // This caller has no use for the serial, which matters only to removeOwnMapping.
    std::uint64_t serial = 0;
    return addOwnMapping(frame, vanc1, vanc2, id, &serial);
}

// On true the table owns all three elements and deletes them later. On false nothing was stored,
// the serial is untouched and the elements stay with the caller.
bool OmbrelstreamIOKitService::addOwnMapping(SharedMemoryElement* frame, SharedMemoryElement* vanc1,
                                             SharedMemoryElement* vanc2, std::int8_t id,
                                             std::uint64_t* serial) {
    if (frame == nullptr) {
        QMH_DIAG("NULL SharedMemoryElement");
        return false;
    }
    const std::size_t held = heldBytesOf(vanc1, vanc2);
    pthread_mutex_lock(&mMappingTableMutex);
    bool added = false;
    // An ID in use is refused and never overwritten, which would lose the old pointers. The limit
    // is tested by subtraction so that a huge length cannot overflow a sum; the total never
    // exceeds the limit, so the difference cannot wrap. With a limit of 100 and 70 held, 30 more
    // fit and 31 do not.
    if (mFrameTable.count(id) != 0) {
        QMH_DIAG("Memory mapping with ID '%d' already exists.", id);
    } else if (held > kMaxHeldRequestBytes - mHeldTotal) {
        QMH_DIAG("Memory mapping with ID '%d' would hold more than %zu request bytes", id,
                 kMaxHeldRequestBytes);
    } else {
        mFrameTable[id] = frame;
        mVANCField1Table[id] = vanc1;
        mVANCField2Table[id] = vanc2;
        // Input frames come without ancillary entries; output frames always have both.
        if (vanc1 == nullptr && vanc2 == nullptr) {
            mInputIds.insert(id);
        }
        *serial = ++mLastSerial;
        // The serial tells this entry from a later one that reuses the ID. The held size is stored
        // so that removal subtracts exactly what was added.
        mEntryInfo[id] = {held, *serial};
        mHeldTotal += held;
        added = true;
    }
    pthread_mutex_unlock(&mMappingTableMutex);
    return added;
}

// The caller must hold the mutex and pass a valid iterator. All tables, the input set and the held
// total change together here, and the elements are handed out for the caller to delete, so that
// this can happen after unlocking.
void OmbrelstreamIOKitService::takeOutLocked(Table::iterator frame, SharedMemoryElement* out[3]) {
    // Copied first, because erasing the frame entry makes the iterator invalid.
    const std::int8_t id = frame->first;
    out[0] = frame->second;
    mFrameTable.erase(frame);
    out[1] = mVANCField1Table[id];
    out[2] = mVANCField2Table[id];
    mVANCField1Table.erase(id);
    mVANCField2Table.erase(id);
    mInputIds.erase(id);
    mHeldTotal -= mEntryInfo[id].heldBytes;
    mEntryInfo.erase(id);
}

// Removes the entry only if it is still the one the caller added. If ID 5 was added with serial 8,
// released, and added again with serial 9, a late call with 8 leaves the new entry alone.
void OmbrelstreamIOKitService::removeOwnMapping(std::int8_t id, std::uint64_t serial) {
    removeMapping(id, &serial);
}

// `serial` null: whichever entry the id has.
void OmbrelstreamIOKitService::removeMapping(std::int8_t id, const std::uint64_t* serial) {
    SharedMemoryElement* taken[3] = {};
    pthread_mutex_lock(&mMappingTableMutex);
    auto it = mFrameTable.find(id);
    const bool found = it != mFrameTable.end();
    if (found && (serial == nullptr || mEntryInfo[id].serial == *serial)) {
        takeOutLocked(it, taken);
    }
    pthread_mutex_unlock(&mMappingTableMutex);
    // Only a missing ID is reported; an entry with another serial is left without a message.
    if (!found) {
        QMH_DIAG("No mapping with ID '%d'", id);
    }
    // Deleted outside the lock. When nothing was taken all three are null, and delete ignores
    // null.
    for (SharedMemoryElement* e : taken) {
        delete e;
    }
}

void OmbrelstreamIOKitService::removeClientMemoryMapping(std::int8_t id) {
    removeMapping(id, nullptr);
}

// Deletes while holding the mutex, so an element's destructor must not call back into this table.
// The last serial is not reset, so serials from before the clearing never match later entries.
void OmbrelstreamIOKitService::removeAllClientMemoryMappings() {
    pthread_mutex_lock(&mMappingTableMutex);
    for (Table* table : {&mFrameTable, &mVANCField1Table, &mVANCField2Table}) {
        for (auto& [id, element] : *table) {
            delete element;
        }
        table->clear();
    }
    mInputIds.clear();
    mEntryInfo.clear();
    mHeldTotal = 0;
    pthread_mutex_unlock(&mMappingTableMutex);
}

void OmbrelstreamIOKitService::removeInputMappings() {
    std::vector<SharedMemoryElement*> taken;
    pthread_mutex_lock(&mMappingTableMutex);
    // Walks a copy, because takeOutLocked erases each ID from mInputIds.
    for (std::int8_t id : std::set<std::int8_t>(mInputIds)) {
        SharedMemoryElement* out[3] = {};
        // The lookup cannot miss: an ID enters and leaves mInputIds under the same lock as its
        // frame entry.
        takeOutLocked(mFrameTable.find(id), out);
        taken.insert(taken.end(), out, out + 3);
    }
    pthread_mutex_unlock(&mMappingTableMutex);
    for (SharedMemoryElement* e : taken) {
        delete e;
    }
}

// Returns a copy made under the lock; it may be out of date as soon as the lock is released.
std::set<std::int8_t> OmbrelstreamIOKitService::mappedFrameIds() {
    std::set<std::int8_t> ids;
    pthread_mutex_lock(&mMappingTableMutex);
    for (const auto& [id, element] : mFrameTable) {
        ids.insert(id);
    }
    pthread_mutex_unlock(&mMappingTableMutex);
    return ids;
}

// Read under the lock, since other threads may add or remove entries meanwhile.
std::size_t OmbrelstreamIOKitService::heldRequestBytes() {
    pthread_mutex_lock(&mMappingTableMutex);
    const std::size_t held = mHeldTotal;
    pthread_mutex_unlock(&mMappingTableMutex);
    return held;
}
