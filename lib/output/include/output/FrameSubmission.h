// Handing frames to a card whose output VideoOutputOn started: each frame is converted to
// what the output takes (size, pixel format, scanning), adapted to the card and passed whole
// to the driver, shown at once or scheduled. Scheduled playback is started and stopped here
// and completed frames collected, including those the 720p pairing absorbed.
//
// Statuses: 0, kOutputStatusFailed (no memory, a 2K frame in a format that cannot become
// 'r210', a gamma path that does not apply, no successful VideoOutputOn before), or the
// driver's status; kIOReturnBadArgument for a null instance or frame, or a required output
// pointer missing. The caller's frame record and picture are only read.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/OutputFrame.h"  // QuillmarshOutputFrameParamRec, FrameFlag bits
#include "hardware/PellorinInstance.h"
#include "iokit/IOReturn.h"
#include "output/VideoOutput.h"

extern "C" {

// Shows one frame at once. `work` (optional) receives the record as sent. `outBuffer`
// (optional): a converted buffer is handed to the caller only when the output uses the
// caller's own allocator and the frame was shown; the caller then releases it with its
// releaser; otherwise it is released here and *outBuffer is null. `indicator` (optional): 1
// when the frame went as given, 0 when it was converted into a buffer made here.
IOReturn DrawFrameNow(PellorinInstanceRec* instance, const QuillmarshOutputFrameParamRec* frame,
                      QuillmarshOutputFrameParamRec* work, void** outBuffer, int* indicator);

// Queues one frame for scheduled playback; `result` receives the driver's 4-byte reply.
// Without `work` the caller's record goes to the driver unconverted. With `work`, `outBuffer`
// and `indicator` are required: on success *outBuffer is the buffer the frame now lives in
// (null when it went as given), which the caller releases once the frame is reported
// completed. A frame absorbed as the first of a 720p pair returns 0 with nothing queued; its
// id is reported by GetCompletedPlaybackFrames. `zeroOut` (optional) is set to 0. The third
// argument is not read.
IOReturn ScheduleFrame(PellorinInstanceRec* instance, const QuillmarshOutputFrameParamRec* frame,
                       uint32_t ignored, void* result, QuillmarshOutputFrameParamRec* work,
                       void** outBuffer, uint32_t* zeroOut, int* indicator);

// Writes an ARGB (32) frame of the output's size through `table` (256 entries, applied to R,
// G and B) straight into one of the card's draw-now buffers. kOutputStatusFailed when the
// path does not apply (other format or size, no RGB output, a card needing 'yuvA' or token
// removal, no draw-now buffers, a buffer of another size).
IOReturn DrawFrameNowWithGammaCorrection(PellorinInstanceRec* instance,
                                         QuillmarshOutputFrameParamRec* frame,
                                         const uint8_t* table);

// Starts scheduled playback; a start time is scaled from the requested mode's frame rate to
// the rate the card runs at when they differ (kOutputStatusFailed, nothing sent, when the
// scaled time does not fit 64 bits). `a` and `b` pass through.
IOReturn StartScheduledPlayback(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                uint64_t startTime);
IOReturn StartScheduledPlaybackAtInterrupt(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                           uint64_t startTime, int32_t field);
// Stops scheduled playback; on success a frame held for 720p pairing is released.
IOReturn StopScheduledPlayback(PellorinInstanceRec* instance, uint32_t x, int32_t y, uint64_t* out);
// `entries` holds *count two-byte entries {frame id, status} (CompletedPlaybackEntry); on
// return *count is the number filled: the driver's, then {id, 0} for frames absorbed by the
// 720p pairing, as many as fit.
IOReturn GetCompletedPlaybackFrames(PellorinInstanceRec* instance, uint8_t* entries,
                                    uint32_t* count);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
