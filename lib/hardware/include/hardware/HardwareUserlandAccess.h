// The card description and the video output, draw-now and scheduled playback calls. Each takes
// the open card first and makes one driver call through its proxy; a null instance or one
// without a proxy gives kIOReturnBadArgument with nothing sent.
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/HardwareDescription.h"
#include "hardware/OutputFrame.h"
#include "hardware/PellorinInstance.h"

extern "C" {

// GetDeviceHardwareDescription: the 88-byte description. A shorter reply leaves the rest of `out`
// as it was.
IOReturn GetHardwareDescription(PellorinInstanceRec* instance, HardwareDescriptionRec* out);

IOReturn HardwareVideoOutputOn(PellorinInstanceRec* instance, uint32_t displayMode, uint32_t flags);
IOReturn HardwareVideoOutputOff(PellorinInstanceRec* instance);
// `reply` receives the driver's 4-byte answer. The frame's buffer must stay valid until the
// driver reports the frame completed.
IOReturn HardwareScheduleFrame(PellorinInstanceRec* instance,
                               const QuillmarshOutputFrameParamRec* frame, void* reply);
IOReturn GetDrawFrameNowSyncFrameCount(PellorinInstanceRec* instance, uint32_t* count);
IOReturn GetDrawFrameNowSyncFrame(PellorinInstanceRec* instance, uint32_t pixelFormat,
                                  uint32_t frameFlags, uint32_t* bufferIndex, uint32_t* width,
                                  uint32_t* height);
// `abandon`: 0 when the buffer was filled, 1 to give it back unshown.
IOReturn CompleteDrawFrameNowSyncFrame(PellorinInstanceRec* instance, uint32_t abandon);
// The driver has taken the picture when this returns.
IOReturn HardwareDrawFrameNow(PellorinInstanceRec* instance,
                              const QuillmarshOutputFrameParamRec* frame);
// The start record carries a at byte 0 and b at byte 4, both passed through unchanged, then
// the start time; the field is -1 (any) here and the caller's in the second form.
IOReturn HardwareStartScheduledPlayback(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                        uint64_t startTime);
IOReturn HardwareStartScheduledPlaybackAtFieldInterrupt(PellorinInstanceRec* instance, uint32_t a,
                                                        uint32_t b, uint64_t startTime,
                                                        int32_t field);
// Sends y sign-extended, then x; on success `result` (optional) gets the two replies as one
// 64-bit value, the first shifted left by 32.
IOReturn HardwareStopScheduledPlayback(PellorinInstanceRec* instance, uint32_t x, int32_t y,
                                       uint64_t* result);
// `entries` holds *count two-byte entries laid out as CompletedPlaybackEntry (frame id, then
// the driver's result byte). Asks for 2 x *count bytes; on success *count becomes the whole
// entries returned.
IOReturn HardwareGetCompletedPlaybackFrames(PellorinInstanceRec* instance, uint8_t* entries,
                                            uint32_t* count);
IOReturn IsScheduledPlaybackRunning(PellorinInstanceRec* instance, bool* running);
IOReturn GetCurrentScheduledFrameTime(PellorinInstanceRec* instance, uint64_t* time, uint32_t* a,
                                      uint32_t* b);
IOReturn SetVideoOutputHostApplicationTag(PellorinInstanceRec* instance, uint32_t tag);
IOReturn GetVideoOutputHostApplicationTag(PellorinInstanceRec* instance, uint32_t* tag);
IOReturn SetVideoOutputPreviewEvent(PellorinInstanceRec* instance, unsigned long event);
// Blocks until the driver completes the method.
IOReturn WaitForVideoOutputPreviewEvent(PellorinInstanceRec* instance);
IOReturn GetCurrentScheduledFrameID(PellorinInstanceRec* instance, uint8_t* frameID);
IOReturn GetDefaultVideoOutputMode(PellorinInstanceRec* instance, uint32_t* mode);
IOReturn SetDefaultVideoOutputMode(PellorinInstanceRec* instance, uint32_t mode);

// Maps the card's draw-now buffers into the instance once; a failure leaves the count at 0
// and is not retried.
void MapDrawFrameNowBuffersIntoClient(PellorinInstanceRec* instance);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
