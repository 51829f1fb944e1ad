#pragma once
// The movie file's own writing layer: whole positioned writes of runs and chunks, and the
// page cache kept from filling with data that is written once and not read again.
//
// Every call answers 0 or an errno value that describes its own failure: short counts are
// continued, EINTR is retried, and a call that makes no progress reports EIO.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

namespace qmh::media {

// Removes whatever is at `path` (a file, or a link itself, never what a link names) and
// creates an empty file there, refusing to follow a link put in its place meanwhile.
// A directory at the path answers EISDIR, a missing directory ENOENT.
int createFileAnew(const char* path, mode_t mode = 0666);
// Creates an empty file where nothing is yet (EEXIST otherwise, also for a link).
int createNewFile(const char* path, mode_t mode = 0666);

// Writes all of `size` bytes at `offset`.
int writeFullyAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Reads all of `size` bytes at `offset`; *got receives how many came (all of them, or fewer
// when the file ends first, which answers EIO).
int readFullyAt(int fd, void* data, std::size_t size, std::uint64_t offset, std::size_t* got);

// Writes the buffers back to back from `offset`, at most IOV_MAX of them per call.
int writeFullyAtV(int fd, std::span<const iovec> buffers, std::uint64_t offset);

// Starts write-back of each range as it is written and, once more than `window` bytes are
// in flight, waits for the oldest ranges to reach the disk and drops their pages. The pages
// the file holds in the cache stay near the window plus the last write.
class WriteBehind {
public:
    explicit WriteBehind(std::uint64_t window = kDefaultWindow) : window_(window) {}

    void written(int fd, std::uint64_t offset, std::uint64_t size);
    // Waits for every range noted and drops its pages.
    void flush(int fd);

    static constexpr std::uint64_t kDefaultWindow = 64ull << 20;

private:
    struct Range {
        std::uint64_t offset;
        std::uint64_t size;
    };
    void drop(int fd, const Range& range);

    std::uint64_t window_;
    std::uint64_t inFlight_ = 0;
    std::deque<Range> ranges_;
};

// Where a run of frames can go straight to the disk: the alignment the file system asks of
// a direct write's buffers and of its offset and lengths; none where it takes no direct writes.
struct DirectAlignment {
    std::uint32_t memory = 0;
    std::uint32_t offset = 0;

    bool takes(std::uint64_t at, std::span<const iovec> buffers) const;
};

// The open movie file: one descriptor, opened without following a link, closed with the
// object unless Close was called; and one for direct writes once they are asked for.
class MovieFile {
public:
    MovieFile() = default;
    ~MovieFile();
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    // Opens an existing file for writing, cutting it to nothing when `truncate`.
    int open(const char* path, bool truncate);
    // Declares the data written once and not read again, so the system keeps little of it
    // cached (the write-behind drops what it wrote); 0 or the refusal's errno value.
    int turnCachingOff();
    // From now on the runs that the file system takes direct go past the cache (through a
    // second descriptor on the same file); false where it takes none, and every run goes
    // through the cache.
    bool writeRunsDirect();
    // Drops what is still cached and closes; the errno of a failed close, else 0.
    int close();
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // Whether runs aligned as the file system asks go past the cache.
    bool writesDirect() const { return directFd_ >= 0; }
    const DirectAlignment& alignment() const { return alignment_; }

    // A run of frames from the frames' own buffers: one direct write when they were asked for
    // and the run is aligned for it, else through the cache in slices of whole buffers, each
    // handed to the write-behind, so that the disk writes a long run's start back while its
    // end is still being copied.
    int writeRun(std::uint64_t offset, std::span<const iovec> buffers);
    // `size` bytes of another file (`source`, from `sourceOffset`) moved into this one at
    // `offset` through a pipe: the system copies the source's pages into the file's once, and
    // nothing is mapped or buffered here, so a source cut short only ends the move. The range
    // goes to the write-behind. 0 or an errno value; *sourceFailed tells whether it came from
    // the source (EIO when it held fewer bytes) rather than from this file. EOPNOTSUPP, with
    // nothing written, where this file takes no such moves.
    int writeFrom(int source, std::uint64_t sourceOffset, std::uint64_t offset, std::uint64_t size,
                  bool* sourceFailed);
    // One contiguous chunk (a sound track's data, the header, the movie atom).
    int writeChunk(std::uint64_t offset, const void* data, std::size_t size);
    int truncate(std::uint64_t size);

    static constexpr std::uint64_t kSliceBytes = 16ull << 20;
    static constexpr int kPipeBytes = 1 << 20;

private:
    int writeCached(std::uint64_t offset, std::span<const iovec> buffers);
    int closeDirect();
    // The pipe of WriteFrom, made on first use; closed after a failed move, which can leave
    // bytes in it.
    bool openPipe();
    void closePipe();

    int fd_ = -1;
    int directFd_ = -1;
    int pipe_[2] = {-1, -1};
    std::size_t pipeBytes_ = 0;
    DirectAlignment alignment_;
    WriteBehind cache_;
};

}  // namespace qmh::media
