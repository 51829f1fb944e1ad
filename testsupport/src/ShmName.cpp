/*
 * Makes names from process id and counter, and unlinks a shared memory name on destruction.
 */
#include "testsupport/ShmName.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace qmh::testsupport {

std::string uniqueKey(const char* tag) {
    static std::atomic<int> counter{0};
    const std::string key =
        "qmh-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + tag;
    // The tag comes last, so the cut shortens it before the parts that make the key unique.
    return key.substr(0, 31);
}

ShmName::~ShmName() {
    ::shm_unlink(name_.c_str());
}

}  // namespace qmh::testsupport
