// Connections over Unix stream sockets: socket setup and teardown, and the public calls
// that make, start, stop and describe a connection.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Connection.h"
#include "ServiceSocket.h"
#include "diag/Diagnostics.h"

using namespace qmh::xpc;

namespace qmh::xpc {

// The parameter is moved into the member of the same name, so the body must use this->name. The
// queue made here is the default target until another is set.
Connection::Connection(Role role, std::string name, std::uint64_t flags)
    : QMHXPCObject(XPC_TYPE_CONNECTION), role(role), name(std::move(name)), flags(flags) {
    target = dispatch_queue_create(("xpc." + this->name).c_str(), DISPATCH_QUEUE_SERIAL);
}

Connection::~Connection() {
    // Only reached when nothing runs any more: sources hold references while armed.
    closeSocketLocked();
    if (listenFd >= 0) {
        ::close(listenFd);
    }
    if (pauseTimer >= 0) {
        ::close(pauseTimer);
    }
    if (endWatch.queue != nullptr) {
        dispatch_release(endWatch.queue);
    }
    dispatch_release(target);
}

// False when the socket cannot be watched (out of descriptors); it is closed then.
bool Connection::adoptSocketLocked(int s) {
    fd = s;
    // A copy of fd for the reader, which looks at it without the mutex. The two must change
    // together.
    readFd.store(s, std::memory_order_release);
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        uid = cred.uid;
        pid = cred.pid;
        groups.assign(1, cred.gid);
        // Filled after the primary group. The kernel returns the size in bytes, so 12 means three
        // groups. With more than 256 groups the call fails and the primary one stands alone.
        gid_t more[256];
        socklen_t size = sizeof more;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, more, &size) == 0) {
            groups.insert(groups.end(), more, more + size / sizeof(gid_t));
        }
    }
    // A new stream begins at a frame boundary, so a half-read header from an earlier socket must
    // not be continued.
    headerHave = 0;
    haveHeader = false;
    frameFds.clear();
    readSource = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_READ,
                                                   static_cast<std::uintptr_t>(fd));
    writeSource = qmh::dispatch::createInlineSource(DISPATCH_SOURCE_TYPE_WRITE,
                                                    static_cast<std::uintptr_t>(fd));
    if (readSource == nullptr || writeSource == nullptr) {
        QMH_DIAG("cannot watch the socket of connection %s", name.c_str());
        // No handlers are set and no references taken yet, so cancelling and releasing is enough.
        // With readSource null, closeSocketLocked closes the descriptor itself.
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
    // s is captured by value because fd is already -1 when this runs. It must not take `mutex`,
    // which the thread in closeSocketLocked holds.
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
void Connection::startReadingLocked() {
    // A source may be resumed only once for each suspension, and libdispatch aborts on one too
    // many; readRunning guards against that.
    if (readSource != nullptr && !readRunning && !readPaused) {
        readRunning = true;
        dispatch_resume(readSource);
    }
}

void Connection::closeSocketLocked() {
    {
        // The scope ends before the cancel below: the cancel handler may run inside that call and
        // locks syncMutex itself, which would deadlock.
        std::lock_guard sync(syncMutex);
        if (syncReader && fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);  // wakes the caller waiting in poll
        }
    }
    // A cancelled source finishes without being resumed.
    if (readSource != nullptr) {
        // From here the descriptor belongs to the cancel handler, so it is closed directly only
        // when there is no read source.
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
    // Back to the state without a socket, which makes a second call harmless. Frames still waiting
    // in outq are dropped unsent.
    fd = -1;
    readFd.store(-1, std::memory_order_release);
    readPaused = false;
    readRunning = false;
    writeArmed = false;
    outq.clear();
    queuedBytes = 0;
    frameFds.clear();
}

// Connects while the socket still blocks, so the call ends in success or failure instead of a
// pending state, and switches to non-blocking before the sources see it.
bool Connection::connectLocked() {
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
    // Can be tested only after adoptSocketLocked, which asks the kernel for the peer's uid. If
    // that query failed, uid is still -1 and the service is refused.
    if ((flags & XPC_CONNECTION_MACH_SERVICE_PRIVILEGED) && uid != 0) {
        QMH_DIAG("service %s does not run as root (uid %u)", name.c_str(),
                 static_cast<unsigned>(uid));
        closeSocketLocked();
        return false;
    }
    return true;
}

}  // namespace qmh::xpc

