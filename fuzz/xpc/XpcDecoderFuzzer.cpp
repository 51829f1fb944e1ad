// The XPC body decoder on arbitrary bytes and descriptors. Input: one byte n (descriptors:
// n % 10), n bytes naming each descriptor's kind (sealed, unsealed or short memfd, pipe,
// file; 8 KiB where sized), then the body. Whatever decodes must encode and decode again to
// an equal value, and no descriptor may stay open.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Memfd.h"
#include "xpc/Codec.h"
#include "xpc/xpc.h"

using namespace qmh::xpc;
using namespace qmh::xpc::testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t n = data[0] % 10;
    if (size < 1 + n) {
        return 0;
    }
    std::vector<int> fds;
    for (std::size_t i = 0; i < n; ++i) {
        fds.push_back(makeFd(static_cast<FdKind>(data[1 + i] % 5), 8192));
    }
    const std::vector<int> sent = fds;
    std::span<const std::uint8_t> body(data + 1 + n, size - 1 - n);
    std::string error;
    xpc_object_t value = decodeBody(body, fds, &error);
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (value == nullptr) {
        if (error.empty()) {
            std::abort();  // every refusal says why
        }
    } else {
        std::vector<std::uint8_t> again;
        std::vector<int> borrowed;
        if (!encodeBody(value, again, borrowed, &error)) {
            std::abort();  // everything decoded can be sent
        }
        std::vector<int> copies;
        for (int fd : borrowed) {
            copies.push_back(::dup(fd));
        }
        xpc_object_t back = decodeBody(again, copies, &error);
        if (back == nullptr || !xpc_equal(value, back)) {
            std::abort();
        }
        xpc_release(back);
        xpc_release(value);
        for (int fd : copies) {
            if (fd >= 0) {
                std::abort();  // each one was used
            }
        }
    }
    for (int fd : sent) {
        if (isOpen(fd)) {
            std::abort();  // a descriptor outlived its value
        }
    }
    return 0;
}
