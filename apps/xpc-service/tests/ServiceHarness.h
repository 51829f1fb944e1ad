// An in-process service object for one client over a socket pair, and the client's end:
// requests answered synchronously, requests whose reply must not come, and the device
// notifications the service sends unasked.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/PollUntil.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"

namespace qmh::xpcservice::test {

using qmh::testsupport::pollUntil;

// Device notifications are received on a queue of the tests (no main thread drains one).
inline dispatch_queue_t notificationQueue() {
    static dispatch_queue_t queue = [] {
        dispatch_queue_t q = dispatch_queue_create("test.notifications", DISPATCH_QUEUE_SERIAL);
        IOKitProxyXPCService::setNotificationQueue(q);
        return q;
    }();
    return queue;
}

// Makes the service object of one client connection.
using ServiceFactory = std::function<IOKitProxyXPCService*(xpc_connection_t)>;

class Client {
public:
    explicit Client(const ServiceFactory& make = {}) {
        notificationQueue();
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        xpc_connection_t serviceSide = qmh::xpc::connectionCreateFromSocket(sv[0]);
        service_ = make ? make(serviceSide) : new IOKitProxyXPCService(serviceSide);
        xpc_release(serviceSide);
        service_->Retain();  // the test's own reference, beside the connection's use
        service_->resumeConnection();
        service_->Release();
        connection_ = qmh::xpc::connectionCreateFromSocket(sv[1]);
        xpc_connection_set_event_handler(connection_, [this](xpc_object_t event) {
            std::lock_guard lock(mutex_);
            if (xpc_get_type(event) == XPC_TYPE_DICTIONARY) {
                events_.push_back(xpc_retain(event));
            } else if (event == XPC_ERROR_CONNECTION_INVALID) {
                ended_ = true;
            }
            cond_.notify_all();
        });
        xpc_connection_resume(connection_);
    }

    ~Client() {
        hangUp();
        {
            std::unique_lock lock(mutex_);
            cond_.wait(lock, [this] { return ended_; });
            for (xpc_object_t e : events_) {
                xpc_release(e);
            }
        }
        xpc_release(connection_);
        // The service goes once its connection's end was handled and its requests are done.
        EXPECT_TRUE(pollUntil([this] { return service_->retainCount() == 1; }));
        service_->Release();
    }

    void hangUp() { xpc_connection_cancel(connection_); }

    IOKitProxyXPCService* service() const { return service_; }

    // Sends the request (released here) and returns the reply (the caller releases it), or
    // null when the connection ended first.
    IOKitMessage* send(IOKitMessage* request) {
        xpc_object_t reply =
            xpc_connection_send_message_with_reply_sync(connection_, request->getXPCDictionary());
        request->Release();
        IOKitMessage* message = nullptr;
        if (xpc_get_type(reply) == XPC_TYPE_DICTIONARY) {
            message = new IOKitMessage(reply);
        }
        xpc_release(reply);
        return message;
    }

    // The status of a reply of the expected type (the reply is released).
    std::uint64_t status(IOKitMessage* request, std::uint64_t replyType = kIOKitStatusReply) {
        IOKitMessage* reply = send(request);
        if (reply == nullptr) {
            ADD_FAILURE() << "no reply";
            return ~0ull;
        }
        EXPECT_EQ(reply->getMessageType(), replyType);
        std::uint64_t code = ~0ull;
        reply->getValue(kIOReturnKey, code);
        reply->Release();
        return code;
    }

    // True when the request got no reply: once it was taken in (a later request on the same
    // connection was answered), no request is in flight and a round trip after that brought
    // nothing for it.
    bool unanswered(IOKitMessage* request) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        xpc_connection_send_message_with_reply(connection_, request->getXPCDictionary(), nullptr,
                                               [answered](xpc_object_t reply) {
                                                   if (xpc_get_type(reply) == XPC_TYPE_DICTIONARY) {
                                                       answered->store(true);
                                                   }
                                               });
        request->Release();
        roundTrip();
        EXPECT_TRUE(pollUntil([this] { return service_->requestsInFlight() == 0; }));
        roundTrip();
        return !answered->load();
    }

    // Sends the request (released here) as a plain message, with nowhere for a reply to go.
    void post(IOKitMessage* request) {
        xpc_connection_send_message(connection_, request->getXPCDictionary());
        request->Release();
    }

    void roundTrip() {
        IOKitMessage* reply = send(IOKitMessage::CreateHandshakeRequest());
        ASSERT_NE(reply, nullptr);
        reply->Release();
    }

    // Device notifications received so far (their "NotificationData").
    std::vector<std::vector<std::uint8_t>> notifications() {
        std::lock_guard lock(mutex_);
        std::vector<std::vector<std::uint8_t>> out;
        for (xpc_object_t e : events_) {
            if (xpc_dictionary_get_uint64(e, kMessageTypeKey) != kIOKitDeviceNotification) {
                continue;
            }
            std::size_t length = 0;
            const void* bytes = xpc_dictionary_get_data(e, kNotificationDataKey, &length);
            const auto* p = static_cast<const std::uint8_t*>(bytes);
            out.emplace_back(p, p + length);
        }
        return out;
    }

    bool waitForNotifications(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(60),
                              [&] { return events_.size() >= count; });
    }

private:
    IOKitProxyXPCService* service_ = nullptr;
    xpc_connection_t connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<xpc_object_t> events_;
    bool ended_ = false;
};

}  // namespace qmh::xpcservice::test
