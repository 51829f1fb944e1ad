// A shared-memory segment of the recording plug-in, read without being mapped. The client
// owns the segment and may shrink or remove it at any moment: a mapping of it would fault the
// whole process on the first page that is no longer there, while a read here only comes back
// short and fails. Every frame and audio block is taken out of its segment through this class
// while the command that hands it over runs, so nothing of the client's is read later.
#pragma once

#include <cstdint>

namespace qmh::media {
class MovieFile;
}

namespace QMH {

class ClientSegment {
public:
    ClientSegment() = default;
    ~ClientSegment();
    ClientSegment(const ClientSegment&) = delete;
    ClientSegment& operator=(const ClientSegment&) = delete;

    // Opens the segment of that name for reading. 0, or an errno value with one diagnostic
    // line: 2 when there is none, 13 when another user owns it or could still write it.
    long open(const char* key);
    // Its size when it was opened.
    uint64_t size() const { return size_; }
    // Copies `bytes` from `offset` into `destination`. 0, or an errno value with one
    // diagnostic line: 5 when the segment no longer holds them (it shrank since it was opened).
    long read(uint64_t offset, void* destination, uint64_t bytes) const;
    // Moves `bytes` from `offset` into `file` at `fileOffset` without a copy here (the
    // system copies the segment's pages into the file's). The segment's failures are
    // answered and logged as Read's; a failure of the file answers its errno with
    // *fileFailed set and no line (EOPNOTSUPP, nothing written, where the file takes no moves).
    long read(uint64_t offset, uint64_t bytes, qmh::media::MovieFile& file, uint64_t fileOffset,
              bool* fileFailed) const;
    // For a path that moves the bytes on without copying them here; -1 when not open.
    int descriptor() const { return fd_; }

private:
    // Whether the segment holds the bytes; the line when not.
    bool holds(uint64_t offset, uint64_t bytes) const;
    // A read by `call` that failed with `error` after `got` bytes: its line, and the status.
    long failed(const char* call, int error, uint64_t offset, uint64_t bytes, uint64_t got) const;

    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace QMH
