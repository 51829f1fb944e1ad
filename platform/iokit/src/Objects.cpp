/*
 * Holds the objects behind the IOKit names: the registry of published services, their iterators
 * and notifications, and open connections with their memory mappings. Publishing a service offers
 * it to the matching watchers, and terminating it removes it from the registry and tells those
 * interested. Notifications are queued by id and looked up again on delivery, so a queued item
 * does not keep one alive. Locks nest from the registry to a match notification to its queue, and
 * termination takes the registry lock and the entry's lock one after the other, not nested.
 */
#include "Objects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstdint>

#include <unordered_map>
#include <utility>

namespace qmh::iokit {

namespace {
std::atomic<std::size_t> gMappings{0};

// A descriptor of the driver's memory that grants what the mapping grants: the driver's
// descriptor is its own and only lent for the call.
int accessDescriptor(int driverFd, int prot) {
    // A duplicate keeps the access mode of the original, which suits a writable mapping. For a
    // read-only mapping of a descriptor opened for reading and writing it would hand out write
    // access, so the file is opened afresh with O_RDONLY instead. Either way a failure gives -1.
    if ((prot & PROT_WRITE) != 0) {
        return ::fcntl(driverFd, F_DUPFD_CLOEXEC, 0);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", driverFd);
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

// Callers first take the mapping out of its connection's list under the lock, so each mapping gets
// here once and the count stays right. A negative fd means that no descriptor could be made for
// it.
void release(const Mapping& m) {
    ::munmap(m.address, m.size);
    if (m.fd >= 0) {
        ::close(m.fd);
    }
    gMappings.fetch_sub(1);
}
std::atomic<std::size_t> gConnections{0};

// Maps ids to weak references, so the index does not prolong a notification's life. Ids count up
// and are not handed out again, so an old queued id cannot reach a newer notification.
struct NotificationIndex {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<Notification>> byId;
    std::uint64_t nextId = 1;
};
NotificationIndex& notificationIndex() {
    // Allocated and not freed, so that notifications destroyed late during process exit can still
    // remove themselves.
    static auto* index = new NotificationIndex;
    return *index;
}
}  // namespace

std::size_t liveMappingCount() {
    return gMappings.load();
}
std::size_t openConnectionCount() {
    return gConnections.load();
}

// --- RegistryEntry ---

void RegistryEntry::terminate() {
    if (terminated_.exchange(true)) {
        return;
    }
    // The registry may give up its reference here, so whoever calls terminate must hold one of its
    // own for the rest of the function.
    Registry::instance().remove(*this);
    std::vector<std::shared_ptr<InterestNotification>> targets;
    {
        // The flag was set before this lock is taken, and addInterest tests it under the same
        // lock. A notification is therefore either collected here or told directly by addInterest,
        // but not both and not neither.
        std::lock_guard lock(mutex_);
        for (auto& w : interests_) {
            if (auto n = w.lock()) {
                targets.push_back(std::move(n));
            }
        }
        interests_.clear();
    }
    // Runs without the entry's lock, on strong references, so no target can disappear halfway
    // through.
    for (auto& n : targets) {
        n->terminated();
    }
}

void RegistryEntry::addInterest(const std::shared_ptr<InterestNotification>& n) {
    {
        std::lock_guard lock(mutex_);
        if (!terminated_.load()) {
            std::erase_if(interests_, [](auto& w) { return w.expired(); });
            interests_.push_back(n);
            return;
        }
    }
    n->terminated();
}

// --- Iterator ---

std::shared_ptr<RegistryEntry> Iterator::next() {
    std::lock_guard lock(mutex_);
    // Terminated entries are still returned, unlike in MatchNotification::next. With two items the
    // third call returns null, and so does each later one until a reset.
    if (position_ >= items_.size()) {
        return nullptr;
    }
    return items_[position_++];
}

void Iterator::reset() {
    std::lock_guard lock(mutex_);
    position_ = 0;
}

// --- Notifications ---

Notification::Notification(Kind kind, std::shared_ptr<NotificationQueue> queue, void* refCon)
    : Object(kind), queue_(std::move(queue)), refCon_(refCon) {
    auto& index = notificationIndex();
    std::lock_guard lock(index.mutex);
    id_ = index.nextId++;
}

Notification::~Notification() {
    auto& index = notificationIndex();
    std::lock_guard lock(index.mutex);
    index.byId.erase(id_);
}

std::shared_ptr<Notification> Notification::find(std::uint64_t id) {
    auto& index = notificationIndex();
    std::lock_guard lock(index.mutex);
    auto it = index.byId.find(id);
    // The weak reference may already be expired while the destructor waits for the mutex to erase
    // it; lock() then gives null.
    return it == index.byId.end() ? nullptr : it->second.lock();
}

void registerNotification(const std::shared_ptr<Notification>& n) {
    auto& index = notificationIndex();
    std::lock_guard lock(index.mutex);
    // Done apart from the constructor because a weak reference needs the shared_ptr that owns the
    // object, which does not exist until construction is over.
    index.byId.emplace(n->id(), n);
}

void Notification::post(natural_t messageType) {
    queue_->post(id_, messageType);
}

void NotificationQueue::post(std::uint64_t id, natural_t messageType) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        items_.push_back({id, messageType});
        // Only the first post after a take sends a wake-up. Three posts in a row give one message
        // and three items, all fetched by the next take().
        wake = !signalled_;
        signalled_ = true;
    }
    if (wake) {
        // A dead port (its notification port destroyed) drops the wake-up, as it must.
        port_->sendMessage(kNotificationWakeID, nullptr, 0);
    }
}

std::deque<NotificationQueue::Item> NotificationQueue::take() {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that empties the queue, so a concurrent post either joins this
    // batch or sends a new wake-up.
    signalled_ = false;
    return std::exchange(items_, {});
}

void MatchNotification::offer(std::shared_ptr<RegistryEntry> entry) {
    bool send = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(entry));
        // One message is sent per arming. If three entries arrive while armed, the first one posts
        // and the other two only join the pending list, where the callback finds them.
        send = armed_;
        armed_ = false;
    }
    if (send) {
        post(0);
    }
}

