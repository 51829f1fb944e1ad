// One named POSIX shared-memory segment seen from this process: create it, map the whole
// segment, unmap it, remove its name. The object owns its mapping, and the name only when
// it created the segment.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

namespace QMH::Core {

class SharedMemory {
public:
    static constexpr unsigned kMaxKeyLength = 31;

    // Keys longer than kMaxKeyLength are cut (with a diagnostic); null means no key.
    explicit SharedMemory(const char* key);
    virtual ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    long Create(unsigned long long size);
    // Maps the whole segment at its current size; address receives the mapping.
    long Map(void*& address, bool readOnly);
    long Unmap();
    long Unlink();

    const char* key() const { return mKey; }
    void* address() const { return mAddress; }
    // The segment's size when it was mapped; meaningful only while mapped.
    uint64_t size() const { return mSize; }
    bool created() const { return mCreated; }
    bool exists() const { return mExists; }

protected:
    char mKey[kMaxKeyLength + 1];
    void* mAddress;
    uint64_t mSize;
    bool mCreated;
    bool mExists;
};

}  // namespace QMH::Core
// NOLINTEND(readability-identifier-naming)
