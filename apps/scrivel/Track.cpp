#include "scrivel/Track.h"

namespace QMH {

void track_t::clean() {
    enabled = false;
}

}  // namespace QMH