std::shared_ptr<RegistryEntry> MatchNotification::next() {
    std::lock_guard lock(mutex_);
    while (!pending_.empty()) {
        auto entry = std::move(pending_.front());
        pending_.pop_front();
        if (!entry->terminated()) {
            return entry;
        }
    }
    // Armed under the lock that saw the list empty, so an entry offered just afterwards is sure to
    // post. Entries terminated while they waited have been dropped on the way.
    armed_ = true;
    return nullptr;
}

// --- Connection ---

Connection::Connection(std::shared_ptr<RegistryEntry> service, std::shared_ptr<UserClient> client)
    : Object(Kind::kConnection), service_(std::move(service)), client_(std::move(client)) {
    gConnections.fetch_add(1);
}

Connection::~Connection() {
    // The client hears of the close before its mappings are removed. Both steps are guarded by
    // flags and do nothing if they were already carried out.
    closing();
    close();
}

void Connection::closing() {
    if (!closingSeen_.exchange(true)) {
        client_->clientClose();
    }
}

void Connection::close() {
    if (closed_.exchange(true)) {
        return;
    }
    std::vector<Mapping> left;
    {
        std::lock_guard lock(mutex_);
        // The list is emptied under the lock and the unmapping done outside it, so an unmap
        // running at the same time finds nothing left to release twice.
        left.swap(mappings_);
    }
    for (auto& m : left) {
        release(m);
    }
    gConnections.fetch_sub(1);
}

IOReturn Connection::map(std::uint32_t type, mach_vm_address_t* address, mach_vm_size_t* size,
                         IOOptionBits options) {
    if (address == nullptr || size == nullptr) {
        return kIOReturnBadArgument;
    }
    // The driver gets a copy that it may change, for example to add kIOMapReadOnly. Protection
    // follows the changed copy, while placement below follows what the caller asked for.
    IOOptionBits effective = options;
    ClientMemory memory;
    IOReturn r = client_->clientMemoryForType(type, effective, memory);
    if (r != kIOReturnSuccess) {
        return r;
    }
    // mmap needs an offset on a page boundary: with 4096-byte pages 8192 passes and 6144 does not.
    // These values come from the driver, so the error is an internal one and not the caller's bad
    // argument.
    if (memory.fd < 0 || memory.size == 0 || memory.size > SIZE_MAX ||
        memory.offset % static_cast<std::uint64_t>(::getpagesize()) != 0) {
        return kIOReturnInternalError;
    }
    int prot = PROT_READ | ((effective & kIOMapReadOnly) ? 0 : PROT_WRITE);
    int flags = MAP_SHARED;
    void* hint = nullptr;
    if ((options & kIOMapAnywhere) == 0 && *address != 0) {
        hint = reinterpret_cast<void*>(static_cast<std::uintptr_t>(*address));
        // Makes mmap fail when the range is occupied; plain MAP_FIXED would silently replace
        // whatever is mapped there.
        flags |= MAP_FIXED_NOREPLACE;
    }
    auto length = static_cast<std::size_t>(memory.size);
    void* p = ::mmap(hint, length, prot, flags, memory.fd, static_cast<off_t>(memory.offset));
    if (p == MAP_FAILED) {
        return hint ? kIOReturnNoSpace : kIOReturnNoMemory;
    }
    if (hint != nullptr && p != hint) {  // kernels without MAP_FIXED_NOREPLACE treat it as a hint
        ::munmap(p, length);
        return kIOReturnNoSpace;
    }
    {
        std::lock_guard lock(mutex_);
        // A failure to make the descriptor does not fail the mapping: fd is then -1 and
        // copyDescriptor passes over the entry.
        mappings_.push_back({type, p, length, accessDescriptor(memory.fd, prot), memory.offset});
    }
    gMappings.fetch_add(1);
    *address = reinterpret_cast<std::uintptr_t>(p);
    *size = memory.size;
    return kIOReturnSuccess;
}

