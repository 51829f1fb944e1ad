// The frame reader: header, descriptors and body off the socket, read ahead where it can,
// then decoded and handed on as an event or a reply.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Connection.h"
#include "diag/Diagnostics.h"

namespace {

// Bodies up to this size are read into a buffer the connection keeps.
constexpr std::size_t kSmallBody = 64u << 10;
// A read at the start of a frame takes up to this much: a small frame whole, and what follows.
constexpr std::size_t kAheadSize = 16u << 10;
// Reads per readiness before other sources get their turn.
constexpr int kReadsPerWake = 64;

}  // namespace

namespace qmh::xpc {

// Reads until a frame is complete (the source fires again while more is waiting: no
// read is spent on finding the socket empty) or the socket is drained. A caller waiting
// for its reply may be reading meanwhile; the source stays suspended until it is done.
void Connection::onReadable() {
    std::lock_guard reading(readLock);
    {
        std::lock_guard lock(syncMutex);
        if (syncReader) {
            return;
        }
    }
    readingSock = fdSnapshot();
    readerIsWatcher = true;
    for (int reads = 1;; ++reads) {
        const int r = readOnce();
        if (r < 0) {
            return;
        }
        if (aheadHave()) {
            continue;  // read already: no readiness would come for it
        }
        if (r == 0 || r == 2 || reads >= kReadsPerWake) {
            return;
        }
    }
}

// 1: part of a frame was read, go on; 2: a frame is complete; 0: nothing to read;
// -1: the connection ended. Bytes read ahead are taken before the socket is read again.
int Connection::readOnce() {
    const int sock = readingSock;
    if (sock < 0 || fdSnapshot() != sock) {
        return -1;
    }
    if (aheadHave()) {
        if (aheadSock == sock) {
            return takeAhead();
        }
        aheadBegin = aheadEnd = 0;  // of a socket that ended
        aheadFds.clear();
    }
    // At the start of a frame, header and body (and what follows) come in one read.
    const bool readAhead = !haveHeader && headerHave == 0;
    std::span<std::uint8_t> dst;
    if (readAhead) {
        if (!ahead) {
            ahead.reset(new std::uint8_t[kAheadSize]);
        }
        dst = {ahead.get(), kAheadSize};
    } else {
        dst = unread();
    }
    if (dst.empty()) {
        return completeFrame();
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    iovec iov{dst.data(), dst.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(sock, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return 0;
    }
    std::vector<UniqueFd> received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int f;
                std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
                received.emplace_back(f);
            }
        }
    }
    if (n <= 0) {
        return fail(false, nullptr);
    }
    if (msg.msg_flags & MSG_CTRUNC) {
        return fail(true, "descriptors truncated");
    }
    if (readAhead) {
        // Descriptors come with the frame that starts their part of the stream; the frames
        // starting in this read take them in order, as many as each header says.
        aheadSock = sock;
        aheadBegin = 0;
        aheadEnd = static_cast<std::size_t>(n);
        aheadFds = std::move(received);
        return takeAhead();
    }
    if (!received.empty()) {
        // Descriptors belong to the header of the frame they come with.
        if (haveHeader || frameFds.size() + received.size() > kMaxDescriptors) {
            return fail(true, "descriptors without a header");
        }
        for (auto& f : received) {
            frameFds.push_back(std::move(f));
        }
    }
    return advance(static_cast<std::size_t>(n));
}

// Where the frame being read goes on: the rest of its header, else of its body.
std::span<std::uint8_t> Connection::unread() {
    if (!haveHeader) {
        return {header + headerHave, kHeaderSize - headerHave};
    }
    return {body + bodyHave, bodyLength - bodyHave};
}

// Counts `n` bytes just placed at unread(); results as readOnce.
int Connection::advance(std::size_t n) {
    if (!haveHeader) {
        headerHave += n;
        return headerHave < kHeaderSize ? 1 : headerComplete();
    }
    bodyHave += n;
    return bodyHave == bodyLength ? completeFrame() : 1;
}

// Moves bytes read ahead into the frame being read; results as readOnce.
int Connection::takeAhead() {
    const std::span<std::uint8_t> to = unread();
    const std::size_t used = std::min(aheadEnd - aheadBegin, to.size());
    std::memcpy(to.data(), ahead.get() + aheadBegin, used);
    aheadBegin += used;
    const int result = advance(used);
    if (result >= 0 && !aheadHave()) {
        aheadBegin = aheadEnd = 0;
        if (!aheadFds.empty() && (haveHeader || headerHave == 0)) {
            return fail(true, "descriptors without a header");
        }
    }
    return result;
}

