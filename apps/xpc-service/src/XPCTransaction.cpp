/*
 * Carries one request and its reply through an endpoint. Callers register the keys they expect,
 * call waitForReply to send the request and block, then call validateReply to check for required
 * keys. The transaction owns both messages and releases them when destroyed.
 */
#include "xpc-service/XPCTransaction.h"

#include "diag/Diagnostics.h"
#include "xpc-service/XPCEndPoint.h"
#include "xpc-service/XPCMessage.h"

// Takes over the caller's reference to the request without adding one; the destructor releases it.
XPCTransaction::XPCTransaction(XPCMessage* request) : request_(request) {}

XPCTransaction::~XPCTransaction() {
    if (request_ != nullptr) {
        request_->Release();
    }
    if (reply_ != nullptr) {
        reply_->Release();
    }
    uInt64Keys_.clear();
    stringKeys_.clear();
    shMemKeys_.clear();
    dataKeys_.clear();
}

bool XPCTransaction::waitForReply(XPCEndPoint* endpoint, dispatch_queue_t replyQueue) {
    // sendMessageWithReply can fail without writing the slot, so an old reply must be cleared
    // first or reply_ would keep pointing at a released message.
    if (reply_ != nullptr) {
        reply_->Release();
        reply_ = nullptr;
    }
    const XPCEndPointError code = endpoint->sendMessageWithReply(request_, &reply_, replyQueue);
    if (code != kXPCEndPointMessage) {
        QMH_DIAG("Error completing transaction (%s)", xpcEndPointErrorText(code));
        return false;
    }
    return true;
}

void XPCTransaction::expectUInt64KeyInReply(const char* key, std::uint64_t* destination,
                                            std::uint64_t defaultValue, bool required) {
    // Registering the same key again replaces the earlier expectation.
    uInt64Keys_[key] = {destination, nullptr, defaultValue, required};
}

void XPCTransaction::expectShMemKeyInReply(const char* key, void** address, std::uint64_t* size,
                                           bool required) {
    shMemKeys_[key] = {address, size, 0, required};
}

void XPCTransaction::expectDataKeyInReply(const char* key, void* buffer, std::size_t* byteCount,
                                          bool required) {
    dataKeys_[key] = {buffer, byteCount, 0, required};
}

// Needs a non-null reply_, which validateReply checks beforehand. The result points at the key
// inside the map, or is null when no required key is missing.
const std::string* XPCTransaction::missingRequiredKey(const Expectations& keys) const {
    for (const auto& [key, argument] : keys) {
        if (argument.required && !reply_->hasKey(key.c_str())) {
            return &key;
        }
    }
    return nullptr;
}

bool XPCTransaction::validateReply() {
    if (reply_ == nullptr) {
        QMH_DIAG("No reply to validate");
        return false;
    }
    // The table refers to the maps instead of copying them, which keeps the returned key pointer
    // valid for the log line.
    const struct {
        const Expectations& keys;
        const char* invalid;
    } kinds[] = {
        {uInt64Keys_, "Invalid reply - missing expected uint64_t values"},
        {stringKeys_, "Invalid reply - missing expected string values"},
        {shMemKeys_, "Invalid reply - missing expected shmem values"},
    };
    // Stops at the first missing required key; an absent optional key does not fail the reply.
    for (const auto& kind : kinds) {
        if (const std::string* key = missingRequiredKey(kind.keys)) {
            QMH_DIAG("Expected key '%s' not found in reply", key->c_str());
            QMH_DIAG("%s", kind.invalid);
            return false;
        }
    }
    return true;
}
