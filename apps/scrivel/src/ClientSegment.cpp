/*
 * Opens a client's shared memory object for reading and copies ranges of it into memory or
 * straight into the movie file. open records the descriptor and the size at that moment; both read
 * methods test their range against that size through holds, transfer through the descriptor and
 * hand errors of the segment to failed for logging. Nothing is mapped, so a segment cut short in
 * the meantime gives an error code instead of a bus error signal.
 */
#include "scrivel/ClientSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag/Diagnostics.h"
#include "media/MovieFile.h"

namespace QMH {

ClientSegment::~ClientSegment() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

long ClientSegment::open(const char* key) {
    if (fd_ >= 0) {
        ::close(fd_);
        // Reset before the new open, so that after a failure no read reaches the earlier segment.
        fd_ = -1;
        size_ = 0;
    }
    // Non-blocking: a FIFO planted under the name must not hold the server in open().
    int fd = shm_open(key, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        long error = errno;
        QMH_DIAG("shm_open(%s) failed with errno %ld (%s)", key, error,
                 std::strerror(static_cast<int>(error)));
        return error;
    }
    struct stat status;
    // Asks about the open descriptor, not the name, so the answer stays true of what is read even
    // if the name is given to another object.
    if (fstat(fd, &status) != 0) {
        long error = errno;
        QMH_DIAG("fstat(%d) failed with errno %ld (%s)", fd, error,
                 std::strerror(static_cast<int>(error)));
        ::close(fd);
        return error;
    }
    // The names are fixed and guessable: a segment that another user could have planted or
    // can still write, or that is no plain file, is not read.
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        QMH_DIAG("Refusing segment %s of uid %ld with mode 0%lo", key,
                 static_cast<long>(status.st_uid),
                 static_cast<unsigned long>(status.st_mode & 07777));
        ::close(fd);
        return EACCES;
    }
    // Taken over only after the checks; until here the failure paths close the local descriptor
    // themselves.
    fd_ = fd;
    size_ = static_cast<uint64_t>(status.st_size);
    return 0;
}

bool ClientSegment::holds(uint64_t offset, uint64_t bytes) const {
    // The offset is tested first, so the subtraction cannot wrap: of 100 bytes, 30 at 80 are
    // refused because 30 > 20, while 0 bytes at 100 pass.
    if (fd_ < 0 || offset > size_ || bytes > size_ - offset) {
        QMH_DIAG_AS("Read", "Segment holds no %llu bytes at %llu",
                    static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(offset));
        return false;
    }
    return true;
}

long ClientSegment::failed(const char* call, int error, uint64_t offset, uint64_t bytes,
                           uint64_t got) const {
    // EIO with fewer bytes than asked for is reported as a shrunken segment. If fstat fails too,
    // the end of what was read serves as its size in the message.
    if (error == EIO && got < bytes) {
        struct stat status;
        const uint64_t now =
            fstat(fd_, &status) == 0 ? static_cast<uint64_t>(status.st_size) : offset + got;
        QMH_DIAG_AS("Read", "Segment shrank to %llu bytes while %llu were read from %llu",
                    static_cast<unsigned long long>(now), static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(offset));
        return EIO;
    }
    QMH_DIAG_AS("Read", "%s failed with errno %ld (%s)", call, static_cast<long>(error),
                std::strerror(error));
    return error;
}

long ClientSegment::read(uint64_t offset, void* destination, uint64_t bytes) const {
    if (!holds(offset, bytes)) {
        return EINVAL;
    }
    size_t got = 0;
    const int error = qmh::media::readFullyAt(fd_, destination, bytes, offset, &got);
    return error == 0 ? 0 : failed("pread", error, offset, bytes, got);
}

long ClientSegment::read(uint64_t offset, uint64_t bytes, qmh::media::MovieFile& file,
                         uint64_t fileOffset, bool* fileFailed) const {
    *fileFailed = false;
    if (!holds(offset, bytes)) {
        return EINVAL;
    }
    bool sourceFailed = false;
    const int error = file.writeFrom(fd_, offset, fileOffset, bytes, &sourceFailed);
    if (error == 0) {
        return 0;
    }
    // Tells the caller which side failed: with fileFailed set it was the movie file, otherwise the
    // segment, a refused range included.
    if (!sourceFailed) {
        *fileFailed = true;
        return error;
    }
    // How far the move came is not told; the segment's size now says why it stopped.
    return failed("splice", error, offset, bytes, 0);
}

}  // namespace QMH
