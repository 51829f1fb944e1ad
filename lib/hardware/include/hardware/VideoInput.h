// Capture: input on and off, the input display mode, frame buffers handed to the driver and
// completed frames taken back, and the input queue. Each takes the open card first; a null
// instance or one without a proxy gives kIOReturnBadArgument with nothing sent.
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/DriverRecords.h"
#include "hardware/MulticamLineLayout.h"
#include "hardware/PellorinInstance.h"

extern "C" {

IOReturn HardwareVideoInputOn(PellorinInstanceRec* instance, uint32_t value);
IOReturn HardwareVideoInputOff(PellorinInstanceRec* instance);
IOReturn GetVideoInputDisplayMode(PellorinInstanceRec* instance, uint32_t* displayMode);
IOReturn HardwareSetVideoInputDisplayMode(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                          uint32_t c);
IOReturn HardwareGetVideoInputFrameBufferSizeForMode(PellorinInstanceRec* instance, uint32_t a,
                                                     uint32_t b, uint32_t c, uint32_t* size);
IOReturn HardwareProvideFrameForVideoInput(PellorinInstanceRec* instance,
                                           const ProvideInputFrameParamRec* frame);

// Takes back one completed frame and finishes it in its buffers: the second field merged in
// (and its buffer released to the driver), the blanking ranges below the picture blacked out,
// lines below the picture copied into picture lines 0 to 2. Outputs 1 to 7 (frameID to
// value48) are required; the rest are optional. A failed or short read leaves every output and
// both buffers untouched (kIOReturnError for a reply shorter than the record).
IOReturn GetMulticamCompletedInputFrame(PellorinInstanceRec* instance, uint8_t* frameID,
                                        uint32_t* frameFlags, uint32_t* value8, uint32_t* value12,
                                        uint32_t* value128, uint64_t values16[3], uint64_t* value48,
                                        MulticamLineLayoutRec* layout, uint64_t* value120,
                                        uint32_t* value112, void** firstDataBlock,
                                        void** secondDataBlock, uint32_t* value140,
                                        uint32_t* value144, uint32_t* value148, uint8_t* value152);
// The same with the first ten outputs.
IOReturn HardwareGetCompletedInputFrame(PellorinInstanceRec* instance, uint8_t* frameID,
                                        uint32_t* frameFlags, uint32_t* value8, uint32_t* value12,
                                        uint32_t* value128, uint64_t values16[3], uint64_t* value48,
                                        MulticamLineLayoutRec* layout, uint64_t* value120,
                                        uint32_t* value112);

IOReturn DoesSupportVideoInputMode(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                   bool* supported);
// Asks for *byteCount bytes of flushed frame ids; on success *byteCount is the number returned.
IOReturn HardwareGetFlushedInputFrames(PellorinInstanceRec* instance, uint8_t* frameIDs,
                                       uint32_t* byteCount);
IOReturn RecycleCompletedVideoInputFrames(PellorinInstanceRec* instance);
IOReturn ResetVideoInput(PellorinInstanceRec* instance);
IOReturn InsertVideoInputSyncMarker(PellorinInstanceRec* instance);
IOReturn VideoInputSetAudioInputResyncToken(PellorinInstanceRec* instance, uint32_t count,
                                            const uint32_t* tokens);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
