#pragma once
// The state of a connection, shared by the files that do its work: Connection.cpp (socket
// setup and the public calls), ConnectionEvents.cpp (ending, delivering events and replies),
// ConnectionReceive.cpp (the frame reader), ConnectionSend.cpp (the send path),
// ConnectionReplyWait.cpp (a caller reading its own reply), ConnectionListener.cpp
// (accepting peers). Every socket is read and written by inline dispatch sources
// (non-blocking, on the watcher thread); events go to the target queue one at a time
// through the connection's own event list, replies straight to their handlers.
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Objects.h"
#include "xpc/Codec.h"

namespace qmh::xpc {

// Received events waiting for the handler; above this the socket is not read.
constexpr std::size_t kMaxPendingEvents = 1024;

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
    int pieces(iovec* iov, int max) const;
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

struct Connection : QMHXPCObject {
    enum class Role { kClient, kListener, kPeer };

    Connection(Role role, std::string name, std::uint64_t flags);
    ~Connection() override;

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
    PendingReply endWatch;  // runs once when the socket ends, suspended or not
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

    // socket setup and teardown (Connection.cpp)
    bool adoptSocketLocked(int s);
    void startReadingLocked();
    void closeSocketLocked();
    bool connectLocked();

    // ending and delivery (ConnectionEvents.cpp)
    void endLocked(bool final);
    static void deliverReply(PendingReply& p, xpc_object_t reply, bool byWatcher = false);
    void scheduleLocked();
    dispatch_queue_t claimDeliveryLocked();
    void drain();

    // reading (ConnectionReceive.cpp, on the watcher thread)
    void onReadable();
    int readOnce();
    int takeAhead();
    std::span<std::uint8_t> unread();
    int advance(std::size_t n);
    int headerComplete();
    void startBody(std::size_t length);
    int completeFrame();
    int fail(bool malformed, const char* why);
    bool aheadHave() const { return aheadBegin < aheadEnd; }
    // The socket as the reader sees it, without the connection's lock: it is closed only by
    // the read source's cancel handler, which never runs during a read.
    int fdSnapshot() { return readFd.load(std::memory_order_acquire); }

    // a caller reading its own reply (ConnectionReplyWait.cpp; defined where it is used)
    template <class Done>
    bool readUntil(const Done& done);

    // writing (ConnectionSend.cpp)
    bool flushLocked();
    void onWritable();
    void send(xpc_object_t message, FrameKind kind, PendingReply* reply);

    // listener (ConnectionListener.cpp)
    bool listenLocked();
    static void replaceStaleSocket(const sockaddr_un& addr, socklen_t len);
    void onAcceptable();
    void pauseAccepting();
    void endPause();
    bool makePauseTimerLocked();
    void endListenerLocked();
};

inline Connection* asConnection(xpc_object_t o) {
    return as<Connection>(o, XPC_TYPE_CONNECTION);
}

}  // namespace qmh::xpc
