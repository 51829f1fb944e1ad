// The audio writer seam: tests link a stand-in in place of this file.
#include <cerrno>

#include "core/Diagnostics.h"
#include "scrivel/Scrivel.h"

namespace QMH {

long Scrivel::WriteAudioPackets(PacketList& blocks) {
    QMH_DIAG("No movie writer: %zu audio blocks not written", blocks.size());
    blocks.clear();
    return ENOSYS;
}

}  // namespace QMH
