/*
 * Acts as a driver whose behaviour a test supplies and whose dealings with the IOKit layer a test
 * can inspect. The service makes a new client for each accepted open; the client records an
 * external method call, passes it to the test's handler, lends one page of shared memory for
 * mapping and keeps the notification port it is given. One mutex guards the recorded calls and the
 * port, while the close state sits in atomics.
 */
#pragma once
// A scriptable driver for the layer's tests.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"

namespace qmh::iokit::testing {

struct CallRecord {
    std::uint32_t selector;
    std::vector<std::uint64_t> scalars;
    std::vector<unsigned char> structure;
    std::uint32_t scalarRoom;
    std::size_t structRoom;
};

class FakeClient : public UserClient {
public:
    using Handler = std::function<IOReturn(std::uint32_t, ExternalMethodArguments&)>;

    explicit FakeClient(Handler handler) : handler_(std::move(handler)) {
        memfd_ = ::memfd_create("fake-driver", MFD_CLOEXEC);
        // A failed memfd_create leaves -1, which ftruncate refuses too, so this check covers both
        // calls.
        if (::ftruncate(memfd_, kPage) != 0) {
            std::abort();
        }
        void* p = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
        driverView_ = static_cast<std::uint32_t*>(p);
        // A known first word: a test that maps the page reads 187 there if it got this memory.
        driverView_[0] = 187;
    }
    ~FakeClient() override {
        ::munmap(driverView_, kPage);
        ::close(memfd_);
    }

    IOReturn externalMethod(std::uint32_t selector, ExternalMethodArguments& a) override {
        if (closed_.load()) {
            callAfterClose_ = true;
        }
        {
            // Recorded before the handler runs, because the handler may overwrite the output
            // counts that the record keeps as the caller's room. The lock is needed since several
            // threads may call at once.
            std::lock_guard lock(mutex_);
            CallRecord r{selector, {}, {}, a.scalarOutputCount, a.structureOutputSize};
            r.scalars.assign(a.scalarInput, a.scalarInput + a.scalarInputCount);
            auto* s = static_cast<const unsigned char*>(a.structureInput);
            r.structure.assign(s, s + a.structureInputSize);
            calls_.push_back(std::move(r));
        }
        // Called without the mutex, so a handler may block while another thread runs clientClose
        // or calls().
        return handler_ ? handler_(selector, a) : kIOReturnSuccess;
    }

    IOReturn clientMemoryForType(std::uint32_t type, IOOptionBits& options,
                                 ClientMemory& memory) override {
        // Both types lend the same page and only type 3 adds the read-only option. The descriptor
        // stays the client's own; the destructor closes it.
        if (type == 2 || type == 3) {
            if (type == 3) {
                options |= kIOMapReadOnly;
            }
            memory = {memfd_, kPage, 0};
            return kIOReturnSuccess;
        }
        return kIOReturnBadArgument;
    }

    IOReturn registerNotificationPort(std::shared_ptr<runloop::SendRight> port, std::uint32_t type,
                                      std::uint64_t refCon) override {
        std::lock_guard lock(mutex_);
        port_ = std::move(port);
        portType_ = type;
        portRefCon_ = refCon;
        return kIOReturnSuccess;
    }

    IOReturn clientClose() override {
        ++closeCount_;
        closed_ = true;
        // Runs before the mutex is taken, so the hook may block, or wake a blocked handler, while
        // calls() stays usable.
        if (onClose) {
            onClose();
        }
        std::lock_guard lock(mutex_);
        port_.reset();
        return kIOReturnSuccess;
    }

    std::vector<CallRecord> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::shared_ptr<runloop::SendRight> port() {
        std::lock_guard lock(mutex_);
        return port_;
    }
    std::uint32_t* driverView() const { return driverView_; }
    int closeCount() const { return closeCount_.load(); }
    bool calledAfterClose() const { return callAfterClose_.load(); }

    static constexpr std::size_t kPage = 4096;
    std::function<void()> onClose;  // set before any close

private:
    Handler handler_;
    std::mutex mutex_;
    std::vector<CallRecord> calls_;
    std::shared_ptr<runloop::SendRight> port_;
    std::uint32_t portType_ = 0;
    std::uint64_t portRefCon_ = 0;
    int memfd_ = -1;
    std::uint32_t* driverView_ = nullptr;
    std::atomic<int> closeCount_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> callAfterClose_{false};
};

// Opens type 0 only; keeps the last client for inspection.
class FakeService : public Service {
public:
    explicit FakeService(FakeClient::Handler handler = {}) : handler_(std::move(handler)) {}
    IOReturn newUserClient(std::uint32_t type, std::shared_ptr<UserClient>& client) override {
        if (type != 0) {
            return kIOReturnNotPrivileged;
        }
        auto c = std::make_shared<FakeClient>(handler_);
        last_ = c;
        client = c;
        return kIOReturnSuccess;
    }
    std::shared_ptr<FakeClient> last() const { return last_.lock(); }

private:
    FakeClient::Handler handler_;
    // Weak, so that keeping it for inspection does not prolong the client's life; last() gives
    // null once the client is gone.
    std::weak_ptr<FakeClient> last_;
};

}  // namespace qmh::iokit::testing
