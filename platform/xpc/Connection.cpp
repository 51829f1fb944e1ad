// Connections over Unix stream sockets. Every socket is read and written by inline dispatch
// sources (non-blocking, on the watcher thread); events go to the target queue one at a
// time through the connection's own event list, replies straight to their handlers.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Objects.h"
#include "ServiceSocket.h"
#include "core/Diagnostics.h"
#include "xpc/Codec.h"

using namespace qmh::xpc;

namespace {

// A peer that leaves this much unread in our send queue is dropped.
constexpr std::size_t kMaxQueuedBytes = 16u << 20;
// Received events waiting for the handler; above this the socket is not read.
constexpr std::size_t kMaxPendingEvents = 1024;
// Bodies up to this size are read into a buffer the connection keeps.
constexpr std::size_t kSmallBody = 64u << 10;
// A read at the start of a frame takes up to this much: a small frame whole, and what follows.
constexpr std::size_t kAheadSize = 16u << 10;
// Reads per readiness before other sources get their turn.
constexpr int kReadsPerWake = 64;
// Pieces handed to one sendmsg; a frame with more large data values than this sends the rest
// with the next call.
constexpr int kMaxPieces = 64;
// How long accepting pauses when the process is out of descriptors.
constexpr long kAcceptPauseNs = 100 * 1000 * 1000;

// A frame being sent: `bytes` with the large data values of `external` between them, sent
// from the values themselves (kept alive by `owners`) instead of from a copy.
struct Outgoing {
    std::vector<std::uint8_t> bytes;
    std::vector<ExternalBytes> external;
    std::vector<Ref> owners;
    std::size_t size = 0;  // of the whole frame
    std::size_t sent = 0;
    std::vector<UniqueFd> fds;  // go with the first byte

    // The unsent rest as at most `max` pieces.
    int pieces(iovec* iov, int max) const {
        int n = 0;
        std::size_t skip = sent;
        auto add = [&](const std::uint8_t* p, std::size_t len) {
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
};

// The last large body buffer given back by the values that used it, kept for the next large
// frame: its memory is mapped already (at most one body, 4 MiB, a connection).
struct BodyPool {
    std::mutex mutex;
    std::unique_ptr<std::uint8_t[]> spare;
    std::size_t spareSize = 0;
};

struct PendingReply {
    dispatch_queue_t queue = nullptr;  // retained; null: run the handler where the reply lands
    xpc_handler_t handler;
};

}  // namespace

struct Connection : QMHXPCObject {
    enum class Role { kClient, kListener, kPeer };

    Connection(Role role, std::string name, std::uint64_t flags)
        : QMHXPCObject(XPC_TYPE_CONNECTION), role(role), name(std::move(name)), flags(flags) {
        target = dispatch_queue_create(("xpc." + this->name).c_str(), DISPATCH_QUEUE_SERIAL);
    }
    ~Connection() override {
        // Only reached when nothing runs any more: sources hold references while armed.
        closeSocketLocked();
        if (listenFd >= 0) {
            ::close(listenFd);
        }
        if (pauseTimer >= 0) {
            ::close(pauseTimer);
        }
        dispatch_release(target);
    }

    // --- state, under mutex ---
    const Role role;
    const std::string name;
    const std::uint64_t flags;
    std::mutex mutex;
    dispatch_queue_t target = nullptr;
    xpc_handler_t handler;
    unsigned suspendCount = 1;
    bool started = false;  // resumed once: the connection keeps itself alive until its end
    bool ended = false;    // invalid for good
    bool finalQueued = false;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    pid_t pid = -1;
    std::vector<gid_t> groups;

    int fd = -1;
    std::atomic<int> readFd{-1};
    dispatch_source_t readSource = nullptr;
    dispatch_source_t writeSource = nullptr;
    bool writeArmed = false;
    bool readPaused = false;
    bool readRunning = false;
    std::deque<Outgoing> outq;
    std::size_t queuedBytes = 0;
    std::map<std::uint64_t, PendingReply> pending;
    std::uint64_t nextId = 1;
    std::deque<Ref> events;
    bool delivering = false;

    // Taken after `mutex` when both are held.
    std::mutex syncMutex;
    bool syncReader = false;     // a caller reads its own reply (readUntil)
    bool closeDeferred = false;  // the socket closes when that caller is done

