// The card's video and signal settings, held by the driver: conversion modes and their
// routing, analogue formats, flags and gain deltas, references and timing, the fan, VANC
// capture lines and the lookup tables. Each takes the open card first and makes one driver
// call; a null instance or one without a proxy gives kIOReturnBadArgument with nothing sent.
// Single-value reads need their output and write it after every call made (0 or false after a
// refused one); reads of several values take optional outputs, written only on success.
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/PellorinInstance.h"

extern "C" {

IOReturn SetAudioInputSource(PellorinInstanceRec* instance, uint32_t source);
IOReturn GetAudioInputSource(PellorinInstanceRec* instance, uint32_t* source);
IOReturn SetAnalogueVideoOutputFormat(PellorinInstanceRec* instance, uint32_t format);
IOReturn SetAnalogueVideoOutputFlags(PellorinInstanceRec* instance, uint32_t flags);
IOReturn GetAnalogueVideoOutputFlags(PellorinInstanceRec* instance, uint32_t* flags);
IOReturn SetVideoInputFormat(PellorinInstanceRec* instance, uint32_t format);
IOReturn GetVideoInputFormat(PellorinInstanceRec* instance, uint32_t* format);
IOReturn SetAnalogueVideoInputFlags(PellorinInstanceRec* instance, uint32_t flags);
IOReturn GetAnalogueVideoInputFlags(PellorinInstanceRec* instance, uint32_t* flags);
IOReturn EnableAnalogueVideoInputAntialiasFilter(PellorinInstanceRec* instance, bool enable);
IOReturn IsAnalogueVideoInputAntialiasFilterEnabled(PellorinInstanceRec* instance, bool* enabled);
IOReturn SetHDTVPulldownOnOutput(PellorinInstanceRec* instance, bool pulldown);
IOReturn GetHDTVPulldownOnOutput(PellorinInstanceRec* instance, bool* pulldown);
IOReturn SetBlackVideoOutputDuringCapture(PellorinInstanceRec* instance, bool black);
IOReturn GetBlackVideoOutputDuringCapture(PellorinInstanceRec* instance, bool* black);
IOReturn SetAFrameInputReference(PellorinInstanceRec* instance, uint32_t reference);
IOReturn GetAFrameInputReference(PellorinInstanceRec* instance, uint32_t* reference);
IOReturn SetGenlockTimingOffset(PellorinInstanceRec* instance, uint32_t offset);
IOReturn GetGenlockTimingOffset(PellorinInstanceRec* instance, uint32_t* offset);
IOReturn SetClockTimingAdjustment(PellorinInstanceRec* instance, uint32_t adjustment);
IOReturn GetClockTimingAdjustment(PellorinInstanceRec* instance, uint32_t* adjustment);
IOReturn SetLowSpeedFanOperation(PellorinInstanceRec* instance, bool lowSpeed);
IOReturn GetLowSpeedFanOperation(PellorinInstanceRec* instance, bool* lowSpeed);
IOReturn GetInputReferenceStatus(PellorinInstanceRec* instance, uint32_t* status);
IOReturn SetVideoOutputDownconversionMode(PellorinInstanceRec* instance, uint32_t mode);
IOReturn GetVideoOutputDownconversionMode(PellorinInstanceRec* instance, uint32_t* mode);
IOReturn SetVideoOutputDownconversionOnAnalogOutput(PellorinInstanceRec* instance, bool enable);
IOReturn GetVideoOutputDownconversionOnAnalogOutput(PellorinInstanceRec* instance, bool* enabled);
IOReturn SetVideoOutputConversionOnHDMI(PellorinInstanceRec* instance, bool enable);
IOReturn GetVideoOutputConversionOnHDMI(PellorinInstanceRec* instance, bool* enabled);
IOReturn SetVideoInputDownconversionMode(PellorinInstanceRec* instance, uint32_t mode);
IOReturn GetVideoInputDownconversionMode(PellorinInstanceRec* instance, uint32_t* mode);
IOReturn SetSingleFieldOutputForSynchronousFrames(PellorinInstanceRec* instance, bool singleField);
IOReturn GetSingleFieldOutputForSynchronousFrames(PellorinInstanceRec* instance, bool* singleField);
IOReturn SetTriSyncOutputEnabled(PellorinInstanceRec* instance, bool enable);
IOReturn SetSwitchedAudioOutputFormat(PellorinInstanceRec* instance, uint32_t format);
IOReturn Get3dPackingFormat(PellorinInstanceRec* instance, uint32_t* format);
IOReturn Set3dPackingFormat(PellorinInstanceRec* instance, uint32_t format);

IOReturn GetAnalogueVideoOutputFormat(PellorinInstanceRec* instance, uint32_t format,
                                      bool* supported);
IOReturn GetSwitchedAudioOutputFormat(PellorinInstanceRec* instance, uint32_t format,
                                      bool* supported);

IOReturn SetCompositeAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b);
IOReturn GetCompositeAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                             uint32_t* b);
IOReturn SetSVideoAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b);
IOReturn GetSVideoAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b);
IOReturn SetComponentAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b,
                                             int32_t c);
IOReturn GetComponentAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                             uint32_t* b, uint32_t* c);
IOReturn SetCompositeAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b);
IOReturn GetCompositeAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                            uint32_t* b);
IOReturn SetSVideoAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b);
IOReturn GetSVideoAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b);
IOReturn SetComponentAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b,
                                            int32_t c);
IOReturn GetComponentAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b,
                                            uint32_t* c);

IOReturn Set444And3GbpsOutputState(PellorinInstanceRec* instance, bool output444, bool output3Gbps);
IOReturn Get444And3GbpsOutputState(PellorinInstanceRec* instance, bool* output444,
                                   bool* output3Gbps);
IOReturn SetForceProgressiveVideo(PellorinInstanceRec* instance, bool first, bool second);
IOReturn GetForceProgressiveVideo(PellorinInstanceRec* instance, bool* first, bool* second);

IOReturn SetCaptureVANCLines(PellorinInstanceRec* instance, uint32_t a, uint32_t b, uint32_t c);
IOReturn GetCaptureVANCLines(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b, uint32_t* c);

// Lookup tables, by their addresses in this program; the driver reads or fills them during the
// call. The 1D calls need all three tables, the 3D calls the first (the second may be null).
// A read stores `enabled` (optional) only when the driver answered with the whole 8 bytes.
IOReturn Write1DVideoInputLookupTable(PellorinInstanceRec* instance, bool enable,
                                      const void* table0, const void* table1, const void* table2);
IOReturn Read1DVideoInputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                     void* table1, void* table2);
IOReturn Write1DVideoOutputLookupTable(PellorinInstanceRec* instance, bool enable,
                                       const void* table0, const void* table1, const void* table2);
IOReturn Read1DVideoOutputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                      void* table1, void* table2);
IOReturn Write3DVideoOutputLookupTable(PellorinInstanceRec* instance, bool enable,
                                       const void* table0, const void* table1);
IOReturn Read3DVideoOutputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                      void* table1);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
