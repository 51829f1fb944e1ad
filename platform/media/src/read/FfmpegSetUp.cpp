/*
 * Sends FFmpeg's log to the sink one whole line at a time and caps how much FFmpeg may allocate at
 * once. The sink is atomic because it can be replaced while other threads are logging, and
 * call_once lets setUpFfmpeg be called before each use.
 */
#include "FfmpegSetUp.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

#include "media/FirstFrame.h"

namespace qmh::media {

namespace {

std::atomic<LogSink> gSink{nullptr};

// FFmpeg writes a line in pieces; each thread's pieces are gathered until its line ends.
void gather(void* object, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) {
        return;
    }
    thread_local std::string line;
    thread_local int printPrefix = 1;
    char piece[1024];
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(object, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    line += piece;
    if (line.empty() || line.back() != '\n') {
        return;
    }
    // The sink gets the line without its newline. With no sink set the line is still cleared, so
    // it cannot run into the next one.
    line.pop_back();
    if (LogSink sink = gSink.load()) {
        sink(line.c_str());
    }
    line.clear();
}

}  // namespace

uint64_t largestFfmpegAllocation() {
    return kPictureLimit.frameBytes + kPictureLimit.frameBytes / 8;
}

void setUpFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback(gather);
        av_max_alloc(size_t(largestFfmpegAllocation()));
    });
}

void setFfmpegLogSink(LogSink sink) {
    gSink = sink;
    setUpFfmpeg();
}

}  // namespace qmh::media
