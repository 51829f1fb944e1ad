// The video writer seam: tests link a stand-in in place of this file.
#include <cerrno>

#include "core/Diagnostics.h"
#include "scrivel/Scrivel.h"

namespace QMH {

long Scrivel::WriteVideoPackets(PacketList& run) {
    QMH_DIAG("No movie writer: %zu frames not written", run.size());
    run.clear();
    return ENOSYS;
}

}  // namespace QMH
