// One track of the recording.
#pragma once

namespace QMH {

struct track_t {
    // Takes part in the recording; set by the enabling commands.
    bool enabled = false;

    // Gives up what the track holds and disables it.
    void clean();
};

}  // namespace QMH
