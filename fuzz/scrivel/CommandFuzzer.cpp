// Arbitrary bytes on Scrivel's standard input: every line read is executed and answered with
// one well-formed acknowledgement, and the loop ends only at "Exit" (0) or end of input (5).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scrivel/Scrivel.h"

namespace {

QMH::Scrivel& Server() {
    static QMH::Scrivel* server = [] {
        auto* s = new QMH::Scrivel;
        FILE* none = std::fopen("/dev/null", "r+");
        if (none == nullptr || s->Init(none, none) != 0) {
            std::abort();
        }
        return s;
    }();
    return *server;
}

// "<anything without a newline> <decimal number>\n", line after line.
bool WellFormed(const std::string& out) {
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            return false;
        }
        size_t blank = out.rfind(' ', end);
        if (blank == std::string::npos || blank < start || blank + 1 == end) {
            return false;
        }
        for (size_t i = blank + 1; i < end; ++i) {
            if (!(out[i] == '-' && i == blank + 1) && (out[i] < '0' || out[i] > '9')) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QMH::Scrivel& server = Server();
    std::string input(reinterpret_cast<const char*>(data), size);
    FILE* in = size > 0 ? fmemopen(input.data(), input.size(), "r") : std::fopen("/dev/null", "r");
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (in == nullptr || out == nullptr) {
        std::abort();
    }
    server.SimpleEndpointIPC::Init(in, out);
    int status = server.Run();
    std::fclose(in);
    std::fclose(out);
    std::string acknowledgements(text, length);
    std::free(text);
    if ((status != 0 && status != 5) || !WellFormed(acknowledgements)) {
        std::abort();
    }
    // Each run starts the next one from a clean server.
    server.Begin();
    return 0;
}
