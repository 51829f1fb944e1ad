// How a connection ends, and how its events and replies reach their handlers.
#include <mutex>
#include <utility>

#include "Connection.h"

namespace qmh::xpc {

// The socket is gone (peer closed, fault, cancel). A client's named connection is only
// interrupted unless it was cancelled or could not connect.
void Connection::endLocked(bool final) {
    const bool interrupt = !final && role == Role::kClient && !ended;
    closeSocketLocked();
    xpc_object_t error =
        interrupt ? XPC_ERROR_CONNECTION_INTERRUPTED : XPC_ERROR_CONNECTION_INVALID;
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& [id, p] : waiting) {
        deliverReply(p, error);
    }
    deliverReply(endWatch, error);
    endWatch.handler = nullptr;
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

// `byWatcher`: the watcher thread that read the reply runs the handler itself once its
// read handler returned, if the reply queue is free then.
void Connection::deliverReply(PendingReply& p, xpc_object_t reply, bool byWatcher) {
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

void Connection::scheduleLocked() {
    if (dispatch_queue_t q = claimDeliveryLocked()) {
        dispatch_async(q, [this] { drain(); });
        dispatch_release(q);
    }
}

// The queue to run drain() on (retained, with a reference on this connection for the
// drain), or null when no delivery is due.
dispatch_queue_t Connection::claimDeliveryLocked() {
    if (delivering || suspendCount > 0 || events.empty()) {
        return nullptr;
    }
    delivering = true;
    retain();
    dispatch_retain(target);
    return target;
}

void Connection::drain() {
    std::unique_lock lock(mutex);
    while (!events.empty() && suspendCount == 0) {
        Ref event = std::move(events.front());
        events.pop_front();
        const bool last =
            finalQueued && events.empty() && ended && event.get() == XPC_ERROR_CONNECTION_INVALID;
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

}  // namespace qmh::xpc
