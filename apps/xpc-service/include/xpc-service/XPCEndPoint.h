// One XPC connection with its event handler, state machine and use count: one client's peer
// connection in the service, or a client's connection to the named service.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Refcounted.h"
#include "dispatch/dispatch.h"
#include "xpc/xpc.h"

class XPCMessage;

enum XPCEndPointError : std::uint32_t {
    kXPCEndPointMessage = 0,
    kXPCEndPointConnectionInvalid = 1,
    kXPCEndPointConnectionInterrupted = 2,
    kXPCEndPointTerminationImminent = 3,
    kXPCEndPointUnexpectedEvent = 4,
};

// The text of a code in diagnostics.
const char* xpcEndPointErrorText(std::uint32_t code);

class XPCEndPoint : public QMH::Core::Refcounted {
public:
    enum State : std::uint32_t {
        kStateCreated = 0,
        kStateActive = 1,
        kStateCancelling = 2,
        kStateSuspended = 3,
    };

    XPCEndPoint();
    // Client side: a connection to the Mach service (optionally privileged) or to the XPC
    // service of that name.
    XPCEndPoint(const char* serviceName, bool machService, bool privileged);
    // Service side: wraps a peer connection, taking one reference to it.
    explicit XPCEndPoint(xpc_connection_t connection);
    ~XPCEndPoint() override;

    // True when the message went out; false when nothing was sent (not active, no message,
    // or a message without a dictionary).
    [[nodiscard]] virtual bool sendMessage(const XPCMessage* message);
    // Blocks until the reply handler ran; the reply goes to *reply (the caller releases it).
    virtual XPCEndPointError sendMessageWithReply(XPCMessage* request, XPCMessage** reply,
                                                  dispatch_queue_t replyQueue);
    virtual void handleIncomingMessage(XPCMessage* message) = 0;
    virtual void handleConnectionError(XPCEndPointError error) = 0;
    // The peer hung up (or the connection failed): called at once, on a thread of the pool,
    // even while the connection is suspended and its last event waits. Nothing by default.
    virtual void handleHangUp() {}

    // Listens on the service `name` and hands each allowed peer connection to `handler`
    // (uid 0, this process's uid, and users and groups in QMH_XPC_ALLOWED_PEERS); never
    // returns.
    // NOLINTNEXTLINE(readability-identifier-naming)
    [[noreturn]] static void RunMachBasedXPCService(const char* name,
                                                    void (*handler)(xpc_connection_t));
    static XPCEndPointError parseIncomingXPCEvent(xpc_object_t event, XPCMessage** message);
    static void dumpXPCObjectDescription(xpc_object_t object);

    void resumeConnection();
    void setupEventHandler();
    void cancelConnection();
    void setDispatchQueue(dispatch_queue_t queue);
    void incrementOutstandingXPCUseCountLocked();
    bool decrementOutstandingXPCUseCountLocked();
    void decrementOutstandingXPCUseCount();

    // For tests and diagnostics: read under the mutex.
    std::uint32_t state();
    std::int32_t outstandingUseCount();

protected:
    // What the installed event handler does with each event.
    void handleXPCEvent(xpc_object_t event);

    xpc_connection_t connection_ = nullptr;
    // NOLINTNEXTLINE(readability-identifier-naming)
    std::mutex mMutex;  // non-recursive: state and use count, taken for every send
    std::uint32_t state_ = kStateCreated;
    std::int32_t outstandingXpcUseCount_ = 0;

private:
    struct Anchor;
    void initialise();
    void installHandlerLocked();
    // Waited on with mMutex; a POSIX condition, whose wait reports a failure.
    pthread_cond_t replyCondition_;
    // Shared with the installed handlers, so that an event never reaches a destroyed
    // endpoint.
    std::shared_ptr<Anchor> anchor_;
};

// Whether a peer with this user and these groups may use the service; `allowList` is the
// value of QMH_XPC_ALLOWED_PEERS (null: none): comma-separated user names or numbers, and
// groups as "@name" or "@number".
bool xpcPeerAllowed(uid_t uid, const gid_t* groups, std::size_t groupCount, const char* allowList);
