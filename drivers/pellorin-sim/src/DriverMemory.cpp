#include "DriverMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qmh::pellorinsim {

DriverMemory::~DriverMemory() {
    if (data_ != nullptr) {
        munmap(data_, size_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool DriverMemory::create(const char* name, size_t size, Access access) {
    const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return false;
    }
    if (ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return false;
    }
    // The size is sealed so no mapping of it can ever reach past the end. Read-only memory
    // takes no new writable mapping nor write, even through a descriptor reopened for
    // writing; the mapping above stays writable.
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL |
                      (access == Access::kReadOnly ? F_SEAL_FUTURE_WRITE : 0);
    if (fcntl(fd, F_ADD_SEALS, seals) != 0) {
        munmap(p, size);
        close(fd);
        return false;
    }
    access_ = access;
    fd_ = fd;
    size_ = size;
    data_ = static_cast<uint8_t*>(p);
    return true;
}

}  // namespace qmh::pellorinsim
