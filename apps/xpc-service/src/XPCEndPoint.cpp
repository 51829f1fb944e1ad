/*
 * Wraps an XPC connection in a reference-counted endpoint that sends messages one way or with a
 * blocking reply, and can run a listener for new peers. Events enter through an Anchor shared with
 * the connection's handlers, are classified by parseIncomingXPCEvent and end in
 * handleIncomingMessage or handleConnectionError. The state moves from created through active and
 * cancelling to suspended. Resuming takes one use and a pending request takes another; each use
 * holds a reference, so the endpoint outlives the work in progress. mMutex guards the state, the
 * use count and the hand-over of replies.
 */
#include "xpc-service/XPCEndPoint.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "diag/Diagnostics.h"
#include "xpc-service/XPCMessage.h"

namespace {

struct ErrorText {
    std::uint32_t code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {kXPCEndPointConnectionInvalid, "connection invalid"},
    {kXPCEndPointConnectionInterrupted, "connection interrupted"},
    {kXPCEndPointTerminationImminent, "connection termination imminent"},
    {kXPCEndPointUnexpectedEvent, "unexpected XPC event"},
};

// The state of one blocking request, shared by the sender and the reply handler.
struct ReplyState {
    bool done = false;
    XPCMessage* reply = nullptr;
    // This default is what the sender reports when the request had no dictionary and no handler
    // ever ran.
    XPCEndPointError code = kXPCEndPointConnectionInvalid;
};

}  // namespace

// Codes outside the table, kXPCEndPointMessage among them, get the fallback text. The result is a
// string literal, so callers must not free it.
const char* xpcEndPointErrorText(std::uint32_t code) {
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == code) {
            return e.text;
        }
    }
    return "Unknown connection error";
}

// The endpoint as the connection's handlers see it: cleared when the endpoint goes, which
// waits for a handler running on another thread.
struct XPCEndPoint::Anchor {
    std::mutex mutex;
    std::condition_variable idle;
    // Null once detach() has run; handlers that arrive later then return without doing anything.
    XPCEndPoint* endpoint = nullptr;
    // Threads in a handler now: the event handler, and the hang-up handler beside it.
    std::vector<std::thread::id> runners;

    void run(xpc_object_t event) {
        with([event](XPCEndPoint* e) { e->handleXPCEvent(event); });
    }

    template <class F>
    void with(const F& f) {
        std::unique_lock lock(mutex);
        if (endpoint == nullptr) {
            return;
        }
        XPCEndPoint* e = endpoint;
        // A reference for the handler: the subclasses' destructors run before the one that
        // waits here, so an event must not reach an endpoint that is already going.
        if (!e->tryRetain()) {
            return;
        }
        const std::thread::id self = std::this_thread::get_id();
        runners.push_back(self);
        // The handler must run unlocked: its Release() may destroy the endpoint on this very
        // thread, and the destructor's detach() takes the same mutex.
        lock.unlock();
        f(e);
        e->Release();
        // The endpoint may be gone by now, so only the anchor's own members are used from here on.
        lock.lock();
        runners.erase(std::find(runners.begin(), runners.end(), self));
        idle.notify_all();
    }

    void detach() {
        std::unique_lock lock(mutex);
        endpoint = nullptr;
        // The endpoint may go from inside its own handler (the end of its lifecycle).
        idle.wait(lock, [this] {
            return runners.empty() ||
                   (runners.size() == 1 && runners.front() == std::this_thread::get_id());
        });
    }
};

// Each constructor calls this first, because the destructor uses the anchor and the condition
// whether or not a connection exists.
void XPCEndPoint::initialise() {
    pthread_cond_init(&replyCondition_, nullptr);
    anchor_ = std::make_shared<Anchor>();
    anchor_->endpoint = this;
}

XPCEndPoint::XPCEndPoint() {
    initialise();
}

XPCEndPoint::XPCEndPoint(const char* serviceName, bool machService, bool privileged) {
    initialise();
    if (machService) {
        connection_ = xpc_connection_create_mach_service(
            serviceName, nullptr, privileged ? XPC_CONNECTION_MACH_SERVICE_PRIVILEGED : 0);
    } else {
        connection_ = xpc_connection_create(serviceName, nullptr);
    }
}

