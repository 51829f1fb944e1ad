#include "xpc-service/XPCTransaction.h"

#include "diag/Diagnostics.h"
#include "xpc-service/XPCEndPoint.h"
#include "xpc-service/XPCMessage.h"

XPCTransaction::XPCTransaction(XPCMessage* request) : mRequest(request) {}

XPCTransaction::~XPCTransaction() {
    if (mRequest != nullptr) {
        mRequest->Release();
    }
    if (mReply != nullptr) {
        mReply->Release();
    }
    mUInt64Keys.clear();
    mStringKeys.clear();
    mShMemKeys.clear();
    mDataKeys.clear();
}

bool XPCTransaction::waitForReply(XPCEndPoint* endpoint, dispatch_queue_t replyQueue) {
    if (mReply != nullptr) {
        mReply->Release();
        mReply = nullptr;
    }
    const XPCEndPointError code = endpoint->sendMessageWithReply(mRequest, &mReply, replyQueue);
    if (code != kXPCEndPointMessage) {
        QMH_DIAG("Error completing transaction (%s)", XPCEndPointErrorText(code));
        return false;
    }
    return true;
}

void XPCTransaction::expectUInt64KeyInReply(const char* key, std::uint64_t* destination,
                                            std::uint64_t defaultValue, bool required) {
    mUInt64Keys[key] = {destination, nullptr, defaultValue, required};
}

void XPCTransaction::expectShMemKeyInReply(const char* key, void** address, std::uint64_t* size,
                                           bool required) {
    mShMemKeys[key] = {address, size, 0, required};
}

void XPCTransaction::expectDataKeyInReply(const char* key, void* buffer, std::size_t* byteCount,
                                          bool required) {
    mDataKeys[key] = {buffer, byteCount, 0, required};
}

const std::string* XPCTransaction::missingRequiredKey(const Expectations& keys) const {
    for (const auto& [key, argument] : keys) {
        if (argument.required && !mReply->hasKey(key.c_str())) {
            return &key;
        }
    }
    return nullptr;
}

bool XPCTransaction::validateReply() {
    if (mReply == nullptr) {
        QMH_DIAG("No reply to validate");
        return false;
    }
    const struct {
        const Expectations& keys;
        const char* invalid;
    } kinds[] = {
        {mUInt64Keys, "Invalid reply - missing expected uint64_t values"},
        {mStringKeys, "Invalid reply - missing expected string values"},
        {mShMemKeys, "Invalid reply - missing expected shmem values"},
    };
    for (const auto& kind : kinds) {
        if (const std::string* key = missingRequiredKey(kind.keys)) {
            QMH_DIAG("Expected key '%s' not found in reply", key->c_str());
            QMH_DIAG("%s", kind.invalid);
            return false;
        }
    }
    return true;
}
