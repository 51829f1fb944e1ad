/*
 * Routes FFmpeg's log lines to a Qt logging category whose debug output is off by default.
 */
#include "fendral/FfmpegLines.h"

#include "media/FirstFrame.h"

namespace qmh::fendral {

Q_LOGGING_CATEGORY(ffmpegLinesCategory, "fendral.ffmpeg", QtInfoMsg)

void sendFfmpegLinesToDiagnostics() {
    media::setFfmpegLogSink([](const char* line) { qCDebug(ffmpegLinesCategory, "%s", line); });
}

}  // namespace qmh::fendral
