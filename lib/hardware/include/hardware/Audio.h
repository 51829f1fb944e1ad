// Audio out of and into a card, and its levels: stream start and stop, sample blocks, buffered
// counts, stream time, consumer levels, analogue and digital scales (raw hardware gains or
// decibels), audio device ids and the meter. Each takes the open card first; a null instance
// or one without a proxy gives kIOReturnBadArgument with nothing sent.
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/AudioGain.h"
#include "hardware/DriverRecords.h"
#include "hardware/PellorinInstance.h"

extern "C" {

IOReturn AudioOutputStart(PellorinInstanceRec* instance, uint32_t a1, uint64_t a2, uint64_t a3,
                          uint32_t a4, uint32_t a5);
IOReturn AudioOutputStop(PellorinInstanceRec* instance);
// `result` receives the driver's 4-byte answer (required).
IOReturn AudioOutputWriteSamples(PellorinInstanceRec* instance, uintptr_t a1, const void* samples,
                                 uint32_t a3, uint32_t a4, void* result, uint64_t a6);
IOReturn AudioOutputGetBufferedSampleCount(PellorinInstanceRec* instance, uint32_t* count);
// `streamTime` (required) = first answer << 32 | second answer, as 64-bit values, on success.
IOReturn AudioOutputGetAudioStreamTime(PellorinInstanceRec* instance, uint64_t* streamTime,
                                       uint32_t value);
IOReturn AudioOutputWaitForInterrupt(PellorinInstanceRec* instance);

IOReturn AudioInputStart(PellorinInstanceRec* instance, uint32_t a, uint32_t b, uint32_t c);
IOReturn AudioInputStop(PellorinInstanceRec* instance);
// Sends the buffer, its size, *inOut (0 without one) and `last`; on success the optional
// outputs get the answer's 8-byte value, its 32-bit value and the new in-out value.
IOReturn AudioInputReadSamples(PellorinInstanceRec* instance, void* samples, uint32_t byteCount,
                               uint64_t* value0, uint32_t* value8, uint32_t* inOut, uint32_t last);
IOReturn AudioInputGetBufferedSampleCount(PellorinInstanceRec* instance, uint32_t* count);
IOReturn AudioInputFlushBufferedSamples(PellorinInstanceRec* instance);

IOReturn SetAnalogAudioConsumerLevels(PellorinInstanceRec* instance, bool consumer);
IOReturn GetAnalogAudioConsumerLevels(PellorinInstanceRec* instance, bool* consumer);

// Raw hardware gains (128 is unity), four channels.
IOReturn SetRawAnalogAudioInputScale(PellorinInstanceRec* instance, int32_t g0, int32_t g1,
                                     int32_t g2, int32_t g3);
IOReturn GetRawAnalogAudioInputScale(PellorinInstanceRec* instance, int32_t* g0, int32_t* g1,
                                     int32_t* g2, int32_t* g3);
IOReturn SetRawAnalogAudioOutputScale(PellorinInstanceRec* instance, int32_t g0, int32_t g1,
                                      int32_t g2, int32_t g3);
IOReturn GetRawAnalogAudioOutputScale(PellorinInstanceRec* instance, int32_t* g0, int32_t* g1,
                                      int32_t* g2, int32_t* g3);

// Gains in decibels, converted with ConvertAudioGainToHardwareValue and back. A NaN gain is
// refused with kIOReturnBadArgument and nothing is sent.
IOReturn SetAnalogAudioInputScale(PellorinInstanceRec* instance, double g0, double g1, double g2,
                                  double g3);
IOReturn GetAnalogAudioInputScale(PellorinInstanceRec* instance, double* g0, double* g1, double* g2,
                                  double* g3);
IOReturn SetAnalogAudioOutputScale(PellorinInstanceRec* instance, double g0, double g1, double g2,
                                   double g3);
IOReturn GetAnalogAudioOutputScale(PellorinInstanceRec* instance, double* g0, double* g1,
                                   double* g2, double* g3);
IOReturn SetDigitalAudioInputScale(PellorinInstanceRec* instance, double gain);
IOReturn GetDigitalAudioInputScale(PellorinInstanceRec* instance, double* gain);
IOReturn SetDigitalAudioOutputScale(PellorinInstanceRec* instance, double gain);
IOReturn GetDigitalAudioOutputScale(PellorinInstanceRec* instance, double* gain);

// Asks for *length bytes; *length becomes the bytes returned, or 0 after a failure.
IOReturn QuillmarshGetAudioInputDeviceUniqueID(PellorinInstanceRec* instance, void* id,
                                               uint32_t* length);
IOReturn QuillmarshGetAudioOutputDeviceUniqueID(PellorinInstanceRec* instance, void* id,
                                                uint32_t* length);
IOReturn SetAudioMeterMode(PellorinInstanceRec* instance, uint32_t mode);
IOReturn SetAudioMeterBrightness(PellorinInstanceRec* instance, uint32_t brightness);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
