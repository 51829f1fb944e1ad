// A service process for the endpoint tests: XPCEndPoint::RunMachBasedXPCService with peers
// that answer each request with what it carried (and what they found in its shared memory
// and surface), printing each peer's lifecycle on standard output:
//   "created 0", "active 1", "error <code> state <state>", "destroyed <state>", and once the
//   peer is gone, "left fds <n> maps <n> threads <n>" (what exceeds the count at start).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "xpc-service/SharedMemoryElement.h"
#include "xpc-service/SmartArray.h"
#include "xpc-service/XPCEndPoint.h"
#include "xpc-service/XPCMessage.h"

namespace {

long countEntries(const char* dir) {
    long n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d) != nullptr) {
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

long memfdMappings() {
    std::ifstream maps("/proc/self/maps");
    long n = 0;
    for (std::string line; std::getline(maps, line);) {
        n += line.find("/memfd:") != std::string::npos ? 1 : 0;
    }
    return n;
}

struct Counts {
    long fds, maps, threads;
};
Counts gBaseline;

Counts now() {
    return {countEntries("/proc/self/fd"), memfdMappings(), countEntries("/proc/self/task")};
}

void say(const char* format, unsigned a, unsigned b = 0) {
    std::printf(format, a, b);
    std::printf("\n");
    std::fflush(stdout);
}

// Reports what the peer left once the process is back where it started (or has stopped
// changing for long).
void reportLeftovers() {
    std::thread([] {
        Counts c{};
        for (int i = 0; i < 20000; ++i) {
            c = now();
            c.threads -= 1;  // this thread
            if (c.fds == gBaseline.fds && c.maps == gBaseline.maps &&
                c.threads == gBaseline.threads) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::printf("left fds %ld maps %ld threads %ld\n", c.fds - gBaseline.fds,
                    c.maps - gBaseline.maps, c.threads - gBaseline.threads);
        std::fflush(stdout);
    }).detach();
}

class EchoService : public XPCEndPoint {
public:
    explicit EchoService(xpc_connection_t c) : XPCEndPoint(c) { say("created %u", state_); }
    ~EchoService() override {
        say("destroyed %u", state_);
        reportLeftovers();
    }

    // NOLINTNEXTLINE(readability-identifier-naming)
    static void HandleNewRemotePeer(xpc_connection_t connection) {
        auto* service = new EchoService(connection);
        service->resumeConnection();
        say("active %u", service->state());
        service->Release();
    }

    void handleIncomingMessage(XPCMessage* request) override {
        auto* reply = new XPCMessage(request->getXPCDictionary(), true);
        std::uint64_t n = 0;
        request->getValue("n", n);
        reply->setValue("n", n + 1);
        const char* s = nullptr;
        request->getValue("s", s);
        reply->setValue("s", s);
        bool b = false;
        request->getValue("b", b);
        reply->setValue("b", b);
        const void* bytes = nullptr;
        std::size_t length = 0;
        request->getDataValue("d", bytes, length);
        SharedMemoryElement data(const_cast<void*>(bytes), length, request);
        reply->setDataValue("d", data.address(), data.length());
        const std::size_t count = request->getArrayElementCount("a");
        SmartArray<unsigned long long> values(count);
        if (values.data() != nullptr && request->getArrayElements("a", values.data(), count)) {
            reply->appendArrayElements("a", values.data(), count);
        }
        void* address = nullptr;
        std::uint64_t size = 0;
        request->getSharedMemory("m", address, size);
        if (address != nullptr && size > 0) {
            SharedMemoryElement mapped(address, size);
            auto* p = static_cast<std::uint8_t*>(mapped.address());
            reply->setValue("shmemFirst", std::uint64_t{p[0]});
            reply->setValue("shmemSize", size);
            p[size - 1] = 0x77;
        }
        IOSurfaceRef surface = nullptr;
        request->getValue("f", surface);
        {
            SharedMemoryElement element(surface);  // takes over the looked-up reference
            if (element.address() != nullptr) {
                reply->setValue("surfaceFirst",
                                std::uint64_t{*static_cast<std::uint8_t*>(element.address())});
                reply->setValue("surfaceUse", std::uint64_t(IOSurfaceGetUseCount(surface)));
            }
        }
        if (!sendMessage(reply)) {
            say("reply not sent state %u", state());
        }
        reply->Release();
    }

    void handleConnectionError(XPCEndPointError error) override {
        say("error %u state %u", error, state());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NAME\n", argv[0]);
        return 2;
    }
    qmh::dispatch::setPoolIdleTimeout(20 * NSEC_PER_MSEC);
    // The count at start: after the first use of the dispatch layer (its watcher).
    dispatch_async(dispatch_get_main_queue(), [] {
        gBaseline = now();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    XPCEndPoint::RunMachBasedXPCService(argv[1], &EchoService::HandleNewRemotePeer);
}
