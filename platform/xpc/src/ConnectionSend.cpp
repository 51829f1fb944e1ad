// The send path: frames encoded, queued and written as the socket takes them.
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Connection.h"
#include "diag/Diagnostics.h"

using namespace qmh::xpc;

namespace {

// A peer that leaves this much unread in our send queue is dropped.
constexpr std::size_t kMaxQueuedBytes = 16u << 20;
// Pieces handed to one sendmsg; a frame with more large data values than this sends the rest
// with the next call.
constexpr int kMaxPieces = 64;

}  // namespace

namespace qmh::xpc {

// Lists the bytes still to be sent, in stream order: stretches of `bytes` with the external values
// set in at their offsets `at`. `sent` is used up piece by piece. With 100 bytes, one external
// value of 1000 at offset 40 and `sent` 50, the first 40 are skipped, then 10 of the value, which
// leaves pieces of 990 and 60.
int Outgoing::pieces(iovec* iov, int max) const {
    int n = 0;
    std::size_t skip = sent;
    auto add = [&](const std::uint8_t* p, std::size_t len) {
        // Equality also drops empty pieces, as between two values at the same offset, so they take
        // up no slot.
        if (skip >= len) {
            skip -= len;
            return;
        }
        if (n < max) {
            iov[n++] = iovec{const_cast<std::uint8_t*>(p + skip), len - skip};
        }
        skip = 0;
    };
    std::size_t at = 0;
    for (const ExternalBytes& e : external) {
        add(bytes.data() + at, e.at - at);
        add(e.bytes, e.length);
        at = e.at;
    }
    add(bytes.data() + at, bytes.size() - at);
    return n;
}

// Writes what the socket takes now. False when the connection failed.
bool Connection::flushLocked() {
    while (!outq.empty()) {
        Outgoing& o = outq.front();
        iovec iov[kMaxPieces];
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(o.pieces(iov, kMaxPieces));
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
        // Descriptors go out only with the frame's first bytes: the reader counts them when the
        // header is complete and refuses any that arrive during the body. A later call for the
        // same frame must not attach them again.
        if (o.sent == 0 && !o.fds.empty()) {
            msg.msg_control = control;
            // Set before CMSG_FIRSTHDR, which yields null when the length has no room for a
            // header.
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * o.fds.size());
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * o.fds.size());
            for (std::size_t i = 0; i < o.fds.size(); ++i) {
                const int f = o.fds[i].get();
                std::memcpy(CMSG_DATA(c) + i * sizeof(int), &f, sizeof f);
            }
        }
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // The frame stays at the front with its `sent` count, and the write source armed below
            // carries on from there.
            if (errno == EAGAIN || errno == EINTR) {
                break;
            }
            return false;
        }
        if (o.sent == 0) {
            o.fds.clear();  // the kernel holds them now
        }
        o.sent += static_cast<std::size_t>(n);
        queuedBytes -= static_cast<std::size_t>(n);
        if (o.sent == o.size) {
            outq.pop_front();
        }
    }
    const bool wantWrite = !outq.empty();
    // Suspends and resumes of a dispatch source are counted, so each is issued only when the
    // wanted state changes.
    if (wantWrite != writeArmed && writeSource != nullptr) {
        writeArmed = wantWrite;
        if (wantWrite) {
            dispatch_resume(writeSource);
        } else {
            dispatch_suspend(writeSource);
        }
    }
    return true;
}

void Connection::onWritable() {
    std::lock_guard lock(mutex);
    // The socket may have been closed between the wakeup and taking the lock.
    if (fd >= 0 && !flushLocked()) {
        endLocked(role != Role::kClient);
    }
}

