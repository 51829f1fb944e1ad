// The audio of one recording, kept in an unlinked temporary file beside the movie from the
// moment each block is handed over until the recording is finished, so that no block holds a
// shared-memory mapping (the process's mappings are limited).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scrivel/ClientSegment.h"

namespace QMH {

class AudioSpool {
public:
    AudioSpool() = default;
    ~AudioSpool();
    AudioSpool(const AudioSpool&) = delete;
    AudioSpool& operator=(const AudioSpool&) = delete;

    // Opens an empty spool in the directory of moviePath (the current directory when the
    // path names none). 0 or an errno value.
    long open(const std::string& moviePath);
    void close();
    bool isOpen() const { return file_ >= 0; }

    // Appends the first `size` bytes of the segment; *offset receives where they start. 0 or
    // an errno value; on failure the spool's length is unchanged.
    long append(const ClientSegment& segment, uint64_t size, uint64_t* offset);
    // Reads size bytes at offset. 0 or an errno value (5 when the spool is shorter).
    long read(uint64_t offset, void* data, uint64_t size) const;

private:
    int file_ = -1;
    uint64_t length_ = 0;
    // The bytes of a block on their way from its segment, kept from block to block.
    std::unique_ptr<uint8_t[]> piece_;
};

}  // namespace QMH
