// The video writer: a run of frames written from their own buffers, then their references.
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "core/Diagnostics.h"
#include "scrivel/Scrivel.h"

namespace QMH {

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
    int written = mFile.WriteRun(start, buffers);
    if (written != 0) {
        QMH_DIAG("pwrite failed with %ld (%s)", static_cast<long>(written), std::strerror(written));
        NoteLoss(written);
        run.clear();
        return written;
    }
    // Referenced only once their data is on file.
    uint64_t at = start;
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
