// The video writer: a run of frames written from their own buffers, then their references.
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "core/Diagnostics.h"
#include "scrivel/Scrivel.h"

namespace QMH {

namespace {

constexpr uint64_t kSliceBytes = 16u << 20;

}  // namespace

long Scrivel::WriteVideoPackets(PacketList& run) {
    uint64_t total = 0;
    std::vector<iovec> buffers;
    try {
        buffers.reserve(run.size());
    } catch (const std::bad_alloc&) {
        QMH_DIAG("malloc(%llu) failed",
                 static_cast<unsigned long long>(run.size() * sizeof(iovec)));
        NoteLoss(ENOMEM);
        run.clear();
        return ENOMEM;
    }
    for (const auto& packet : run) {
        uint64_t size = packet->OutputDataSize();
        buffers.push_back({const_cast<void*>(packet->OutputDataAddress()), size});
        total += size;
    }
    const uint64_t start = (mWriteOffset + 4095) & ~uint64_t{4095};
    // Whole frames in calls of about kSliceBytes, so that the disk writes the start of a long
    // run back while its end is still being copied.
    int written = 0;
    uint64_t at = start;
    for (size_t first = 0; first < buffers.size() && written == 0;) {
        size_t end = first;
        uint64_t bytes = 0;
        do {
            bytes += buffers[end].iov_len;
            ++end;
        } while (end < buffers.size() && bytes + buffers[end].iov_len <= kSliceBytes);
        written = mFile.WriteRun(at, std::span<const iovec>(buffers).subspan(first, end - first));
        at += bytes;
        first = end;
    }
    if (written != 0) {
        QMH_DIAG("pwrite failed with %ld (%s)", static_cast<long>(written), std::strerror(written));
        NoteLoss(written);
        run.clear();
        return written;
    }
    // Referenced only once their data is on file.
    at = start;
    for (const iovec& b : buffers) {
        OSStatus status = QTSampleTableAddSampleReferences(
            mVideoTrack.sampleTable, static_cast<int64_t>(at), b.iov_len, mRecording.videoDuration,
            0, 1, 0, mVideoTrack.sampleDescriptionID, nullptr);
        if (status != noErr) {
            QMH_DIAG("QTSampleTableAddSampleReferences returned %ld", static_cast<long>(status));
            NoteLoss(status);
            run.clear();
            mWriteOffset = start + total;
            return status;
        }
        at += b.iov_len;
    }
    run.clear();
    mWriteOffset = start + total;
    return 0;
}

}  // namespace QMH