// Takes its own reference to the peer connection, which the destructor gives back; the caller's
// reference is unaffected.
XPCEndPoint::XPCEndPoint(xpc_connection_t connection) {
    initialise();
    connection_ = xpc_retain(connection);
}

XPCEndPoint::~XPCEndPoint() {
    anchor_->detach();
    if (connection_ != nullptr) {
        // No event may reach this endpoint from now on: the handler goes first. The
        // connection is ended (it may still be open when the endpoint goes early, and one
        // never started must not be started by the resume that balances the suspension).
        xpc_connection_set_event_handler(connection_, [](xpc_object_t) {});
        xpc_connection_cancel(connection_);
        // A connection in the created state was never resumed, and one in the suspended state was
        // suspended when the last use ended. Both need one resume here, because XPC does not allow
        // a suspended connection to be released.
        if (state_ != kStateActive) {
            xpc_connection_resume(connection_);
        }
        xpc_release(connection_);
    }
    pthread_cond_destroy(&replyCondition_);
}

std::uint32_t XPCEndPoint::state() {
    std::lock_guard lock(mMutex);
    return state_;
}

std::int32_t XPCEndPoint::outstandingUseCount() {
    std::lock_guard lock(mMutex);
    return outstandingXpcUseCount_;
}

// The closures hold the anchor rather than the endpoint, so an installed handler neither keeps the
// endpoint alive nor reaches it after detach(). The end handler is given a global queue and can
// therefore overlap with the event handler.
void XPCEndPoint::installHandlerLocked() {
    if (connection_ == nullptr) {
        return;
    }
    std::shared_ptr<Anchor> anchor = anchor_;
    xpc_connection_set_event_handler(connection_,
                                     [anchor](xpc_object_t event) { anchor->run(event); });
    qmh::xpc::connectionSetEndHandler(connection_, dispatch_get_global_queue(0, 0), [anchor] {
        anchor->with([](XPCEndPoint* e) { e->handleHangUp(); });
    });
}

// Only the first call has an effect, as it moves the state out of created. The use taken here
// belongs to the open connection and is dropped by handleXPCEvent when the connection becomes
// invalid.
void XPCEndPoint::resumeConnection() {
    std::lock_guard lock(mMutex);
    if (state_ == kStateCreated) {
        // Set before the use is counted, since counting one in another state logs a diagnostic.
        state_ = kStateActive;
        incrementOutstandingXPCUseCountLocked();
        installHandlerLocked();
        if (connection_ != nullptr) {
            xpc_connection_resume(connection_);
        }
    }
}

void XPCEndPoint::setupEventHandler() {
    installHandlerLocked();
}

// Starts the shutdown without dropping the connection's use. Cancelling makes XPC deliver a
// connection-invalid event, and handleXPCEvent drops the use then.
void XPCEndPoint::cancelConnection() {
    std::lock_guard lock(mMutex);
    if (state_ == kStateActive) {
        if (connection_ != nullptr) {
            xpc_connection_cancel(connection_);
        }
        state_ = kStateCancelling;
    }
}

void XPCEndPoint::setDispatchQueue(dispatch_queue_t queue) {
    if (connection_ != nullptr) {
        xpc_connection_set_target_queue(connection_, queue);
    }
}

// True means the message was handed to XPC, not that the peer received it. The lock is held across
// the send so that the state cannot change between the check and the send.
bool XPCEndPoint::sendMessage(const XPCMessage* message) {
    std::lock_guard lock(mMutex);
    if (state_ == kStateActive && connection_ != nullptr && message != nullptr &&
        message->getXPCDictionary() != nullptr) {
        xpc_connection_send_message(connection_, message->getXPCDictionary());
        return true;
    }
    return false;  // nothing was sent
}

