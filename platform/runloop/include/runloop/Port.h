#pragma once
// A message port: a receive right backed by a SOCK_SEQPACKET socket pair. Each send is one
// whole message (a mach_msg_header_t followed by its body) of at most kMaxMessageSize bytes.
// destroy() closes both ends; later sends and receives fail.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "runloop/Mach.h"

namespace qmh::runloop {

inline constexpr std::size_t kMaxMessageSize = 4096;

class Port {
public:
    // A new port, or null with errno set.
    static std::shared_ptr<Port> create();
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Sends one whole message. `message` starts with a header whose msgh_size is
    // overwritten with `size`. Without `wait` a full queue gives MACH_SEND_TIMED_OUT;
    // a destroyed port gives MACH_SEND_INVALID_DEST.
    kern_return_t send(mach_msg_header_t* message, std::size_t size, bool wait = false);
    // Builds the header (id, size) in front of `body` and sends it.
    kern_return_t sendMessage(mach_msg_id_t id, const void* body, std::size_t bodySize,
                              bool wait = false);
    // Takes the next message into `buffer` without waiting. MACH_RCV_TIMED_OUT when the queue
    // is empty; MACH_RCV_TOO_LARGE when the message does not fit (the message is dropped);
    // MACH_RCV_PORT_DIED after destroy(). On success *size is the message size.
    kern_return_t receive(void* buffer, std::size_t capacity, std::size_t* size);
    // Waits up to `timeoutMs` (negative: without limit) for a message, then receives it.
    kern_return_t receiveWaiting(void* buffer, std::size_t capacity, std::size_t* size,
                                 int timeoutMs);

    void destroy();
    bool alive() const;
    // The descriptor that becomes readable when a message is queued; -1 after destroy().
    // Valid while the port is alive; use withReceiveFd to hold it against a destroy().
    int receiveFd() const;
    // Runs f(fd) with the port held alive (fd is -1 when destroyed).
    template <class F>
    auto withReceiveFd(F&& f) const {
        std::shared_lock lock(mutex_);
        return f(receiveFd_);
    }
    // The name this port has in the port table (0 when it has none).
    mach_port_t name() const { return name_; }
    void setName(mach_port_t name) { name_ = name; }

private:
    Port(int receiveFd, int sendFd) : receiveFd_(receiveFd), sendFd_(sendFd) {}
    mutable std::shared_mutex mutex_;
    int receiveFd_ = -1;
    int sendFd_ = -1;
    mach_port_t name_ = MACH_PORT_NULL;
};

// What a driver holds to send to a client's port: it may outlive the port's destruction,
// after which sends fail with MACH_SEND_INVALID_DEST.
class SendRight {
public:
    explicit SendRight(std::shared_ptr<Port> port) : port_(std::move(port)) {}
    kern_return_t send(mach_msg_id_t id, const void* body, std::size_t bodySize) const {
        return port_ ? port_->sendMessage(id, body, bodySize) : MACH_SEND_INVALID_DEST;
    }
    kern_return_t send(mach_msg_header_t* message, std::size_t size) const {
        return port_ ? port_->send(message, size) : MACH_SEND_INVALID_DEST;
    }
    bool alive() const { return port_ && port_->alive(); }
    const std::shared_ptr<Port>& port() const { return port_; }

private:
    std::shared_ptr<Port> port_;
};

// The port object behind a name from mach_port_allocate (null when the name is not a live
// receive right). For fd-driven consumers such as a dispatch source.
std::shared_ptr<Port> portForName(mach_port_t name);
// Number of live port names, for leak tests.
std::size_t livePortCount();

}  // namespace qmh::runloop