IOReturn Connection::unmap(std::uint32_t type, mach_vm_address_t address) {
    Mapping found{};
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(mappings_.begin(), mappings_.end(), [&](const Mapping& m) {
            // Type and address must both match, and the address must be the start of the mapping,
            // not a point inside it.
            return m.type == type && reinterpret_cast<std::uintptr_t>(m.address) == address;
        });
        if (it == mappings_.end()) {
            return kIOReturnBadArgument;
        }
        found = *it;
        mappings_.erase(it);
    }
    release(found);
    return kIOReturnSuccess;
}

int Connection::copyDescriptor(mach_vm_address_t address, std::uint64_t* offset) {
    // Held across the duplication, so that an unmap cannot close the stored descriptor in between.
    std::lock_guard lock(mutex_);
    for (const Mapping& m : mappings_) {
        if (reinterpret_cast<std::uintptr_t>(m.address) == address && m.fd >= 0) {
            *offset = m.offset;
            return ::fcntl(m.fd, F_DUPFD_CLOEXEC, 0);
        }
    }
    return -1;
}

// --- Registry ---

Registry& Registry::instance() {
    static auto* registry = new Registry;
    return *registry;
}

std::shared_ptr<PublishedService> Registry::publish(std::string className, Properties properties,
                                                    std::shared_ptr<Service> service) {
    if (!service || className.empty()) {
        return nullptr;
    }
    std::shared_ptr<RegistryEntry> entry;
    std::vector<std::shared_ptr<MatchNotification>> interested;
    {
        std::lock_guard lock(mutex_);
        entry = std::make_shared<RegistryEntry>(std::move(className), std::move(properties),
                                                std::move(service), nextEntryID_++);
        services_.push_back(entry);
        std::erase_if(watchers_, [](auto& w) { return w.expired(); });
        for (auto& w : watchers_) {
            if (auto n = w.lock(); n && n->matchClass() == entry->className()) {
                interested.push_back(std::move(n));
            }
        }
        // Offered under the lock, so a watcher made meanwhile sees the entry exactly once.
        for (auto& n : interested) {
            n->offer(entry);
        }
    }
    return entry;
}

void Registry::remove(const RegistryEntry& entry) {
    std::lock_guard lock(mutex_);
    std::erase_if(services_, [&](auto& e) { return e.get() == &entry; });
}

std::vector<std::shared_ptr<RegistryEntry>> Registry::matching(const std::string& className) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<RegistryEntry>> found;
    for (auto& e : services_) {
        if (e->className() == className) {
            found.push_back(e);
        }
    }
    return found;
}

// Collecting the present services and adding the watcher happen under one lock, so a service
// published at the same moment is either in the first list or offered later, without a gap or a
// repeat.
std::shared_ptr<MatchNotification> Registry::watch(std::string className,
                                                   std::shared_ptr<NotificationQueue> queue,
                                                   IOServiceMatchingCallback callback,
                                                   void* refCon) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<RegistryEntry>> present;
    for (auto& e : services_) {
        if (e->className() == className) {
            present.push_back(e);
        }
    }
    auto n = std::make_shared<MatchNotification>(std::move(className), std::move(queue), callback,
                                                 refCon, std::move(present));
    watchers_.push_back(n);
    return n;
}

std::uint64_t Registry::nextEntryID() {
    std::lock_guard lock(mutex_);
    return nextEntryID_;
}

// Works with nextEntryID as a marker: if that returned 5 and two services were then published as 5
// and 6, terminateFrom(5) ends those two and leaves the older ones.
void Registry::terminateFrom(std::uint64_t first) {
    std::vector<std::shared_ptr<RegistryEntry>> left;
    {
        std::lock_guard lock(mutex_);
        for (auto& e : services_) {
            if (e->entryID() >= first) {
                left.push_back(e);
            }
        }
    }
    // Outside the lock: terminating removes the entry and sends removal notifications.
    for (auto& e : left) {
        e->terminate();
    }
}

std::shared_ptr<PublishedService> publishService(std::string className, Properties properties,
                                                 std::shared_ptr<Service> service) {
    return Registry::instance().publish(std::move(className), std::move(properties),
                                        std::move(service));
}

// The default for drivers without mappable memory; Connection::map hands this status to its caller
// before it touches the address or size.
IOReturn UserClient::clientMemoryForType(std::uint32_t, IOOptionBits&, ClientMemory&) {
    return kIOReturnUnsupported;
}

IOReturn UserClient::registerNotificationPort(std::shared_ptr<runloop::SendRight>, std::uint32_t,
                                              std::uint64_t) {
    return kIOReturnUnsupported;
}

IOReturn UserClient::clientClose() {
    return kIOReturnSuccess;
}

}  // namespace qmh::iokit