// Blocks until the reply handler has run on replyQueue, so a caller already running on that queue,
// if it is serial, would wait forever. On kXPCEndPointMessage the caller owns the message in the
// reply slot. The early returns leave the slot untouched, so callers should set it to null
// beforehand.
XPCEndPointError XPCEndPoint::sendMessageWithReply(XPCMessage* request, XPCMessage** reply,
                                                   dispatch_queue_t replyQueue) {
    if (request == nullptr || reply == nullptr) {
        QMH_DIAG("Invalid arguments");
        return kXPCEndPointConnectionInvalid;
    }
    XPCEndPointError result = kXPCEndPointConnectionInvalid;
    std::unique_lock lock(mMutex);
    if (state_ != kStateActive || connection_ == nullptr) {
        return result;
    }
    incrementOutstandingXPCUseCountLocked();
    // The handler writes only into the shared state; the slot is written here, after the
    // handler has run, so it is never touched once this call has returned.
    auto state = std::make_shared<ReplyState>();
    std::mutex* mutex = &mMutex;
    pthread_cond_t* condition = &replyCondition_;
    xpc_object_t dictionary = request->getXPCDictionary();
    auto handler = [state, mutex, condition](xpc_object_t event) {
        XPCMessage* message = nullptr;
        const XPCEndPointError code = parseIncomingXPCEvent(event, &message);
        if (code != kXPCEndPointMessage) {
            QMH_DIAG_AS("sendMessageWithReply", "XPC event error '%s'", xpcEndPointErrorText(code));
        }
        // The sender holds a use (and so a reference) until it has seen `done`.
        std::lock_guard lock(*mutex);
        state->reply = message;
        state->code = code;
        state->done = true;
        // All senders share one condition, so each must be woken; signalling a single thread could
        // pick one whose own reply is still pending.
        pthread_cond_broadcast(condition);
    };
    if (dictionary != nullptr) {
        xpc_connection_send_message_with_reply(connection_, dictionary, replyQueue, handler);
    } else {
        state->done = true;  // a message without a dictionary goes nowhere
    }
    // The wait releases mMutex, which lets the handler take it. The loop covers spurious wake-ups
    // and broadcasts meant for another sender: with two requests pending, the first reply wakes
    // both and one goes back to waiting.
    while (!state->done) {
        const int error = pthread_cond_wait(&replyCondition_, mMutex.native_handle());
        if (error != 0) {
            QMH_DIAG("Error waiting for reply (%ld)", static_cast<long>(error));
        }
    }
    *reply = state->reply;
    result = state->code;
    const bool last = decrementOutstandingXPCUseCountLocked();
    lock.unlock();
    // Release only after unlocking, as this may destroy the endpoint along with mMutex. The result
    // is already in a local by then.
    if (last) {
        Release();
    }
    return result;
}

// Requires mMutex. A state other than active is only logged; the use and its reference are taken
// regardless, so a matching decrement is still due.
void XPCEndPoint::incrementOutstandingXPCUseCountLocked() {
    if (state_ != kStateActive) {
        QMH_DIAG("Incrementing XPC use count on a non-active connection (state: %d)",
                 static_cast<int>(state_));
    }
    ++outstandingXpcUseCount_;
    AddRef();
}

// Requires mMutex. When the result is true, the caller must call Release() itself after unlocking.
// For example, with the connection and one request counted, the invalid event takes the count from
// 2 to 1 and releases here; the returning request takes it to 0, suspends the connection and gets
// true.
bool XPCEndPoint::decrementOutstandingXPCUseCountLocked() {
    --outstandingXpcUseCount_;
    if (outstandingXpcUseCount_ > 0) {
        Release();  // not the last reference: the caller still holds the use's
        return false;
    }
    if (state_ == kStateCancelling) {
        if (connection_ != nullptr) {
            xpc_connection_suspend(connection_);
        }
        state_ = kStateSuspended;
        return true;
    }
    QMH_DIAG("Null XPC use count but not in cancelling state (state: %d)",
             static_cast<int>(state_));
    return true;
}

void XPCEndPoint::decrementOutstandingXPCUseCount() {
    bool last = false;
    {
        std::lock_guard lock(mMutex);
        last = decrementOutstandingXPCUseCountLocked();
    }
    // Outside the lock: this release may destroy the endpoint and its mutex.
    if (last) {
        Release();
    }
}