int Connection::headerComplete() {
    std::string error;
    if (!decodeHeader(header, frame, &error)) {
        return fail(true, error.c_str());
    }
    // Descriptors read ahead with this frame's start.
    while (frameFds.size() < frame.descriptorCount && !aheadFds.empty()) {
        frameFds.push_back(std::move(aheadFds.front()));
        aheadFds.erase(aheadFds.begin());
    }
    if (frameFds.size() != frame.descriptorCount) {
        return fail(true, "descriptor count mismatch");
    }
    if (!aheadFds.empty() && !aheadHave()) {
        return fail(true, "descriptors without a header");
    }
    haveHeader = true;
    startBody(frame.bodyLength);
    return bodyLength == 0 ? completeFrame() : 1;
}

void Connection::startBody(std::size_t length) {
    bodyLength = length;
    bodyHave = 0;
    if (length > kSmallBody) {
        std::unique_ptr<std::uint8_t[]> buffer;
        std::size_t size = 0;
        {
            std::lock_guard lock(bodyPool->mutex);
            if (bodyPool->spare && bodyPool->spareSize >= length) {
                buffer = std::move(bodyPool->spare);
                size = bodyPool->spareSize;
            }
        }
        if (!buffer) {
            buffer.reset(new std::uint8_t[length]);
            size = length;
        }
        body = buffer.get();
        largeBody = std::shared_ptr<std::uint8_t[]>(
            buffer.release(), [pool = bodyPool, size](std::uint8_t* p) {
                std::lock_guard lock(pool->mutex);
                if (pool->spare && pool->spareSize >= size) {
                    delete[] p;
                    return;
                }
                pool->spare.reset(p);
                pool->spareSize = size;
            });
        return;
    }
    if (!smallBody) {
        smallBody.reset(new std::uint8_t[kSmallBody]);
    }
    body = smallBody.get();
}

int Connection::completeFrame() {
    std::vector<int> raw;
    for (auto& f : frameFds) {
        raw.push_back(f.release());
    }
    frameFds.clear();
    std::string error;
    xpc_object_t object;
    const std::span<const std::uint8_t> bytes(body, bodyLength);
    if (largeBody) {
        // Large values keep the frame's buffer instead of a copy of their bytes.
        object = decodeBody(bytes, std::move(largeBody), raw, &error);
        largeBody.reset();
    } else {
        object = decodeBody(bytes, raw, &error);
    }
    body = nullptr;
    bodyLength = 0;
    for (int f : raw) {
        if (f >= 0) {
            ::close(f);
        }
    }
    haveHeader = false;
    headerHave = 0;
    if (object == nullptr) {
        return fail(true, error.c_str());
    }
    Ref message = Ref::adopt(object);
    auto* d = asDictionary(object);
    std::unique_lock lock(mutex);
    if (fd != readingSock) {
        // Ended while the frame was read: its last event is queued already, and nothing may
        // follow it (the connection lets go of itself only after that event).
        return -1;
    }
    if (frame.kind == FrameKind::kReply) {
        auto it = pending.find(frame.replyTo);
        if (it == pending.end()) {
            return 2;  // a reply nobody waits for (its request was given up)
        }
        PendingReply p = std::move(it->second);
        pending.erase(it);
        lock.unlock();
        deliverReply(p, object, readerIsWatcher);
        return 2;
    }
    d->requestId = frame.id;
    d->expectsReply = frame.kind == FrameKind::kRequest;
    events.push_back(std::move(message));
    if (events.size() >= kMaxPendingEvents && readRunning) {
        readPaused = true;
        readRunning = false;
        dispatch_suspend(readSource);
    }
    const int result = readPaused ? 0 : 2;
    // Handed to the queue after the lock is let go: the thread that runs the handler
    // does not wake only to wait for this one. The watcher thread runs the handler
    // itself once its read handler returned, if the queue is free then.
    if (dispatch_queue_t q = claimDeliveryLocked()) {
        lock.unlock();
        if (readerIsWatcher) {
            qmh::dispatch::runAfterCurrent(q, [this] { drain(); });
        } else {
            dispatch_async(q, [this] { drain(); });
        }
        dispatch_release(q);
    }
    return result;
}

int Connection::fail(bool malformed, const char* why) {
    frameFds.clear();
    aheadBegin = aheadEnd = 0;
    aheadFds.clear();
    std::lock_guard lock(mutex);
    if (fd != readingSock) {
        return -1;  // ended meanwhile by someone else
    }
    if (malformed) {
        QMH_DIAG("connection %s (pid %d) dropped: %s", name.c_str(), static_cast<int>(pid), why);
    }
    endLocked(role != Role::kClient || malformed);
    return -1;
}

}  // namespace qmh::xpc