    // read state, under readLock
    std::mutex readLock;
    int readingSock = -1;
    bool readerIsWatcher = false;  // else a caller waiting for its reply
    std::uint8_t header[kHeaderSize];
    std::size_t headerHave = 0;
    FrameHeader frame;
    bool haveHeader = false;
    // The body being read: small ones in a buffer kept for the next frame, large ones in
    // one of their own that the values may keep. Neither is cleared before reading.
    std::unique_ptr<std::uint8_t[]> smallBody;
    std::shared_ptr<std::uint8_t[]> largeBody;
    const std::shared_ptr<BodyPool> bodyPool = std::make_shared<BodyPool>();
    std::uint8_t* body = nullptr;
    std::size_t bodyLength = 0;
    std::size_t bodyHave = 0;
    std::vector<UniqueFd> frameFds;
    // Bytes read past the frame being read, with the descriptors that came with them.
    std::unique_ptr<std::uint8_t[]> ahead;
    std::size_t aheadBegin = 0;
    std::size_t aheadEnd = 0;
    int aheadSock = -1;
    std::vector<UniqueFd> aheadFds;

    // listener
    int listenFd = -1;
    bool boundPath = false;
    dispatch_source_t acceptSource = nullptr;
    dispatch_source_t pauseSource = nullptr;
    int pauseTimer = -1;
    bool acceptPaused = false;

    // ----- socket setup and teardown -----

