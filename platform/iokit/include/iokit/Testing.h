#pragma once
// What tests of code on platform/iokit share.

#include <cstdint>

namespace qmh::iokit::testing {

// The registry as one test sees it: every service published while the scope lives and still
// published when it ends is terminated then, so tests may reuse class names and never see
// each other's services.
class ScopedRegistry {
public:
    ScopedRegistry();
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

private:
    std::uint64_t first_;
};

// How many published services match the class name; -1 when the look-up fails.
int countServices(const char* className);

}  // namespace qmh::iokit::testing
