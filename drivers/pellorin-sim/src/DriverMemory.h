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

    // Creates the memory; false when the system refuses.
    bool create(const char* name, size_t size);

    int fd() const { return fd_; }
    size_t size() const { return size_; }
    uint8_t* data() const { return data_; }

private:
    int fd_ = -1;
    size_t size_ = 0;
    uint8_t* data_ = nullptr;
};

}  // namespace qmh::pellorinsim
