// Reads and writes the calling program's memory at addresses taken from driver records, the
// way a kernel driver copies in and out: a bad address is an error, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmh::simmemory {

// Copies `size` bytes at the caller's address `address` into `out`. False when any byte of the
// range cannot be read (unmapped, or memory the address sanitizer marks as not the caller's).
bool copyFromCaller(void* out, uint64_t address, size_t size);

// Copies `rows` lines of `rowSize` bytes, `stride` apart, from the caller into `out` (packed).
bool copyRowsFromCaller(uint8_t* out, uint64_t address, uint64_t stride, size_t rowSize,
                        size_t rows);

// Writes `size` bytes into the caller's memory at `address`.
bool copyToCaller(uint64_t address, const void* data, size_t size);

// Whether copies try process_vm_readv/writev first (they are given up for good when the
// system refuses them). Tests turn them off to run the copies as such a system would.
void useProcessVmCalls(bool usable);

}  // namespace qmh::simmemory