    // False when the socket cannot be watched (out of descriptors); it is closed then.
    bool adoptSocketLocked(int s) {
        fd = s;
        readFd.store(s, std::memory_order_release);
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            uid = cred.uid;
            gid = cred.gid;
            pid = cred.pid;
            groups.assign(1, cred.gid);
            gid_t more[256];
            socklen_t size = sizeof more;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, more, &size) == 0) {
                groups.insert(groups.end(), more, more + size / sizeof(gid_t));
            }
        }
        headerHave = 0;
        haveHeader = false;
        frameFds.clear();
        readSource = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_READ,
                                                       static_cast<std::uintptr_t>(fd));
        writeSource = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_WRITE,
                                                        static_cast<std::uintptr_t>(fd));
        if (readSource == nullptr || writeSource == nullptr) {
            QMH_DIAG("cannot watch the socket of connection %s", name.c_str());
            for (dispatch_source_t* w : {&readSource, &writeSource}) {
                if (*w != nullptr) {
                    dispatch_source_cancel(*w);
                    dispatch_release(*w);
                    *w = nullptr;
                }
            }
            closeSocketLocked();
            return false;
        }
        // The sources keep the connection alive until their cancel handlers have run. The
        // socket closes in the read source's cancel handler, which runs after a read that is
        // in progress: its number is never reused under a running read.
        retain();
        dispatch_source_set_event_handler(readSource, [this] { onReadable(); });
        dispatch_source_set_cancel_handler(readSource, [this, s] {
            {
                std::lock_guard lock(syncMutex);  // may run inside closeSocketLocked
                if (syncReader) {
                    closeDeferred = true;  // the reading caller closes it when it is done
                } else {
                    ::close(s);
                }
            }
            release();
        });
        retain();
        dispatch_source_set_event_handler(writeSource, [this] { onWritable(); });
        dispatch_source_set_cancel_handler(writeSource, [this] { release(); });
        writeArmed = false;
        readRunning = false;
        if (started) {
            startReadingLocked();
        }
        return true;
    }

    // Peers are read only once resumed, so that a peer cancelled at once is never read.
    void startReadingLocked() {
        if (readSource != nullptr && !readRunning && !readPaused) {
            readRunning = true;
            dispatch_resume(readSource);
        }
    }

    void closeSocketLocked() {
        {
            std::lock_guard sync(syncMutex);
            if (syncReader && fd >= 0) {
                ::shutdown(fd, SHUT_RDWR);  // wakes the caller waiting in poll
            }
        }
        // A cancelled source finishes without being resumed.
        if (readSource != nullptr) {
            dispatch_source_cancel(readSource);
            dispatch_release(readSource);
            readSource = nullptr;
        } else if (fd >= 0) {
            ::close(fd);
        }
        if (writeSource != nullptr) {
            dispatch_source_cancel(writeSource);
            dispatch_release(writeSource);
            writeSource = nullptr;
        }
        fd = -1;
        readFd.store(-1, std::memory_order_release);
        readPaused = false;
        readRunning = false;
        writeArmed = false;
        outq.clear();
        queuedBytes = 0;
        frameFds.clear();
    }

    bool connectLocked() {
        sockaddr_un addr;
        socklen_t len = 0;
        if (!validServiceName(name.c_str()) || !socketPath(name, addr, len)) {
            return false;
        }
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            return false;
        }
        int r;
        do {
            r = ::connect(s, reinterpret_cast<sockaddr*>(&addr), len);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            ::close(s);
            return false;
        }
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
        if (!adoptSocketLocked(s)) {
            return false;
        }
        if ((flags & XPC_CONNECTION_MACH_SERVICE_PRIVILEGED) && uid != 0) {
            QMH_DIAG("service %s does not run as root (uid %u)", name.c_str(),
                     static_cast<unsigned>(uid));
            closeSocketLocked();
            return false;
        }
        return true;
    }

    // ----- ending -----

    // The socket is gone (peer closed, fault, cancel). A client's named connection is only
    // interrupted unless it was cancelled or could not connect.
    void endLocked(bool final) {
        const bool interrupt = !final && role == Role::kClient && !ended;
        closeSocketLocked();
        xpc_object_t error =
            interrupt ? XPC_ERROR_CONNECTION_INTERRUPTED : XPC_ERROR_CONNECTION_INVALID;
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [id, p] : waiting) {
            deliverReply(p, error);
        }
        if (interrupt) {
            events.push_back(Ref::retain(error));
        } else if (!ended) {
            ended = true;
            if (listenFd >= 0) {
                endListenerLocked();
            }
            events.push_back(Ref::retain(error));
            finalQueued = true;
        }
        scheduleLocked();
    }

    void endListenerLocked() {
        for (dispatch_source_t* s : {&acceptSource, &pauseSource}) {
            if (*s != nullptr) {
                dispatch_source_cancel(*s);
                dispatch_release(*s);
                *s = nullptr;
            }
        }
        if (pauseTimer >= 0) {
            ::close(pauseTimer);
            pauseTimer = -1;
        }
        if (boundPath) {
            sockaddr_un addr;
            socklen_t len = 0;
            if (socketPath(name, addr, len)) {
                ::unlink(addr.sun_path);
            }
        }
        // The accept source's own duplicate closes with it; ours goes now.
        ::close(listenFd);
        listenFd = -1;
    }

    // `byWatcher`: the watcher thread that read the reply runs the handler itself once its
    // read handler returned, if the reply queue is free then.
    static void deliverReply(PendingReply& p, xpc_object_t reply, bool byWatcher = false) {
        if (!p.handler) {
            return;
        }
        if (p.queue == nullptr) {
            p.handler(reply);
            return;
        }
        xpc_retain(reply);
        dispatch_block_t run = [h = std::move(p.handler), reply] {
            h(reply);
            xpc_release(reply);
        };
        if (byWatcher) {
            qmh::dispatch::runAfterCurrent(p.queue, std::move(run));
        } else {
            dispatch_async(p.queue, std::move(run));
        }
        dispatch_release(p.queue);
        p.queue = nullptr;
    }

    // ----- events -----

    void scheduleLocked() {
        if (dispatch_queue_t q = claimDeliveryLocked()) {
            dispatch_async(q, [this] { drain(); });
            dispatch_release(q);
        }
    }

    // The queue to run drain() on (retained, with a reference on this connection for the
    // drain), or null when no delivery is due.
    dispatch_queue_t claimDeliveryLocked() {
        if (delivering || suspendCount > 0 || events.empty()) {
            return nullptr;
        }
        delivering = true;
        retain();
        dispatch_retain(target);
        return target;
    }

    void drain() {
        std::unique_lock lock(mutex);
        while (!events.empty() && suspendCount == 0) {
            Ref event = std::move(events.front());
            events.pop_front();
            const bool last = finalQueued && events.empty() && ended &&
                              event.get() == XPC_ERROR_CONNECTION_INVALID;
            xpc_handler_t h = handler;
            if (readPaused && events.size() < kMaxPendingEvents / 2) {
                readPaused = false;
                startReadingLocked();
            }
            lock.unlock();
            if (h) {
                h(event.get());
            }
            h = nullptr;
            event.reset();
            lock.lock();
            if (last) {
                finalQueued = false;
                handler = nullptr;  // XPC lets go of the handler after the last event
                if (started) {
                    started = false;
                    lock.unlock();
                    release();  // the reference the running connection held on itself
                    lock.lock();
                }
            }
        }
        delivering = false;
        scheduleLocked();
        lock.unlock();
        release();
    }

    // ----- reading (watcher thread) -----

    // Reads until a frame is complete (the source fires again while more is waiting: no
    // read is spent on finding the socket empty) or the socket is drained. A caller waiting
    // for its reply may be reading meanwhile; the source stays suspended until it is done.
    void onReadable() {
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

    // A caller blocked on its reply reads the socket itself instead of waiting for the
    // watcher thread to read it and wake the caller: one thread woken instead of two.
    // False when it cannot take the reading over (another caller reads, reading is paused,
    // no socket); `done` then waits as usual.
    template <class Done>
    bool readUntil(const Done& done) {
        dispatch_source_t source;
        int sock;
        {
            std::lock_guard lock(mutex);
            std::lock_guard sync(syncMutex);
            if (syncReader || readSource == nullptr || !readRunning || fd < 0) {
                return false;
            }
            syncReader = true;
            sock = fd;
            source = readSource;
            dispatch_retain(source);
            dispatch_suspend(source);
        }
        bool waitFirst;
        {
            std::lock_guard reading(readLock);  // a read already running finishes first
            waitFirst = !done();
        }
        if (waitFirst) {
            // The reply is not there yet: reading now would only find the socket empty.
            pollfd p{sock, POLLIN, 0};
            ::poll(&p, 1, -1);
        }
        for (;;) {
            int r;
            {
                std::lock_guard reading(readLock);  // a read already running finishes first
                readingSock = sock;
                readerIsWatcher = false;
                do {
                    r = done() ? -2 : readOnce();
                } while (r > 0);
                // Frames read ahead are taken now: no readiness would come for them.
                while (r != -1 && aheadHave()) {
                    r = readOnce() < 0 ? -1 : r;
                }
            }
            bool paused;
            {
                std::lock_guard lock(mutex);
                paused = readPaused || fd != sock;
            }
            if (r != 0 || paused) {
                break;
            }
            pollfd p{sock, POLLIN, 0};
            ::poll(&p, 1, -1);
        }
        std::lock_guard lock(mutex);
        std::lock_guard sync(syncMutex);
        syncReader = false;
        if (closeDeferred) {
            closeDeferred = false;
            ::close(sock);
        }
        dispatch_resume(source);
        dispatch_release(source);
        return true;
    }

    // 1: part of a frame was read, go on; 2: a frame is complete; 0: nothing to read;
    // -1: the connection ended. Bytes read ahead are taken before the socket is read again.
    int readOnce() {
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
        std::uint8_t* dst;
        std::size_t want;
        if (readAhead) {
            if (!ahead) {
                ahead.reset(new std::uint8_t[kAheadSize]);
            }
            dst = ahead.get();
            want = kAheadSize;
        } else if (!haveHeader) {
            dst = header + headerHave;
            want = kHeaderSize - headerHave;
        } else {
            dst = body + bodyHave;
            want = bodyLength - bodyHave;
        }
        if (want == 0) {
            return completeFrame();
        }
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
        iovec iov{dst, want};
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
        if (!haveHeader) {
            headerHave += static_cast<std::size_t>(n);
            return headerHave < kHeaderSize ? 1 : headerComplete();
        }
        bodyHave += static_cast<std::size_t>(n);
        return bodyHave == bodyLength ? completeFrame() : 1;
    }

    bool aheadHave() const { return aheadBegin < aheadEnd; }

    // Moves bytes read ahead into the frame being read; results as readOnce.
    int takeAhead() {
        const std::uint8_t* from = ahead.get() + aheadBegin;
        const std::size_t have = aheadEnd - aheadBegin;
        int result;
        if (!haveHeader) {
            const std::size_t used = std::min(have, kHeaderSize - headerHave);
            std::memcpy(header + headerHave, from, used);
            headerHave += used;
            aheadBegin += used;
            result = headerHave < kHeaderSize ? 1 : headerComplete();
        } else {
            const std::size_t used = std::min(have, bodyLength - bodyHave);
            std::memcpy(body + bodyHave, from, used);
            bodyHave += used;
            aheadBegin += used;
            result = bodyHave == bodyLength ? completeFrame() : 1;
        }
        if (result >= 0 && !aheadHave()) {
            aheadBegin = aheadEnd = 0;
            if (!aheadFds.empty() && (haveHeader || headerHave == 0)) {
                return fail(true, "descriptors without a header");
            }
        }
        return result;
    }

    int headerComplete() {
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

    void startBody(std::size_t length) {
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

    // The socket as the reader sees it, without the connection's lock: it is closed only by
    // the read source's cancel handler, which never runs during a read.
    int fdSnapshot() { return readFd.load(std::memory_order_acquire); }

    int completeFrame() {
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

    int fail(bool malformed, const char* why) {
        frameFds.clear();
        aheadBegin = aheadEnd = 0;
        aheadFds.clear();
        std::lock_guard lock(mutex);
        if (fd != readingSock) {
            return -1;  // ended meanwhile by someone else
        }
        if (malformed) {
            QMH_DIAG("connection %s (pid %d) dropped: %s", name.c_str(), static_cast<int>(pid),
                     why);
        }
        endLocked(role != Role::kClient || malformed);
        return -1;
    }

    // ----- writing -----

    // Writes what the socket takes now. False when the connection failed.
    bool flushLocked() {
        while (!outq.empty()) {
            Outgoing& o = outq.front();
            iovec iov[kMaxPieces];
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<std::size_t>(o.pieces(iov, kMaxPieces));
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
            if (o.sent == 0 && !o.fds.empty()) {
                msg.msg_control = control;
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

    void onWritable() {
        std::lock_guard lock(mutex);
        if (fd >= 0 && !flushLocked()) {
            endLocked(role != Role::kClient);
        }
    }

    // Queues one frame; replies and errors for `reply` as the connection's state says.
    void send(xpc_object_t message, FrameKind kind, PendingReply* reply) {
        auto* d = asDictionary(message);
        if (d == nullptr) {
            QMH_DIAG("only dictionaries can be sent");
            if (reply != nullptr) {
                deliverReply(*reply, XPC_ERROR_CONNECTION_INVALID);
            }
            return;
        }
        Outgoing o;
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
        h.kind = d->replyTo != 0 ? FrameKind::kReply : kind;
        h.replyTo = d->replyTo;
        o.size = o.bytes.size();
        for (const ExternalBytes& e : o.external) {
            o.owners.push_back(Ref::retain(e.owner));
            o.size += e.length;
        }
        h.bodyLength = static_cast<std::uint32_t>(o.size - kHeaderSize);
        h.descriptorCount = static_cast<std::uint32_t>(o.fds.size());

        std::unique_lock lock(mutex);
        if (ended || role == Role::kListener || (fd < 0 && role != Role::kClient)) {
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
        if (reply != nullptr) {
            pending[h.id] = std::move(*reply);
            reply->queue = nullptr;
        }
        queuedBytes += o.size;
        outq.push_back(std::move(o));
        if (!flushLocked()) {
            endLocked(role != Role::kClient);
            return;
        }
        if (queuedBytes > kMaxQueuedBytes) {
            QMH_DIAG("connection %s (pid %d) dropped: its peer leaves %zu bytes unread",
                     name.c_str(), static_cast<int>(pid), queuedBytes);
            endLocked(true);
        }
    }

    // ----- listener -----

    bool listenLocked() {
        sockaddr_un addr;
        socklen_t len = 0;
        if (!validServiceName(name.c_str()) || !socketPath(name, addr, len)) {
            QMH_DIAG("bad service name '%s'", name.c_str());
            return false;
        }
        int s = activatedSocket(name);
        if (s < 0) {
            s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (s < 0) {
                return false;
            }
            int r = ::bind(s, reinterpret_cast<sockaddr*>(&addr), len);
            if (r != 0 && errno == EADDRINUSE) {
                replaceStaleSocket(addr, len);
                r = ::bind(s, reinterpret_cast<sockaddr*>(&addr), len);
            }
            if (r != 0) {
                QMH_DIAG("cannot bind %s (%d)", addr.sun_path, errno);
                ::close(s);
                return false;
            }
            struct stat st {};
            if (::stat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) ||
                ::chmod(addr.sun_path, 0660) != 0 || ::listen(s, SOMAXCONN) != 0) {
                QMH_DIAG("cannot listen on %s (%d)", addr.sun_path, errno);
                ::close(s);
                return false;
            }
            boundPath = true;
        }
        listenFd = s;
        acceptSource = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_READ,
                                                         static_cast<std::uintptr_t>(s));
        if (acceptSource == nullptr || !makePauseTimerLocked()) {
            return false;
        }
        retain();
        dispatch_source_set_event_handler(acceptSource, [this] { onAcceptable(); });
        dispatch_source_set_cancel_handler(acceptSource, [this] { release(); });
        dispatch_resume(acceptSource);
        return true;
    }

    // A socket file of a service that no longer runs is removed; a live service means a
    // second copy of this one was started: that is a fault of the installation.
    static void replaceStaleSocket(const sockaddr_un& addr, socklen_t len) {
        struct stat st {};
        if (::lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            QMH_DIAG("%s exists and is not a socket", addr.sun_path);
            std::exit(EXIT_FAILURE);
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live =
            probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
        const int err = errno;
        if (probe >= 0) {
            ::close(probe);
        }
        if (live || (err != ECONNREFUSED && err != ENOENT)) {
            QMH_DIAG("another process serves %s already", addr.sun_path);
            std::exit(EXIT_FAILURE);
        }
        ::unlink(addr.sun_path);
    }

    void onAcceptable() {
        for (;;) {
            int s;
            {
                std::lock_guard lock(mutex);
                if (listenFd < 0) {
                    return;
                }
                s = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            }
            if (s < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pauseAccepting();
                    return;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return;
                }
                continue;  // the client gave up meanwhile
            }
            auto* peer = new Connection(Role::kPeer, name, 0);
            bool watched;
            {
                std::lock_guard lock(peer->mutex);
                watched = peer->adoptSocketLocked(s);
            }
            if (!watched) {
                peer->release();
                pauseAccepting();
                return;
            }
            std::lock_guard lock(mutex);
            events.push_back(Ref::adopt(peer));
            scheduleLocked();
        }
    }

    // Out of descriptors: stop accepting for a while instead of waking at once again. The
    // timer exists from the start: no descriptor can be had for it now.
    void pauseAccepting() {
        std::lock_guard lock(mutex);
        if (acceptSource == nullptr || pauseSource == nullptr || acceptPaused) {
            return;
        }
        QMH_DIAG("out of descriptors; accepting on %s pauses", name.c_str());
        itimerspec delay{};
        delay.it_value.tv_nsec = kAcceptPauseNs;
        if (::timerfd_settime(pauseTimer, 0, &delay, nullptr) != 0) {
            return;  // level-triggered accept retries; nothing better to do without a timer
        }
        acceptPaused = true;
        dispatch_suspend(acceptSource);
        dispatch_resume(pauseSource);
    }

    void endPause() {
        std::lock_guard lock(mutex);
        std::uint64_t expirations;
        [[maybe_unused]] const ssize_t n = ::read(pauseTimer, &expirations, sizeof expirations);
        if (acceptPaused && pauseSource != nullptr) {
            acceptPaused = false;
            dispatch_suspend(pauseSource);
            dispatch_resume(acceptSource);
        }
    }

    bool makePauseTimerLocked() {
        pauseTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (pauseTimer < 0) {
            return false;
        }
        pauseSource = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_READ,
                                                        static_cast<unsigned>(pauseTimer));
        if (pauseSource == nullptr) {
            return false;
        }
        retain();
        dispatch_source_set_event_handler(pauseSource, [this] { endPause(); });
        dispatch_source_set_cancel_handler(pauseSource, [this] { release(); });
        return true;  // suspended until a pause
    }
};

namespace {

Connection* asConnection(xpc_object_t o) {
    return as<Connection>(o, XPC_TYPE_CONNECTION);
}

}  // namespace

xpc_connection_t xpc_connection_create(const char* name, dispatch_queue_t targetq) {
    return xpc_connection_create_mach_service(name, targetq, 0);
}

xpc_connection_t xpc_connection_create_mach_service(const char* name, dispatch_queue_t targetq,
                                                    std::uint64_t flags) {
    if (!validServiceName(name)) {
        QMH_DIAG("bad service name '%s'", name ? name : "(null)");
        return nullptr;
    }
    auto* c =
        new Connection((flags & XPC_CONNECTION_MACH_SERVICE_LISTENER) ? Connection::Role::kListener
                                                                      : Connection::Role::kClient,
                       name, flags);
    if (targetq != nullptr) {
        xpc_connection_set_target_queue(c, targetq);
    }
    return c;
}

xpc_connection_t qmh::xpc::connectionCreateFromSocket(int fd) {
    auto* c = new Connection(Connection::Role::kPeer, "socket", 0);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(c->mutex);
    if (!c->adoptSocketLocked(fd)) {
        c->endLocked(true);
    }
    return c;
}

void xpc_connection_set_event_handler(xpc_connection_t connection, xpc_handler_t handler) {
    if (auto* c = asConnection(connection)) {
        std::lock_guard lock(c->mutex);
        c->handler = std::move(handler);
        c->scheduleLocked();
    }
}

void xpc_connection_set_target_queue(xpc_connection_t connection, dispatch_queue_t targetq) {
    if (auto* c = asConnection(connection)) {
        if (targetq == nullptr) {
            targetq = dispatch_get_global_queue(0, 0);
        }
        dispatch_retain(targetq);
        std::lock_guard lock(c->mutex);
        dispatch_release(c->target);
        c->target = targetq;
    }
}

void xpc_connection_resume(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return;
    }
    std::lock_guard lock(c->mutex);
    if (c->suspendCount == 0) {
        QMH_DIAG("connection %s resumed more often than suspended", c->name.c_str());
        return;
    }
    if (--c->suspendCount > 0) {
        return;
    }
    if (!c->started && !c->ended) {
        c->started = true;
        c->retain();  // alive until its last event
        bool ok = true;
        if (c->role == Connection::Role::kListener) {
            ok = c->listenLocked();
        } else if (c->role == Connection::Role::kClient) {
            ok = c->connectLocked();
        }
        if (!ok) {
            c->endLocked(true);
        }
    }
    c->startReadingLocked();
    c->scheduleLocked();
}

void xpc_connection_suspend(xpc_connection_t connection) {
    if (auto* c = asConnection(connection)) {
        std::lock_guard lock(c->mutex);
        ++c->suspendCount;
    }
}

void xpc_connection_cancel(xpc_connection_t connection) {
    if (auto* c = asConnection(connection)) {
        std::lock_guard lock(c->mutex);
        if (!c->ended) {
            c->endLocked(true);
        }
    }
}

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

xpc_object_t xpc_connection_send_message_with_reply_sync(xpc_connection_t connection,
                                                         xpc_object_t message) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return xpc_retain(XPC_ERROR_CONNECTION_INVALID);
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable cond;
        xpc_object_t reply = nullptr;
    };
    auto wait = std::make_shared<Wait>();
    PendingReply p;
    p.handler = [wait](xpc_object_t reply) {
        std::lock_guard lock(wait->mutex);
        wait->reply = xpc_retain(reply);
        wait->cond.notify_one();
    };
    c->send(message, FrameKind::kRequest, &p);
    auto arrived = [&] {
        std::lock_guard lock(wait->mutex);
        return wait->reply != nullptr;
    };
    if (!arrived()) {
        c->readUntil(arrived);
    }
    std::unique_lock lock(wait->mutex);
    wait->cond.wait(lock, [&] { return wait->reply != nullptr; });
    return wait->reply;
}

const char* xpc_connection_get_name(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    return c ? c->name.c_str() : nullptr;
}

uid_t xpc_connection_get_euid(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return static_cast<uid_t>(-1);
    }
    std::lock_guard lock(c->mutex);
    return c->uid;
}

gid_t xpc_connection_get_egid(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return static_cast<gid_t>(-1);
    }
    std::lock_guard lock(c->mutex);
    return c->gid;
}

pid_t xpc_connection_get_pid(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return -1;
    }
    std::lock_guard lock(c->mutex);
    return c->pid;
}

std::vector<gid_t> qmh::xpc::connectionGetGroups(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return {};
    }
    std::lock_guard lock(c->mutex);
    return c->groups;
}