// Queues one frame; replies and errors for `reply` as the connection's state says.
void Connection::send(xpc_object_t message, FrameKind kind, PendingReply* reply) {
    auto* d = asDictionary(message);
    if (d == nullptr) {
        QMH_DIAG("only dictionaries can be sent");
        if (reply != nullptr) {
            deliverReply(*reply, XPC_ERROR_CONNECTION_INVALID);
        }
        return;
    }
    Outgoing o;
    // Room for the header, which is filled in under the lock once the id is known. Offsets of
    // external values therefore count from the header's start.
    o.bytes.resize(kHeaderSize);
    std::vector<int> borrowed;
    std::string error;
    if (!encodeBody(message, o.bytes, borrowed, o.external, &error)) {
        QMH_DIAG("message not sent on %s: %s", name.c_str(), error.c_str());
        if (reply != nullptr) {
            deliverReply(*reply, XPC_ERROR_CONNECTION_INVALID);
        }
        return;
    }
    // The frame may wait in `outq` after this call returned, so it holds duplicates of its own; an
    // early return closes those already made.
    for (int f : borrowed) {
        o.fds.emplace_back(::fcntl(f, F_DUPFD_CLOEXEC, 0));
        if (!o.fds.back()) {
            QMH_DIAG("message not sent on %s: cannot hold its descriptors", name.c_str());
            if (reply != nullptr) {
                deliverReply(*reply, XPC_ERROR_CONNECTION_INVALID);
            }
            return;
        }
    }
    FrameHeader h;
    // A message that answers a request goes out as a reply, whatever kind the caller asked for.
    h.kind = d->replyTo != 0 ? FrameKind::kReply : kind;
    h.replyTo = d->replyTo;
    o.size = o.bytes.size();
    for (const ExternalBytes& e : o.external) {
        // The pieces point into the owner's memory, so it must live until the frame has left the
        // queue.
        o.owners.push_back(Ref::retain(e.owner));
        o.size += e.length;
    }
    h.bodyLength = static_cast<std::uint32_t>(o.size - kHeaderSize);
    h.descriptorCount = static_cast<std::uint32_t>(o.fds.size());

    std::unique_lock lock(mutex);
    // A client without a socket passes, since it connects on demand below.
    if (ended || role == Role::kListener || (fd < 0 && role != Role::kClient)) {
        // Without a queue the handler runs inside deliverReply, so the lock is let go first.
        lock.unlock();
        if (reply != nullptr) {
            deliverReply(*reply, XPC_ERROR_CONNECTION_INVALID);
        }
        return;
    }
    if (fd < 0 && !connectLocked()) {
        if (reply != nullptr) {
            lock.unlock();
            deliverReply(*reply, XPC_ERROR_CONNECTION_INVALID);
            lock.lock();
        }
        endLocked(true);
        return;
    }
    h.id = nextId++;
    encodeHeader(h, o.bytes.data());
    // Registered before the flush: if writing fails, endLocked finds the entry and answers it with
    // the error.
    if (reply != nullptr) {
        pending[h.id] = std::move(*reply);
        // The queue reference now belongs to the entry in `pending`; clearing it here keeps the
        // caller from releasing it too.
        reply->queue = nullptr;
    }
    queuedBytes += o.size;
    outq.push_back(std::move(o));
    if (!flushLocked()) {
        endLocked(role != Role::kClient);
        return;
    }
    // Checked after the flush, so only what the socket did not take counts: a 20 MiB frame of
    // which 1 MiB was written leaves 19 and ends the connection.
    if (queuedBytes > kMaxQueuedBytes) {
        QMH_DIAG("connection %s (pid %d) dropped: its peer leaves %zu bytes unread", name.c_str(),
                 static_cast<int>(pid), queuedBytes);
        endLocked(true);
    }
}

}  // namespace qmh::xpc

void xpc_connection_send_message(xpc_connection_t connection, xpc_object_t message) {
    if (auto* c = asConnection(connection)) {
        c->send(message, FrameKind::kMessage, nullptr);
    }
}

void xpc_connection_send_message_with_reply(xpc_connection_t connection, xpc_object_t message,
                                            dispatch_queue_t replyq, xpc_handler_t handler) {
    auto* c = asConnection(connection);
    if (c == nullptr || !handler) {
        return;
    }
    PendingReply p;
    if (replyq == nullptr) {
        std::lock_guard lock(c->mutex);
        replyq = c->target;
    }
    dispatch_retain(replyq);
    p.queue = replyq;
    p.handler = std::move(handler);
    c->send(message, FrameKind::kRequest, &p);
    if (p.queue != nullptr) {
        dispatch_release(p.queue);  // not taken (delivered or queued elsewhere)
    }
}
