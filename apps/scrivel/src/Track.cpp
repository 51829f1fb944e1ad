/*
 * Releases a track's sample table, media and movie track in that order, nulling each handle so
 * that a repeated clean() releases nothing twice.
 */
#include "scrivel/Track.h"

namespace QMH {

void track_t::clean() {
    sampleDescriptionID = 0;
    if (sampleTable != nullptr) {
        QTSampleTableRelease(sampleTable);
        sampleTable = nullptr;
    }
    if (media != nullptr) {
        DisposeTrackMedia(media);
        media = nullptr;
    }
    if (track != nullptr) {
        DisposeMovieTrack(track);
        track = nullptr;
    }
    enabled = false;
}

}  // namespace QMH
