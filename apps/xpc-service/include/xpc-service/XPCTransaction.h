// The client half of one request: the request, its reply once it came, and the reply keys
// the request must bring back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/Refcounted.h"
#include "dispatch/dispatch.h"

class XPCEndPoint;
class XPCMessage;

class XPCTransaction : public QMH::Core::Refcounted {
public:
    struct ReplyArgument {
        void* destination = nullptr;
        void* secondDestination = nullptr;  // a size or byte count
        std::uint64_t defaultValue = 0;
        bool required = false;
    };

    // Takes over the caller's reference to `request`.
    explicit XPCTransaction(XPCMessage* request);
    ~XPCTransaction() override;

    XPCMessage* getRequest() const { return request_; }
    // Sends the request and waits for its reply; true when a reply came.
    bool waitForReply(XPCEndPoint* endpoint, dispatch_queue_t replyQueue);

    void expectUInt64KeyInReply(const char* key, std::uint64_t* destination,
                                std::uint64_t defaultValue, bool required);
    void expectShMemKeyInReply(const char* key, void** address, std::uint64_t* size, bool required);
    void expectDataKeyInReply(const char* key, void* buffer, std::size_t* byteCount, bool required);

    // True when a reply came with every required number, string and shared-memory key.
    virtual bool validateReply();

private:
    using Expectations = std::map<std::string, ReplyArgument>;
    // The first required key the reply lacks, or null.
    const std::string* missingRequiredKey(const Expectations& keys) const;

    XPCMessage* request_ = nullptr;
    XPCMessage* reply_ = nullptr;
    Expectations uInt64Keys_;
    Expectations stringKeys_;
    Expectations shMemKeys_;
    Expectations dataKeys_;
};
