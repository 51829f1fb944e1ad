/*
 * Writes and reads movie bytes at explicit file offsets, answering 0 or an errno value from the
 * status-returning calls. Free functions create files and carry a transfer through short counts
 * and signals; a MovieFile, once opened, sends data either through a second, direct descriptor
 * when the run is aligned for it or through the page cache. Cached writes are reported to a
 * WriteBehind, which starts their write-back and later waits for the oldest ranges and drops them
 * from memory. close() flushes that list while the descriptor is still open, then closes both
 * descriptors; the splice pipe lives on until the destructor or a failed move.
 */
#include "media/MovieFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

namespace qmh::media {

namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// Tested by subtraction so that offset + size cannot wrap; the first test keeps the difference
// from going below zero. With offset = kMaxOffset - 10, a size of 10 fits and 11 does not. Callers
// rely on this for their casts to off_t.
bool fitsOffset(std::uint64_t offset, std::uint64_t size) {
    return offset <= kMaxOffset && size <= kMaxOffset - offset;
}

std::uint64_t totalBytes(std::span<const iovec> buffers) {
    std::uint64_t total = 0;
    for (const iovec& b : buffers) {
        total += b.iov_len;
    }
    return total;
}

// One call that moves bytes, made again while a signal interrupts it; a call that moves
// nothing ends the transfer with EIO. `*moved` gets what it moved.
template <typename Call>
int moveSome(Call call, std::size_t* moved) {
    for (;;) {
        ssize_t n = call();
        if (n > 0) {
            *moved = static_cast<std::size_t>(n);
            return 0;
        }
        // For a read this is the end of the file, so data shorter than the caller asked for
        // becomes an error and not an endless loop.
        if (n == 0) {
            return EIO;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

// A descriptor for direct writes to the same file, and the alignment they need; -1 where the
// file system takes none. Opened again through the descriptor's own link, so that it is the
// same file whatever the path names now.
int openDirect(int fd, DirectAlignment* alignment) {
    struct statx st {};
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself. A clear mask bit means
    // the answer was not filled in, and a zero alignment means no direct transfers, so either one
    // gives -1.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &st) != 0 ||
        (st.stx_mask & STATX_DIOALIGN) == 0 || st.stx_dio_offset_align == 0 ||
        st.stx_dio_mem_align == 0) {
        return -1;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // A new open has status flags of its own, so O_DIRECT here leaves the cached descriptor as it
    // was.
    int direct = ::open(link, O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (direct >= 0) {
        *alignment = {st.stx_dio_mem_align, st.stx_dio_offset_align};
    }
    return direct;
}

}  // namespace

// Checks the start in the file, every address and every length; since each length is a multiple,
// each later buffer starts aligned too. With offset 512 and memory 4, lengths 512 and 1024 at 1024
// pass, while a length of 700 fails. Zero alignments are refused first, which also avoids a
// division by zero.
bool DirectAlignment::takes(std::uint64_t at, std::span<const iovec> buffers) const {
    if (offset == 0 || memory == 0 || at % offset != 0) {
        return false;
    }
    for (const iovec& b : buffers) {
        if (reinterpret_cast<std::uintptr_t>(b.iov_base) % memory != 0 || b.iov_len % offset != 0) {
            return false;
        }
    }
    return true;
}

int createFileAnew(const char* path, mode_t mode) {
    if (path == nullptr || *path == '\0') {
        return ENOENT;
    }
    // Removes the name and not what a link points to; a missing file is no error. If the name
    // comes back before the create below, that call answers EEXIST.
    if (unlink(path) != 0 && errno != ENOENT) {
        return errno;
    }
    return createNewFile(path, mode);
}

int createNewFile(const char* path, mode_t mode) {
    if (path == nullptr || *path == '\0') {
        return ENOENT;
    }
    // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, so nothing that is
    // already there gets opened or cut.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

int writeFullyAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    // The whole range is checked once before the first byte, so the casts in the loop hold for
    // every later offset.
    if (!fitsOffset(offset, size)) {
        return EFBIG;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        std::size_t n = 0;
        if (int error =
                moveSome([&] { return pwrite(fd, p, size, static_cast<off_t>(offset)); }, &n)) {
            return error;
        }
        // A write may take fewer bytes than offered, so all three advance together: 600 of 1000
        // written leaves 400 bytes to go at offset + 600. An error later on leaves the first part
        // in the file.
        p += n;
        size -= n;
        offset += n;
    }
    return 0;
}

// *got counts the bytes read even when an error is returned, so a caller can tell a file that
// ended early (EIO with a short count) from one that gave nothing.
int readFullyAt(int fd, void* data, std::size_t size, std::uint64_t offset, std::size_t* got) {
    char* p = static_cast<char*>(data);
    *got = 0;
    while (*got < size) {
        std::size_t n = 0;
        if (int error = moveSome(
                [&] { return pread(fd, p + *got, size - *got, static_cast<off_t>(offset + *got)); },
                &n)) {
            return error;
        }
        *got += n;
    }
    return 0;
}

int writeFullyAtV(int fd, std::span<const iovec> buffers, std::uint64_t offset) {
    if (!fitsOffset(offset, totalBytes(buffers))) {
        return EFBIG;
    }
    // A window of at most IOV_MAX entries, its first one trimmed by what was already written.
    std::vector<iovec> window;
    std::size_t next = 0;
    std::size_t done = 0;  // bytes of buffers[next] already written
    while (next < buffers.size()) {
        // Steps over empty buffers. Without this a window of nothing but empty buffers would write
        // 0 bytes, which moveSome reports as EIO.
        if (buffers[next].iov_len == done) {
            ++next;
            done = 0;
            continue;
        }
        // pwritev refuses more than IOV_MAX entries, so longer lists go out in several windows.
        std::size_t count = std::min<std::size_t>(IOV_MAX, buffers.size() - next);
        window.assign(buffers.begin() + static_cast<std::ptrdiff_t>(next),
                      buffers.begin() + static_cast<std::ptrdiff_t>(next + count));
        window[0].iov_base = static_cast<char*>(window[0].iov_base) + done;
        window[0].iov_len -= done;
        std::size_t left = 0;
        if (int error = moveSome(
                [&] {
                    return pwritev(fd, window.data(), static_cast<int>(count),
                                   static_cast<off_t>(offset));
                },
                &left)) {
            return error;
        }
        offset += left;
        // Walks the written count over the buffers to find where to resume. For lengths 100, 200
        // and 300 with 250 written, the first is used up and 150 remain, so next is 1 and done is
        // 150.
        while (left > 0) {
            std::size_t rest = buffers[next].iov_len - done;
            if (left < rest) {
                done += left;
                break;
            }
            left -= rest;
            ++next;
            done = 0;
        }
    }
    return 0;
}

void WriteBehind::written(int fd, std::uint64_t offset, std::uint64_t size) {
    // A size of 0 means "to the end of the file" to both sync_file_range and posix_fadvise, so an
    // empty range must not reach them.
    if (size == 0) {
        return;
    }
    // Advisory: a failure here costs cache, not data, and write-back errors surface at
    // fdatasync or close.
    sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
    ranges_.push_back({offset, size});
    inFlight_ += size;
    // Waiting on the oldest range holds the writer to the disk's pace. The newest is kept even if
    // it alone exceeds the window, so its write-back can run while the caller goes on. With a
    // window of 8 and ranges of 4, 4 and 4, the first is dropped and 8 stay in flight.
    while (inFlight_ > window_ && ranges_.size() > 1) {
        drop(fd, ranges_.front());
        inFlight_ -= ranges_.front().size;
        ranges_.pop_front();
    }
}

void WriteBehind::flush(int fd) {
    for (const Range& r : ranges_) {
        drop(fd, r);
    }
    ranges_.clear();
    inFlight_ = 0;
}

// Waits for the write-back before giving up the pages, because POSIX_FADV_DONTNEED leaves dirty
// pages in the cache.
void WriteBehind::drop(int fd, const Range& range) {
    sync_file_range(
        fd, static_cast<off_t>(range.offset), static_cast<off_t>(range.size),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    posix_fadvise(fd, static_cast<off_t>(range.offset), static_cast<off_t>(range.size),
                  POSIX_FADV_DONTNEED);
}

MovieFile::~MovieFile() {
    // The status is lost here; a caller that needs to know of a late write error must call close()
    // itself first.
    close();
    closePipe();
}

// The file must exist already, as O_CREAT is not given, and a symbolic link as the last part of
// the path is refused. An open object answers EBUSY and keeps its file.
int MovieFile::open(const char* path, bool truncate) {
    if (fd_ >= 0) {
        return EBUSY;
    }
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int fd = ::open(path, flags);
    if (fd < 0) {
        return errno;
    }
    fd_ = fd;
    cache_ = WriteBehind();
    return 0;
}

int MovieFile::turnCachingOff() {
    if (fd_ < 0) {
        return EBADF;
    }
    return posix_fadvise(fd_, 0, 0, POSIX_FADV_NOREUSE);
}

// Opens the direct descriptor on first use and keeps it for later calls. A false answer is no
// failure: writeRun then takes the cached way.
bool MovieFile::writeRunsDirect() {
    if (fd_ >= 0 && directFd_ < 0) {
        directFd_ = openDirect(fd_, &alignment_);
    }
    return directFd_ >= 0;
}

int MovieFile::closeDirect() {
    if (directFd_ < 0) {
        return 0;
    }
    int fd = directFd_;
    directFd_ = -1;
    alignment_ = {};
    return ::close(fd) == 0 ? 0 : errno;
}

int MovieFile::close() {
    if (fd_ < 0) {
        return 0;
    }
    // Must come before fd_ is cleared and closed, since the ranges are waited for through that
    // descriptor.
    cache_.flush(fd_);
    int fd = fd_;
    fd_ = -1;
    // The descriptor is gone after close whatever it answers, so it is not retried.
    int status = ::close(fd) == 0 ? 0 : errno;
    int direct = closeDirect();
    // The main descriptor's error wins, but the direct one has been closed in either case.
    return status != 0 ? status : direct;
}

int MovieFile::writeRun(std::uint64_t offset, std::span<const iovec> buffers) {
    if (fd_ < 0) {
        return EBADF;
    }
    // Decided anew for each run, so an unaligned run goes through the cache while the direct
    // descriptor stays open for the next one.
    if (directFd_ >= 0 && alignment_.takes(offset, buffers)) {
        int status = writeFullyAtV(directFd_, buffers, offset);
        if (status != EINVAL) {
            return status;
        }
        // Refused after all (a short count can leave the rest unaligned): this run and the
        // later ones go through the cache, written again from their start.
        closeDirect();
    }
    return writeCached(offset, buffers);
}

int MovieFile::writeCached(std::uint64_t offset, std::span<const iovec> buffers) {
    // Whole buffers in calls of about kSliceBytes.
    for (std::size_t first = 0; first < buffers.size();) {
        std::size_t end = first;
        std::uint64_t bytes = 0;
        // Takes at least one buffer, so one larger than kSliceBytes goes out alone and the loop
        // still advances. If the limit were 100, lengths 60, 30 and 20 would give a slice of 90
        // and then one of 20.
        do {
            bytes += buffers[end].iov_len;
            ++end;
        } while (end < buffers.size() && bytes + buffers[end].iov_len <= kSliceBytes);
        const auto slice = buffers.subspan(first, end - first);
        int status = writeFullyAtV(fd_, slice, offset);
        if (status != 0) {
            return status;
        }
        cache_.written(fd_, offset, bytes);
        offset += bytes;
        first = end;
    }
    return 0;
}

bool MovieFile::openPipe() {
    if (pipe_[0] >= 0) {
        return true;
    }
    if (pipe2(pipe_, O_CLOEXEC) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return false;
    }
    // Larger than the default, fewer calls per frame; the system's limit for a user is 1 MiB
    // unless raised. The size it has is what one move asks of it.
    fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes);
    // Read back because the request above may be refused, in which case the pipe keeps the size it
    // had.
    const int size = fcntl(pipe_[1], F_GETPIPE_SZ);
    pipeBytes_ = size > 0 ? static_cast<std::size_t>(size) : 4096;
    return true;
}

void MovieFile::closePipe() {
    for (int& end : pipe_) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

// Moves bytes from one file to the other through a pipe, without a buffer in this process. Both
// offsets are passed by pointer, so splice advances them and leaves the descriptors' own positions
// alone. *sourceFailed is true only when taking bytes from the source failed or met its end early.
int MovieFile::writeFrom(int source, std::uint64_t sourceOffset, std::uint64_t offset,
                         std::uint64_t size, bool* sourceFailed) {
    *sourceFailed = false;
    if (fd_ < 0) {
        return EBADF;
    }
    if (!fitsOffset(offset, size) || !fitsOffset(sourceOffset, size)) {
        return EFBIG;
    }
    if (!openPipe()) {
        return errno;
    }
    auto in = static_cast<loff_t>(sourceOffset);
    auto out = static_cast<loff_t>(offset);
    std::uint64_t done = 0;
    int status = 0;
    while (status == 0 && done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, pipeBytes_));
        ssize_t got = splice(source, &in, pipe_[1], nullptr, want, SPLICE_F_MOVE);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            *sourceFailed = true;
            status = got == 0 ? EIO : errno;
            break;
        }
        // The pipe is emptied before it is filled again; the loop could otherwise block on a full
        // pipe that nobody else reads.
        for (auto left = static_cast<std::size_t>(got); left > 0;) {
            ssize_t put = splice(pipe_[0], nullptr, fd_, &out, left, SPLICE_F_MOVE);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                status = put == 0 ? EIO : errno;
                // Refused before anything was written: the file takes no moves at all.
                if (status == EINVAL && done == 0 && left == static_cast<std::size_t>(got)) {
                    status = EOPNOTSUPP;
                }
                break;
            }
            left -= static_cast<std::size_t>(put);
        }
        done += static_cast<std::uint64_t>(got);
    }
    if (status != 0) {
        // After a failure the pipe may still hold bytes from the source. Closing it keeps the next
        // writeFrom from writing those in front of its own; openPipe then makes a new one.
        closePipe();
        return status;
    }
    cache_.written(fd_, offset, size);
    return 0;
}

int MovieFile::writeChunk(std::uint64_t offset, const void* data, std::size_t size) {
    if (fd_ < 0) {
        return EBADF;
    }
    // Takes the cached descriptor whatever the alignment, and only a complete write is handed to
    // the write-behind list.
    int status = writeFullyAt(fd_, data, size, offset);
    if (status == 0) {
        cache_.written(fd_, offset, size);
    }
    return status;
}

int MovieFile::truncate(std::uint64_t size) {
    if (fd_ < 0) {
        return EBADF;
    }
    if (size > kMaxOffset) {
        return EFBIG;
    }
    while (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace qmh::media