// A dictionary yields kXPCEndPointMessage and a new message that the caller must release; with the
// other codes the slot is null. Passing a null slot turns even a dictionary into an unexpected
// event.
XPCEndPointError XPCEndPoint::parseIncomingXPCEvent(xpc_object_t event, XPCMessage** message) {
    if (message != nullptr) {
        *message = nullptr;
    }
    const xpc_type_t type = xpc_get_type(event);
    if (type == XPC_TYPE_ERROR) {
        // XPC's error objects are fixed singletons, so comparing pointers is enough to tell them
        // apart.
        if (event == XPC_ERROR_CONNECTION_INVALID) {
            return kXPCEndPointConnectionInvalid;
        }
        if (event == XPC_ERROR_TERMINATION_IMMINENT) {
            return kXPCEndPointTerminationImminent;
        }
        if (event == XPC_ERROR_CONNECTION_INTERRUPTED) {
            return kXPCEndPointConnectionInterrupted;
        }
        return kXPCEndPointUnexpectedEvent;
    }
    if (type == XPC_TYPE_DICTIONARY && message != nullptr) {
        *message = XPCMessage::CreateFromXPCDictionary(event);
        if (*message == nullptr) {
            QMH_DIAG("Could not create a valid message from incoming XPC event");
            return kXPCEndPointUnexpectedEvent;
        }
        return kXPCEndPointMessage;
    }
    return kXPCEndPointUnexpectedEvent;
}

void XPCEndPoint::dumpXPCObjectDescription(xpc_object_t object) {
    char* description = xpc_copy_description(object);
    std::free(description);
}

// The message is lent to handleIncomingMessage for the duration of the call and released
// afterwards. Of the errors, only connection-invalid ends the connection's use; an interruption or
// imminent termination is just reported.
void XPCEndPoint::handleXPCEvent(xpc_object_t event) {
    XPCMessage* message = nullptr;
    const XPCEndPointError code = parseIncomingXPCEvent(event, &message);
    if (code == kXPCEndPointMessage && message != nullptr) {
        handleIncomingMessage(message);
        message->Release();
        return;
    }
    bool decrementDue = false;
    if (code == kXPCEndPointConnectionInvalid) {
        std::lock_guard lock(mMutex);
        // The peer or the system ended the connection without cancelConnection(), so the move to
        // cancelling is made here; the decrement expects that state when the count reaches zero.
        if (state_ == kStateActive) {
            state_ = kStateCancelling;
            decrementDue = true;
        } else if (state_ == kStateCancelling) {
            decrementDue = true;
        }
    }
    // Called without mMutex, because an override may call state(), which locks it. It comes before
    // the decrement so that the override does not yet see the suspension which that decrement may
    // cause.
    handleConnectionError(code);
    if (decrementDue) {
        decrementOutstandingXPCUseCount();
    }
}

// Does not return: it exits the process if no listener can be created and otherwise stays in
// dispatch_main(). The handler receives a connection that has not been resumed, and must retain it
// to keep it.
void XPCEndPoint::RunMachBasedXPCService(const char* name, void (*handler)(xpc_connection_t)) {
    xpc_connection_t listener = xpc_connection_create_mach_service(
        name, dispatch_get_main_queue(), XPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (listener == nullptr) {
        std::exit(EXIT_FAILURE);
    }
    const char* allowList = std::getenv("QMH_XPC_ALLOWED_PEERS");
    xpc_connection_set_event_handler(listener, [handler, allowList](xpc_object_t event) {
        // A listener delivers each new client as a connection object; other events, such as errors
        // on the listener itself, are ignored.
        if (xpc_get_type(event) != XPC_TYPE_CONNECTION) {
            return;
        }
        const std::vector<gid_t> groups = qmh::xpc::connectionGetGroups(event);
        const uid_t uid = xpc_connection_get_euid(event);
        if (!xpcPeerAllowed(uid, groups.data(), groups.size(), allowList)) {
            QMH_DIAG_AS("RunMachBasedXPCService", "Refusing client pid %d uid %u",
                        static_cast<int>(xpc_connection_get_pid(event)),
                        static_cast<unsigned>(uid));
            xpc_connection_cancel(event);
            return;
        }
        handler(event);
    });
    xpc_connection_resume(listener);
    dispatch_main();
}
