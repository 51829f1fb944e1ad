// The video writer: a run of frames written from their own buffers; where each frame landed
// is noted for the main thread, which puts the references into the sample table at Stop.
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
        mVideoPlaced.reserve(mVideoPlaced.size() + run.size());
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
    const int written = mFile.WriteRun(start, buffers);
    run.clear();
    if (written != 0) {
        QMH_DIAG("pwrite failed with %ld (%s)", static_cast<long>(written), std::strerror(written));
        NoteLoss(written);
        return written;
    }
    // Referenced only once their data is on file.
    uint64_t at = start;
    for (const iovec& b : buffers) {
        mVideoPlaced.push_back({at, b.iov_len});
        at += b.iov_len;
    }
    mWriteOffset = start + total;
    return 0;
}

}  // namespace QMH
