// FFmpeg's own lines, as the image view's reader meets them, in Fendral's diagnostics: debug
// lines of the category "fendral.ffmpeg", shown only when the logging rules turn it on
// (QT_LOGGING_RULES="fendral.ffmpeg.debug=true"), never on the console otherwise.
#pragma once

#include <QLoggingCategory>

namespace qmh::fendral {

// Called once at start-up, before any file is read.
void sendFfmpegLinesToDiagnostics();

}  // namespace qmh::fendral
