/*
 * Carries messages one way over a pair of connected Unix sockets: send() writes a message as one
 * packet at one end, and receive() reads it whole at the other. Each use of a descriptor holds the
 * lock shared and destroy() takes it exclusively, so a descriptor is not closed in the middle of a
 * send or a read. A closed descriptor is kept as -1, which is checked before use. The socket calls
 * do not block; waiting is done by polling outside the lock and trying again.
 */
#include "runloop/Port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace qmh::runloop {

std::shared_ptr<Port> Port::create() {
    int fds[2];
    // Sequenced-packet sockets keep message boundaries, so a 40-byte send comes out as one 40-byte
    // read.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        return nullptr;
    }
    // The receive end only reads and the send end only writes.
    ::shutdown(fds[0], SHUT_WR);
    ::shutdown(fds[1], SHUT_RD);
    return std::shared_ptr<Port>(new Port(fds[0], fds[1]));
}

Port::~Port() {
    destroy();
}

// May run twice, as when the destructor follows an explicit call: the -1 left behind makes the
// second pass skip both closes.
void Port::destroy() {
    std::unique_lock lock(mutex_);
    if (receiveFd_ >= 0) {
        ::close(receiveFd_);
        receiveFd_ = -1;
    }
    if (sendFd_ >= 0) {
        ::close(sendFd_);
        sendFd_ = -1;
    }
}

bool Port::alive() const {
    std::shared_lock lock(mutex_);
    return receiveFd_ >= 0;
}

int Port::receiveFd() const {
    std::shared_lock lock(mutex_);
    return receiveFd_;
}

kern_return_t Port::send(mach_msg_header_t* message, std::size_t size, bool wait) {
    if (message == nullptr || size < sizeof(mach_msg_header_t)) {
        return MACH_SEND_MSG_TOO_SMALL;
    }
    if (size > kMaxMessageSize) {
        return MACH_SEND_TOO_LARGE;
    }
    message->msgh_size = static_cast<mach_msg_size_t>(size);
    for (;;) {
        {
            std::shared_lock lock(mutex_);
            if (sendFd_ < 0) {
                return MACH_SEND_INVALID_DEST;
            }
            ssize_t n = ::send(sendFd_, message, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(size)) {
                return MACH_MSG_SUCCESS;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                return MACH_SEND_INVALID_DEST;
            }
            if (!wait) {
                return MACH_SEND_TIMED_OUT;
            }
        }
        // Wait for room outside the lock so a destroy() is not held up; it wakes us with
        // POLLNVAL or an error on the next attempt.
        int fd = -1;
        {
            std::shared_lock lock(mutex_);
            fd = sendFd_;
        }
        if (fd < 0) {
            return MACH_SEND_INVALID_DEST;
        }
        // The 100 ms limit makes a blocked sender look at sendFd_ again even if no event arrives.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

kern_return_t Port::sendMessage(mach_msg_id_t id, const void* body, std::size_t bodySize,
                                bool wait) {
    // Subtracting on the constant side avoids overflow: the header size plus a huge bodySize could
    // wrap round to a small number.
    if (bodySize > kMaxMessageSize - sizeof(mach_msg_header_t)) {
        return MACH_SEND_TOO_LARGE;
    }
    alignas(mach_msg_header_t) unsigned char buffer[kMaxMessageSize];
    mach_msg_header_t header{};
    header.msgh_id = id;
    std::memcpy(buffer, &header, sizeof header);
    if (bodySize > 0) {
        std::memcpy(buffer + sizeof header, body, bodySize);
    }
    return send(reinterpret_cast<mach_msg_header_t*>(buffer), sizeof header + bodySize, wait);
}

kern_return_t Port::receive(void* buffer, std::size_t capacity, std::size_t* size) {
    std::shared_lock lock(mutex_);
    if (receiveFd_ < 0) {
        return MACH_RCV_PORT_DIED;
    }
    for (;;) {
        // MSG_TRUNC makes recv report the real length, so an oversized message is detected
        // (and dropped, as it cannot be delivered whole).
        ssize_t n = ::recv(receiveFd_, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? MACH_RCV_TIMED_OUT
                                                             : MACH_RCV_PORT_DIED;
        }
        if (n == 0) {
            return MACH_RCV_TIMED_OUT;  // a zero-length datagram is not a message
        }
        // With a capacity of 100, a 300-byte packet gives n = 300 and is already gone from the
        // queue.
        if (static_cast<std::size_t>(n) > capacity) {
            return MACH_RCV_TOO_LARGE;
        }
        if (static_cast<std::size_t>(n) < sizeof(mach_msg_header_t)) {
            continue;  // not a message of ours
        }
        auto* header = static_cast<mach_msg_header_t*>(buffer);
        // Whatever the sender put in these two fields is replaced by the measured length and this
        // port's own name.
        header->msgh_size = static_cast<mach_msg_size_t>(n);
        header->msgh_local_port = name_;
        *size = static_cast<std::size_t>(n);
        return MACH_MSG_SUCCESS;
    }
}

kern_return_t Port::receiveWaiting(void* buffer, std::size_t capacity, std::size_t* size,
                                   int timeoutMs) {
    for (;;) {
        kern_return_t kr = receive(buffer, capacity, size);
        if (kr != MACH_RCV_TIMED_OUT) {
            return kr;
        }
        int fd = receiveFd();
        if (fd < 0) {
            return MACH_RCV_PORT_DIED;
        }
        pollfd p{fd, POLLIN, 0};
        // A negative timeout waits without end, in slices of 100 ms, so a destroyed port is
        // noticed on the next pass.
        int r = ::poll(&p, 1, timeoutMs < 0 ? 100 : timeoutMs);
        if (r == 0 && timeoutMs >= 0) {
            // The time is up, but a message may have come in just after the poll, so try once
            // more.
            return receive(buffer, capacity, size);
        }
    }
}

}  // namespace qmh::runloop
