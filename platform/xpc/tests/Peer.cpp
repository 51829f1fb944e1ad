// The other process of the connection tests. `xpc_test_peer serve NAME` runs a listener for
// NAME (socket activation when started that way) and answers each request:
// - "op" "echo": a reply holding every value of the request, its own 64 MiB shared memory
//   and a surface (filled with 0xA5 and 0x3C), "shmemFirst" the first byte of the request's
//   "shmem" (then writes 0x77 into its last byte), "pid" and "uid" of the client as the
//   socket names them;
// - "op" "exit": replies, then ends the process.
// It writes "ready" on standard output once it listens.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "SurfaceSupport.h"
#include "dispatch/dispatch.h"
#include "runloop/CFBase.h"
#include "xpc/IOSurface.h"
#include "xpc/xpc.h"

namespace {

constexpr std::size_t kServerShmem = 64u << 20;

void answer(xpc_connection_t peer, xpc_object_t request) {
    const char* op = xpc_dictionary_get_string(request, "op");
    xpc_object_t reply = xpc_dictionary_create_reply(request);
    if (reply == nullptr) {
        return;
    }
    if (op != nullptr && std::strcmp(op, "echo") == 0) {
        xpc_dictionary_apply(request, [reply](const char* key, xpc_object_t value) {
            xpc_dictionary_set_value(reply, key, value);
            return true;
        });
        if (xpc_object_t shmem = xpc_dictionary_get_value(request, "shmem")) {
            void* p = nullptr;
            const std::size_t n = xpc_shmem_map(shmem, &p);
            if (n > 0) {
                auto* bytes = static_cast<std::uint8_t*>(p);
                xpc_dictionary_set_uint64(reply, "shmemFirst", bytes[0]);
                xpc_dictionary_set_uint64(reply, "shmemSize", n);
                bytes[n - 1] = 0x77;
                qmh::xpc::unmapShmem(p, n);
            }
        }
        void* region = ::mmap(nullptr, kServerShmem, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memset(region, 0xA5, kServerShmem);
        xpc_object_t mine = xpc_shmem_create(region, kServerShmem);
        xpc_dictionary_set_value(reply, "serverShmem", mine);
        xpc_release(mine);
        ::munmap(region, kServerShmem);  // the receiver's mapping keeps the memory
        IOSurfaceRef surface = qmh::xpc::testing::makeSurface(256, 128, 4, 0x3C);
        xpc_object_t so = IOSurfaceCreateXPCObject(surface);
        xpc_dictionary_set_value(reply, "serverSurface", so);
        xpc_release(so);
        CFRelease(surface);
        xpc_dictionary_set_uint64(reply, "pid",
                                  static_cast<std::uint64_t>(xpc_connection_get_pid(peer)));
        xpc_dictionary_set_uint64(reply, "uid", xpc_connection_get_euid(peer));
    }
    xpc_connection_send_message(peer, reply);
    xpc_release(reply);
    if (op != nullptr && std::strcmp(op, "exit") == 0) {
        // Leave once the reply is out: the client's end of the socket tells us.
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "serve") != 0) {
        std::fprintf(stderr, "usage: %s serve NAME\n", argv[0]);
        return 2;
    }
    xpc_connection_t listener = xpc_connection_create_mach_service(
        argv[2], dispatch_get_main_queue(), XPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (listener == nullptr) {
        return 1;
    }
    xpc_connection_set_event_handler(listener, [](xpc_object_t event) {
        if (xpc_get_type(event) != XPC_TYPE_CONNECTION) {
            return;
        }
        xpc_connection_t peer = event;
        xpc_retain(peer);
        xpc_connection_set_event_handler(peer, [peer](xpc_object_t message) {
            if (xpc_get_type(message) == XPC_TYPE_DICTIONARY) {
                const char* op = xpc_dictionary_get_string(message, "op");
                const bool exit = op != nullptr && std::strcmp(op, "exit") == 0;
                answer(peer, message);
                if (exit) {
                    ::_exit(0);
                }
            } else if (message == XPC_ERROR_CONNECTION_INVALID) {
                xpc_release(peer);
            }
        });
        xpc_connection_resume(peer);
    });
    xpc_connection_resume(listener);
    std::printf("ready\n");
    std::fflush(stdout);
    dispatch_main();
}
