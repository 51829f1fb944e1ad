// The service program's tests' client and what they read of the service process.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/PollUntil.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"

namespace qmh::xpcservice::test {

using qmh::testsupport::pollUntil;

// Whether the socket accepts connections: its file appears at bind, before listen.
inline bool listening(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

// What a process holds, read from /proc.
struct Holdings {
    long fds = 0, memfdMaps = 0, threads = 0;
    bool operator==(const Holdings&) const = default;
};

inline long entries(const std::string& dir) {
    long n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(d);
    }
    return n;
}

inline Holdings holdings(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    Holdings h;
    h.fds = entries(proc + "/fd");
    h.threads = entries(proc + "/task");
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) {
        h.memfdMaps += line.find("/memfd:") != std::string::npos ? 1 : 0;
    }
    return h;
}

// What `pid` holds once two readings `apart` agree and it runs a thread, or nothing when that
// never comes within the poll's cap.
inline std::optional<Holdings> settledHoldings(
    pid_t pid, std::chrono::milliseconds apart = std::chrono::milliseconds(50)) {
    Holdings h;
    if (!pollUntil([&] {
            h = holdings(pid);
            std::this_thread::sleep_for(apart);
            return h == holdings(pid) && h.threads > 0;
        })) {
        return std::nullopt;
    }
    return h;
}

// The bytes of a data value of a message (none when the key is missing).
inline std::vector<std::uint8_t> dataBytes(XPCMessage* message, const char* key) {
    const void* p = nullptr;
    std::size_t n = 0;
    message->getDataValue(key, p, n);
    const auto* b = static_cast<const std::uint8_t*>(p);
    return b != nullptr ? std::vector<std::uint8_t>(b, b + n) : std::vector<std::uint8_t>{};
}

// A reply still to come, waited for with a bound.
class PendingReply {
public:
    // Whether the reply came within `cap`.
    bool wait(std::chrono::milliseconds cap = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, cap, [this] { return reply_ != nullptr; });
    }
    bool came() {
        std::lock_guard lock(mutex_);
        return reply_ != nullptr;
    }
    // The reply's IOReturn; all ones while none came, or when the connection ended instead.
    std::uint64_t code() {
        std::lock_guard lock(mutex_);
        return reply_ != nullptr && xpc_get_type(reply_) == XPC_TYPE_DICTIONARY
                   ? xpc_dictionary_get_uint64(reply_, kIOReturnKey)
                   : ~0ull;
    }
    // The reply (owned by this object), or null while none came.
    xpc_object_t reply() {
        std::lock_guard lock(mutex_);
        return reply_;
    }
    ~PendingReply() {
        if (reply_ != nullptr) {
            xpc_release(reply_);
        }
    }
    void deliver(xpc_object_t reply) {
        std::lock_guard lock(mutex_);
        reply_ = xpc_retain(reply);
        cond_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    xpc_object_t reply_ = nullptr;
};

// The client: requests answered synchronously, device notifications collected.
class ProgramClient {
public:
    ProgramClient() {
        connection_ =
            xpc_connection_create_mach_service(kPellorinHardwareXPCServiceName, nullptr, 0);
        xpc_connection_set_event_handler(connection_, [this](xpc_object_t event) {
            std::lock_guard lock(mutex_);
            if (xpc_get_type(event) == XPC_TYPE_DICTIONARY &&
                xpc_dictionary_get_uint64(event, kMessageTypeKey) == kIOKitDeviceNotification) {
                std::size_t length = 0;
                const auto* p = static_cast<const std::uint8_t*>(
                    xpc_dictionary_get_data(event, kNotificationDataKey, &length));
                notifications_.emplace_back(p, p + length);
            } else if (event == XPC_ERROR_CONNECTION_INVALID) {
                ended_ = true;
            } else if (event == XPC_ERROR_CONNECTION_INTERRUPTED) {
                interrupted_ = true;
            }
            cond_.notify_all();
        });
        xpc_connection_resume(connection_);
    }
    ~ProgramClient() {
        xpc_connection_cancel(connection_);
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [this] { return ended_; });
        lock.unlock();
        xpc_release(connection_);
    }
    IOKitMessage* send(IOKitMessage* request) {
        xpc_object_t reply =
            xpc_connection_send_message_with_reply_sync(connection_, request->getXPCDictionary());
        request->Release();
        IOKitMessage* m = nullptr;
        if (xpc_get_type(reply) == XPC_TYPE_DICTIONARY) {
            m = new IOKitMessage(reply);
        }
        xpc_release(reply);
        return m;
    }
    // Sends the request (released here); its reply is dropped.
    void post(IOKitMessage* request) {
        xpc_connection_send_message_with_reply(connection_, request->getXPCDictionary(), nullptr,
                                               [](xpc_object_t) {});
        request->Release();
    }
    // Sends the request (released here); its reply arrives in the result.
    std::shared_ptr<PendingReply> ask(IOKitMessage* request) {
        auto pending = std::make_shared<PendingReply>();
        xpc_connection_send_message_with_reply(
            connection_, request->getXPCDictionary(), nullptr,
            [pending](xpc_object_t reply) { pending->deliver(reply); });
        request->Release();
        return pending;
    }
    std::uint64_t status(IOKitMessage* request) {
        IOKitMessage* reply = send(request);
        if (reply == nullptr) {
            return ~0ull;
        }
        std::uint64_t code = ~0ull;
        reply->getValue(kIOReturnKey, code);
        reply->Release();
        return code;
    }
    std::vector<std::vector<std::uint8_t>> notifications() {
        std::lock_guard lock(mutex_);
        return notifications_;
    }
    // The service went away (a client of a named service sees an interruption).
    bool waitUntilInterrupted() {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(60), [this] { return interrupted_; });
    }

private:
    xpc_connection_t connection_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::vector<std::uint8_t>> notifications_;
    bool ended_ = false;
    bool interrupted_ = false;
};

}  // namespace qmh::xpcservice::test
