// The movie file: its creation, its tracks, finishing it and closing it. Until the movie
// writer is part of the program these operations answer ENOSYS: no recording is prepared and
// nothing claims to be written.
#include <cerrno>

#include "core/Diagnostics.h"
#include "scrivel/Scrivel.h"

namespace QMH {

long Scrivel::SetFilePath(const char* path) {
    QMH_DIAG("No movie writer: cannot create \"%s\"", path);
    return ENOSYS;
}

long Scrivel::Prepare() {
    QMH_DIAG("No movie writer: no tracks made");
    return ENOSYS;
}

long Scrivel::FinaliseTrackSampleTables() {
    QMH_DIAG("No movie writer: the sample tables stay unwritten");
    return ENOSYS;
}

long Scrivel::WriteMovieHeader() {
    QMH_DIAG("No movie writer: no movie header written");
    return ENOSYS;
}

long Scrivel::Stop() {
    if (!RecordingOpen()) {
        return 0;
    }
    long result = WaitForQueuedPackets();
    if (result != 0) {
        QMH_DIAG("WaitForQueuedPackets returned %ld", result);
    } else {
        result = FinaliseTrackSampleTables();
        if (result != 0) {
            QMH_DIAG("FinaliseTrackSampleTables returned %ld", result);
        } else {
            result = WriteMovieHeader();
            if (result != 0) {
                QMH_DIAG("WriteMovieHeader returned %ld", result);
            }
        }
    }
    Clean();
    return result;
}

long Scrivel::Clean() {
    long result = CleanQueues();
    for (track_t& track : mAudioTracks) {
        track.clean();
    }
    mVideoTrack.clean();
    return result;
}

}  // namespace QMH
