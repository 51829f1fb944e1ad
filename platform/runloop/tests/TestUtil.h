#pragma once
#include <dirent.h>

#include <cstddef>

namespace qmh::runloop::testing {

// Open descriptors of this process.
inline std::size_t openFdCount() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) {
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

}  // namespace qmh::runloop::testing
