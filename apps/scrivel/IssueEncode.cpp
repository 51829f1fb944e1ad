// The encoder seam: tests link a stand-in in place of this file.
#include <cerrno>

#include "core/Diagnostics.h"
#include "scrivel/Scrivel.h"

namespace QMH {

long Scrivel::IssueEncode(DataPacket*) {
    QMH_DIAG("No encoder for codec type %d", mRecording.videoCodecType);
    return ENOSYS;
}

}  // namespace QMH
