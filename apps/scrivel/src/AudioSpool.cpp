/*
 * Keeps audio blocks in a temporary file without a name, in the movie's directory, until they are
 * read back by offset. open starts an empty spool, append copies a block from the client's segment
 * to its end and hands back where the block begins, and read fetches bytes from such a place. A
 * negative file_ means that no spool is open. length_ counts only blocks written whole, so it is
 * both the next write position and the limit for reads. Results are 0 or an errno value.
 */
#include "scrivel/AudioSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "diag/Diagnostics.h"
#include "media/MovieFile.h"

namespace QMH {

AudioSpool::~AudioSpool() {
    close();
}

long AudioSpool::open(const std::string& moviePath) {
    // A spool still open is dropped first, so the new one starts at offset 0.
    close();
    // "/rec/a.mov" gives "/rec", "/a.mov" gives "/" and a bare "a.mov" gives the current
    // directory.
    size_t slash = moviePath.rfind('/');
    std::string directory = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : moviePath.substr(0, slash);
    // A file without a name from the start; where O_TMPFILE is not supported, a named one
    // that is removed at once.
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // mkostemp replaces the X's in place, so afterwards pattern holds the real name that
        // unlink needs.
        std::string pattern = directory + "/.scrivel-audio-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(pattern.c_str());
        }
    }
    if (fd < 0) {
        long error = errno;
        QMH_DIAG("Cannot open an audio spool in %s: %ld (%s)", directory.c_str(), error,
                 std::strerror(static_cast<int>(error)));
        return error;
    }
    file_ = fd;
    length_ = 0;
    return 0;
}

void AudioSpool::close() {
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    length_ = 0;
}

long AudioSpool::append(const ClientSegment& segment, uint64_t size, uint64_t* offset) {
    if (file_ < 0) {
        QMH_DIAG("No audio spool open");
        return EINVAL;
    }
    // Through a buffer of bounded size: a block may be as large as the client's segment.
    constexpr uint64_t kPieceBytes = 1u << 20;
    // Allocated by the first append and kept for the later ones; nothrow turns a shortage into
    // ENOMEM instead of an exception.
    if (!piece_) {
        piece_.reset(new (std::nothrow) uint8_t[kPieceBytes]);
        if (!piece_) {
            QMH_DIAG("Failed to allocate %llu bytes", static_cast<unsigned long long>(kPieceBytes));
            return ENOMEM;
        }
    }
    uint8_t* piece = piece_.get();
    const uint64_t pieceBytes = kPieceBytes;
    long result = 0;
    // A block of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB, and the first failure ends the loop.
    // A size of 0 writes nothing and succeeds.
    for (uint64_t done = 0; done < size && result == 0;) {
        const uint64_t n = std::min(size - done, pieceBytes);
        result = segment.read(done, piece, n);
        if (result == 0) {
            result = qmh::media::writeFullyAt(file_, piece, n, length_ + done);
            if (result != 0) {
                QMH_DIAG("pwrite of %llu bytes to the audio spool failed with %ld (%s)",
                         static_cast<unsigned long long>(n), result,
                         std::strerror(static_cast<int>(result)));
            }
        }
        done += n;
    }
    if (result != 0) {
        // What was written of this block is given back and overwritten by the next.
        if (ftruncate(file_, static_cast<off_t>(length_)) != 0) {
            QMH_DIAG("ftruncate of the audio spool failed with %ld", static_cast<long>(errno));
        }
        return result;
    }
    *offset = length_;
    length_ += size;
    return 0;
}

long AudioSpool::read(uint64_t offset, void* data, uint64_t size) const {
    // Subtracting avoids the wrap that offset + size could have: with length_ 100, 20 bytes at 90
    // are refused because 20 > 10.
    if (file_ < 0 || offset > length_ || size > length_ - offset) {
        QMH_DIAG("Audio spool holds no %llu bytes at %llu", static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(offset));
        return EIO;
    }
    size_t got = 0;
    const int error = qmh::media::readFullyAt(file_, data, size, offset, &got);
    if (error != 0) {
        QMH_DIAG("pread from the audio spool failed with %ld (%s)", static_cast<long>(error),
                 std::strerror(error));
        return error;
    }
    return 0;
}

}  // namespace QMH
