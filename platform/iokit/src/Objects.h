#pragma once
// The objects behind IOKit names.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HandleTable.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"

namespace qmh::iokit {

class InterestNotification;

// A published service.
class RegistryEntry final : public Object,
                            public PublishedService,
                            public std::enable_shared_from_this<RegistryEntry> {
public:
    RegistryEntry(std::string className, Properties properties, std::shared_ptr<Service> driver,
                  std::uint64_t entryID)
        : Object(Kind::kService),
          className_(std::move(className)),
          properties_(std::move(properties)),
          driver_(std::move(driver)),
          entryID_(entryID) {}

    const char* ioClass() const override { return className_.c_str(); }
    void terminate() override;
    bool terminated() const override { return terminated_.load(); }
    const std::string& className() const override { return className_; }
    std::uint64_t entryID() const override { return entryID_; }

    const Properties& properties() const { return properties_; }
    Service& driver() const { return *driver_; }
    // Registers for the removal message; sends it at once if the service is gone already.
    void addInterest(const std::shared_ptr<InterestNotification>& n);

private:
    std::string className_;
    Properties properties_;
    std::shared_ptr<Service> driver_;
    std::uint64_t entryID_;
    std::atomic<bool> terminated_{false};
    std::mutex mutex_;
    std::vector<std::weak_ptr<InterestNotification>> interests_;
};

// IOServiceGetMatchingServices' iterator over a fixed set.
class Iterator final : public Object {
public:
    explicit Iterator(std::vector<std::shared_ptr<RegistryEntry>> items)
        : Object(Kind::kIterator), items_(std::move(items)) {}
    const char* ioClass() const override { return "IOIterator"; }
    std::shared_ptr<RegistryEntry> next();
    void reset();

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<RegistryEntry>> items_;
    std::size_t position_ = 0;
};

// The pending deliveries of one notification port. Posting queues in process memory and
// wakes the port with one message while the queue is not empty, so no delivery is lost to
// a full socket buffer however many services come and go at once.
inline constexpr mach_msg_id_t kNotificationWakeID = 0x51000001;

class NotificationQueue {
public:
    struct Item {
        std::uint64_t id;
        natural_t messageType;
    };
    explicit NotificationQueue(std::shared_ptr<runloop::Port> port) : port_(std::move(port)) {}
    void post(std::uint64_t id, natural_t messageType);
    // Everything queued so far; the next post wakes the port again.
    std::deque<Item> take();

private:
    std::mutex mutex_;
    std::deque<Item> items_;
    bool signalled_ = false;
    std::shared_ptr<runloop::Port> port_;
};

// Shared part of both notification kinds: an id to find it by and the port to post to.
class Notification : public Object {
public:
    Notification(Kind kind, std::shared_ptr<NotificationQueue> queue, void* refCon);
    ~Notification() override;
    std::uint64_t id() const { return id_; }
    void* refCon() const { return refCon_; }
    // The caller's name for this object (the one it was handed).
    io_object_t name() const { return name_.load(); }
    void setName(io_object_t name) { name_.store(name); }
    // The notification with this id while it lives.
    static std::shared_ptr<Notification> find(std::uint64_t id);

protected:
    void post(natural_t messageType);

private:
    std::uint64_t id_;
    std::shared_ptr<NotificationQueue> queue_;
    void* refCon_;
    std::atomic<io_object_t> name_{0};
};

// Makes a notification findable by its id (after it is owned by a shared_ptr).
void registerNotification(const std::shared_ptr<Notification>& n);

class MatchNotification final : public Notification {
public:
    MatchNotification(std::string className, std::shared_ptr<NotificationQueue> queue,
                      IOServiceMatchingCallback callback, void* refCon,
                      std::vector<std::shared_ptr<RegistryEntry>> present)
        : Notification(Kind::kMatchNotification, std::move(queue), refCon),
          className_(std::move(className)),
          callback_(callback),
          pending_(present.begin(), present.end()) {}
    const char* ioClass() const override { return "IOServiceNotification"; }
    const std::string& matchClass() const { return className_; }
    IOServiceMatchingCallback callback() const { return callback_; }
    // A newly published service of the class.
    void offer(std::shared_ptr<RegistryEntry> entry);
    // The next pending service; none arms the notification.
    std::shared_ptr<RegistryEntry> next();

private:
    std::string className_;
    IOServiceMatchingCallback callback_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<RegistryEntry>> pending_;
    bool armed_ = false;
};

class InterestNotification final : public Notification {
public:
    InterestNotification(std::shared_ptr<RegistryEntry> service,
                         std::shared_ptr<NotificationQueue> queue,
                         IOServiceInterestCallback callback, void* refCon)
        : Notification(Kind::kInterestNotification, std::move(queue), refCon),
          service_(std::move(service)),
          callback_(callback) {}
    const char* ioClass() const override { return "IOServiceInterestNotification"; }
    IOServiceInterestCallback callback() const { return callback_; }
    const std::shared_ptr<RegistryEntry>& service() const { return service_; }
    void terminated() { post(kIOMessageServiceIsTerminated); }

private:
    std::shared_ptr<RegistryEntry> service_;
    IOServiceInterestCallback callback_;
};

struct Mapping {
    std::uint32_t type;
    void* address;
    std::size_t size;
    int fd;  // the memory behind it, with the mapping's access; -1 when none could be had
    std::uint64_t offset;  // of the mapping in that memory
};

// An open user-client connection.
class Connection final : public Object {
public:
    Connection(std::shared_ptr<RegistryEntry> service, std::shared_ptr<UserClient> client);
    ~Connection() override;
    const char* ioClass() const override { return "IOUserClient"; }
    void* fastTarget() const override { return client_.get(); }
    // No new call reaches the client from now on: tell it (a driver wakes its blocked calls).
    void closing() override;
    // Every call has returned: unmap what the client left mapped and let the client go.
    void close() override;
    UserClient& client() const { return *client_; }

    IOReturn map(std::uint32_t type, mach_vm_address_t* address, mach_vm_size_t* size,
                 IOOptionBits options);
    IOReturn unmap(std::uint32_t type, mach_vm_address_t address);
    // A new descriptor of the memory mapped at `address` (read-only when the mapping is).
    int copyDescriptor(mach_vm_address_t address, std::uint64_t* offset);

private:
    std::shared_ptr<RegistryEntry> service_;
    std::shared_ptr<UserClient> client_;
    std::mutex mutex_;
    std::vector<Mapping> mappings_;
    std::atomic<bool> closingSeen_{false};
    std::atomic<bool> closed_{false};
};

// The registry of published services and armed matching notifications.
class Registry {
public:
    static Registry& instance();
    std::shared_ptr<PublishedService> publish(std::string className, Properties properties,
                                              std::shared_ptr<Service> service);
    void remove(const RegistryEntry& entry);
    std::vector<std::shared_ptr<RegistryEntry>> matching(const std::string& className);
    // Makes the notification with the services present now, and watches for later ones.
    std::shared_ptr<MatchNotification> watch(std::string className,
                                             std::shared_ptr<NotificationQueue> queue,
                                             IOServiceMatchingCallback callback, void* refCon);
    // The entry id the next published service gets.
    std::uint64_t nextEntryID();
    // Terminates every service still published whose entry id is `first` or later.
    void terminateFrom(std::uint64_t first);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<RegistryEntry>> services_;
    std::vector<std::weak_ptr<MatchNotification>> watchers_;
    std::uint64_t nextEntryID_ = 0x100000100;
};

}  // namespace qmh::iokit
