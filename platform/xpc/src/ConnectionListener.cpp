// A listener: binds or takes its socket, accepts peers, and pauses when out of descriptors.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Connection.h"
#include "ServiceSocket.h"
#include "diag/Diagnostics.h"

namespace {

// How long accepting pauses when the process is out of descriptors.
constexpr long kAcceptPauseNs = 100 * 1000 * 1000;

}  // namespace

namespace qmh::xpc {

bool Connection::listenLocked() {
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
void Connection::replaceStaleSocket(const sockaddr_un& addr, socklen_t len) {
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

void Connection::onAcceptable() {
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
void Connection::pauseAccepting() {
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

void Connection::endPause() {
    std::lock_guard lock(mutex);
    std::uint64_t expirations;
    [[maybe_unused]] const ssize_t n = ::read(pauseTimer, &expirations, sizeof expirations);
    if (acceptPaused && pauseSource != nullptr) {
        acceptPaused = false;
        dispatch_suspend(pauseSource);
        dispatch_resume(acceptSource);
    }
}

bool Connection::makePauseTimerLocked() {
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

void Connection::endListenerLocked() {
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

}  // namespace qmh::xpc
