// The video writers: a run of frames written from their own buffers, or a raw frame moved
// from the client's segment; where each frame landed is noted for the main thread, which puts
// the references into the sample table at Stop.
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "diag/Diagnostics.h"
#include "scrivel/Scrivel.h"

namespace QMH {

long Scrivel::WriteVideoPackets(PacketList& run) {
    uint64_t total = 0;
    std::vector<iovec> buffers;
    try {
        buffers.reserve(run.size());
        videoPlaced_.reserve(videoPlaced_.size() + run.size());
    } catch (const std::bad_alloc&) {
        QMH_DIAG("malloc(%llu) failed",
                 static_cast<unsigned long long>(run.size() * sizeof(iovec)));
        noteLoss(ENOMEM);
        run.clear();
        return ENOMEM;
    }
    for (const auto& packet : run) {
        uint64_t size = packet->OutputDataSize();
        buffers.push_back({const_cast<void*>(packet->OutputDataAddress()), size});
        total += size;
    }
    const uint64_t start = (mWriteOffset + 4095) & ~uint64_t{4095};
    const int written = mFile.writeRun(start, buffers);
    run.clear();
    if (written != 0) {
        QMH_DIAG("pwrite failed with %ld (%s)", static_cast<long>(written), std::strerror(written));
        noteLoss(written);
        return written;
    }
    // Referenced only once their data is on file.
    uint64_t at = start;
    for (const iovec& b : buffers) {
        videoPlaced_.push_back({at, b.iov_len});
        at += b.iov_len;
    }
    mWriteOffset = start + total;
    return 0;
}

long Scrivel::moveVideoFrame(const ClientSegment& segment, uint64_t bytes, bool* moved) {
    *moved = false;
    {
        long status = 0;
        Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            return status;
        }
        // Frames still queued are written first, by the writer that holds the place.
        if (!mVideoPackets.empty() || mWriterThread != 0) {
            return 0;
        }
        mWriterThread = pthread_self();
    }
    long result = 0;
    try {
        videoPlaced_.reserve(videoPlaced_.size() + 1);
    } catch (const std::bad_alloc&) {
        QMH_DIAG("malloc(%llu) failed", static_cast<unsigned long long>(sizeof(PlacedSample)));
        result = ENOMEM;
    }
    if (result == 0) {
        const uint64_t start = (mWriteOffset + 4095) & ~uint64_t{4095};
        bool fileFailed = false;
        result = segment.read(0, bytes, mFile, start, &fileFailed);
        if (result == 0) {
            videoPlaced_.push_back({start, bytes});
            mWriteOffset = start + bytes;
            *moved = true;
        } else if (fileFailed && result == EOPNOTSUPP) {
            // This file takes no moves: its frames go through the queue from now on.
            moveRawFrames_ = false;
            result = 0;
        } else if (fileFailed) {
            // Accepted and lost, as a run the writer fails to write; the next frame goes where
            // this one would have.
            QMH_DIAG("splice failed with %ld (%s)", result,
                     std::strerror(static_cast<int>(result)));
            noteLoss(result);
            result = 0;
            *moved = true;
        }
    }
    long status = 0;
    Core::Lock lock(this, &status);
    if (status != 0) {
        QMH_DIAG("Lock returned %ld", status);
        return status;
    }
    mWriterThread = 0;
    lastWritten_ = std::chrono::steady_clock::now();
    pthread_cond_broadcast(&passEnded_);
    return result;
}

}  // namespace QMH
