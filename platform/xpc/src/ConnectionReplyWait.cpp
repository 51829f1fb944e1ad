// A caller that waits for its reply.
#include <poll.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Connection.h"

using namespace qmh::xpc;

namespace qmh::xpc {

// A caller blocked on its reply reads the socket itself instead of waiting for the
// watcher thread to read it and wake the caller: one thread woken instead of two.
// False when it cannot take the reading over (another caller reads, reading is paused,
// no socket); `done` then waits as usual.
template <class Done>
bool Connection::readUntil(const Done& done) {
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

}  // namespace qmh::xpc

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