xpc_connection_t xpc_connection_create(const char* name, dispatch_queue_t targetq) {
    return xpc_connection_create_mach_service(name, targetq, 0);
}

// Returns null for a bad name. The connection starts with a suspend count of 1 and touches no
// socket until it is resumed.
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

// Takes over fd, also on failure: the caller then gets a connection that has already ended, not
// null. The peer's credentials are known before the first resume, but reading waits for it.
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
        // Events may have queued up before there was a handler.
        c->scheduleLocked();
    }
}

void qmh::xpc::connectionSetEndHandler(xpc_connection_t connection, dispatch_queue_t queue,
                                       dispatch_block_t handler) {
    auto* c = asConnection(connection);
    if (c == nullptr || queue == nullptr || !handler) {
        return;
    }
    dispatch_retain(queue);
    PendingReply watch{queue, [h = std::move(handler)](xpc_object_t) { h(); }};
    std::lock_guard lock(c->mutex);
    // Tested under the mutex, so an end is either seen here and reported at once, or finds the
    // watch stored below.
    if (c->ended) {
        Connection::deliverReply(watch, XPC_ERROR_CONNECTION_INVALID);
        return;
    }
    // There is one watch at a time; the earlier handler is dropped without being run.
    if (c->endWatch.queue != nullptr) {
        dispatch_release(c->endWatch.queue);
    }
    c->endWatch = std::move(watch);
}

void xpc_connection_set_target_queue(xpc_connection_t connection, dispatch_queue_t targetq) {
    if (auto* c = asConnection(connection)) {
        if (targetq == nullptr) {
            targetq = dispatch_get_global_queue(0, 0);
        }
        // Retained before the old one is released, so setting the same queue again cannot free it
        // in between.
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
    // The count starts at 1: a new connection that is suspended once more stands at 2 and starts
    // at the second resume.
    if (c->suspendCount == 0) {
        QMH_DIAG("connection %s resumed more often than suspended", c->name.c_str());
        return;
    }
    if (--c->suspendCount > 0) {
        return;
    }
    if (!c->started && !c->ended) {
        // Set before connecting because adoptSocketLocked starts reading only on a started
        // connection. A peer has its socket already, so neither branch below applies and ok stays
        // true.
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
    // Starts a peer's reading. A client's was started while connecting, and readRunning makes this
    // call do nothing.
    c->startReadingLocked();
    c->scheduleLocked();
}

void xpc_connection_suspend(xpc_connection_t connection) {
    if (auto* c = asConnection(connection)) {
        std::lock_guard lock(c->mutex);
        // Changes the count alone; the socket and its sources are left as they are.
        ++c->suspendCount;
    }
}

void xpc_connection_cancel(xpc_connection_t connection) {
    if (auto* c = asConnection(connection)) {
        std::lock_guard lock(c->mutex);
        // A repeated cancel, or one after the connection has ended, does nothing.
        if (!c->ended) {
            c->endLocked(true);
        }
    }
}

// The uid the kernel recorded for the other end when the socket was adopted; -1 for a foreign
// object or while no socket has supplied one.
uid_t xpc_connection_get_euid(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return static_cast<uid_t>(-1);
    }
    std::lock_guard lock(c->mutex);
    return c->uid;
}

pid_t xpc_connection_get_pid(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return -1;
    }
    std::lock_guard lock(c->mutex);
    return c->pid;
}

// Returns a copy, so the caller can use it without the lock. The primary group comes first, and an
// empty list means that no credentials are known.
std::vector<gid_t> qmh::xpc::connectionGetGroups(xpc_connection_t connection) {
    auto* c = asConnection(connection);
    if (c == nullptr) {
        return {};
    }
    std::lock_guard lock(c->mutex);
    return c->groups;
}
