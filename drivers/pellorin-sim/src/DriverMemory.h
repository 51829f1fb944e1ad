// Memory of the card that programs map: a sealed-size memfd, mapped in the driver too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmh::pellorinsim {

class DriverMemory {
public:
    DriverMemory() = default;
    ~DriverMemory();
    DriverMemory(const DriverMemory&) = delete;
    DriverMemory& operator=(const DriverMemory&) = delete;

    // Creates the memory; false when the system refuses. Memory that programs may only read
    // is sealed against writing by anyone but the driver's own mapping.
    enum class Access { kReadWrite, kReadOnly };
    bool create(const char* name, size_t size, Access access = Access::kReadWrite);

    int fd() const { return fd_; }
    bool readOnly() const { return access_ == Access::kReadOnly; }
    size_t size() const { return size_; }
    uint8_t* data() const { return data_; }

private:
    int fd_ = -1;
    size_t size_ = 0;
    uint8_t* data_ = nullptr;
    Access access_ = Access::kReadWrite;
};

}  // namespace qmh::pellorinsim
