// What the readers set in FFmpeg once, before they first call into it: its own log lines go to
// the sink set with setFfmpegLogSink, never to the console, and no one allocation of its may
// be larger than a picture within the limit needs.
#pragma once

#include <cstdint>

namespace qmh::media {

// The largest single allocation FFmpeg may make: a frame within the limit with its padding.
uint64_t largestFfmpegAllocation();

void setUpFfmpeg();

}  // namespace qmh::media
