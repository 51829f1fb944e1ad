// One track of the recording: the movie track, its media and the sample table that collects
// its sample references until the recording is finished.
#pragma once

#include "media/Movies.h"

namespace QMH {

struct track_t {
    // Takes part in the recording; set by the enabling commands.
    bool enabled = false;
    ::Track track = nullptr;
    ::Media media = nullptr;
    // Owned.
    QTMutableSampleTableRef sampleTable = nullptr;
    QTSampleDescriptionID sampleDescriptionID = 0;

    // Gives up what the track holds and disables it.
    void clean();
};

}  // namespace QMH
