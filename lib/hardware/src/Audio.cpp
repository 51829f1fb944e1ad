/*
 * Turns audio requests for a card into driver calls. Each public function picks a CardSelector and
 * passes its arguments to a driver_calls template, and the IOReturn goes back to the caller. Gains
 * travel in two forms: raw 32-bit hardware values, which pass through unchanged, and decibels,
 * which the helpers below convert with the AudioGain functions on the way in and out. Where a call
 * has several results or a split 64-bit one, the replies land in locals first and reach the
 * caller's pointers after success. Nothing is kept here between calls; the instance carries the
 * connection.
 */
#include "hardware/Audio.h"

#include <cmath>

#include "hardware/DriverCalls.h"

using namespace driver_calls;
using S = CardSelector;

namespace {

// Converts four decibel gains and sends them in one call. 0 dB becomes 128, 20 dB becomes 1280,
// and -20 dB becomes 12 because the fraction of 12.8 is cut off. Minus infinity gives 0, and gains
// too large for 32 bits stop at the int32_t maximum.
template <CardSelector Selector>
IOReturn setDecibelScales(PellorinInstanceRec* instance, double g0, double g1, double g2,
                          double g3) {
    // NaN is refused before anything is sent. The converter would turn it into 0, so without this
    // test a bad gain would reach the card as the lowest scale value.
    if (std::isnan(g0) || std::isnan(g1) || std::isnan(g2) || std::isnan(g3)) {
        return kIOReturnBadArgument;
    }
    return writeScalars<Selector>(
        instance, ConvertAudioGainToHardwareValue(g0), ConvertAudioGainToHardwareValue(g1),
        ConvertAudioGainToHardwareValue(g2), ConvertAudioGainToHardwareValue(g3));
}

// The reverse of setDecibelScales: one call reads four raw values, then each is converted. The
// caller's gains stay untouched when the call fails.
template <CardSelector Selector>
IOReturn getDecibelScales(PellorinInstanceRec* instance, double* g0, double* g1, double* g2,
                          double* g3) {
    // The helper always gets four real addresses, so a caller may pass null for the gains it does
    // not want.
    int32_t raw[4] = {};
    const IOReturn status = readScalars<Selector>(instance, &raw[0], &raw[1], &raw[2], &raw[3]);
    if (status == kIOReturnSuccess) {
        double* outs[4] = {g0, g1, g2, g3};
        for (int i = 0; i < 4; ++i) {
            if (outs[i]) {
                *outs[i] = ConvertHardwareValueToAudioGain(raw[i]);
            }
        }
    }
    return status;
}

// The converted gain goes as an unsigned 32-bit value, zero-extended.
template <CardSelector Selector>
IOReturn setDigitalScale(PellorinInstanceRec* instance, double gain) {
    // Same reason as in setDecibelScales: NaN would otherwise be sent as 0.
    if (std::isnan(gain)) {
        return kIOReturnBadArgument;
    }
    // The converter never returns a negative number, so the cast to unsigned keeps the value: 0 dB
    // goes out as 128.
    return writeScalars<Selector>(instance,
                                  static_cast<uint32_t>(ConvertAudioGainToHardwareValue(gain)));
}

template <CardSelector Selector>
IOReturn getDigitalScale(PellorinInstanceRec* instance, double* gain) {
    // The value is read as unsigned and cast back to int32_t for the converter, mirroring the cast
    // in setDigitalScale. With a null gain the call is still made and its status returned.
    unsigned value = 0;
    const IOReturn status = readOne<Selector>(instance, &value);
    if (status == kIOReturnSuccess && gain) {
        *gain = ConvertHardwareValueToAudioGain(static_cast<int32_t>(value));
    }
    return status;
}

// `*length` bytes asked; then the size returned, 0 after a failed call.
template <CardSelector Selector>
IOReturn getUniqueId(PellorinInstanceRec* instance, void* id, uint32_t* length) {
    // length is read and later written, so it is required. On this early return *length keeps the
    // caller's value, unlike after a failed driver call.
    if (!proxyOf(instance) || !length) {
        return kIOReturnBadArgument;
    }
    // A size_t copy is needed because readSized takes the size by pointer in that type; the result
    // is narrowed to 32 bits again afterwards.
    size_t size = *length;
    const IOReturn status = readSized<Selector>(instance, id, &size);
    *length = status == kIOReturnSuccess ? static_cast<uint32_t>(size) : 0;
    return status;
}

}  // namespace

IOReturn AudioOutputStart(PellorinInstanceRec* instance, uint32_t a1, uint64_t a2, uint64_t a3,
                          uint32_t a4, uint32_t a5) {
    // The record's order differs from the parameter order: a5 goes second, ahead of a2, a3 and a4.
    // Arguments 1, 2, 3, 4, 5 fill the record as 1, 5, 2, 3, 4.
    const AudioOutputStartParamRec start = {a1, a5, a2, a3, a4};
    return writeRecord<S::AudioOutputStart>(instance, &start);
}

IOReturn AudioOutputStop(PellorinInstanceRec* instance) {
    return call<S::AudioOutputStop>(instance);
}

IOReturn AudioOutputWriteSamples(PellorinInstanceRec* instance, uintptr_t a1, const void* samples,
                                 uint32_t a3, uint32_t a4, void* result, uint64_t a6) {
    // The record carries the address of the samples as an integer, not the samples themselves, so
    // the buffer must stay valid while the call runs.
    const AudioOutputWriteParamRec write = {a1, reinterpret_cast<uintptr_t>(samples), a3, a4, a6};
    // result needs room for kDriverReplyWordSize bytes; no size comes from the caller.
    return writeRecordReadBytes<S::AudioOutputWriteSamples, kDriverReplyWordSize>(instance, &write,
                                                                                  result);
}

IOReturn AudioOutputGetBufferedSampleCount(PellorinInstanceRec* instance, uint32_t* count) {
    return readOne<S::AudioOutputGetBufferedSampleCount>(instance, count);
}

IOReturn AudioOutputGetAudioStreamTime(PellorinInstanceRec* instance, uint64_t* streamTime,
                                       uint32_t value) {
    // Tested here because the driver call below is given the two locals and would never see a null
    // streamTime.
    if (!streamTime) {
        return kIOReturnBadArgument;
    }
    // The 64-bit time comes back as two scalars, the high half first. Swapping the two would
    // scramble the joined time.
    uint64_t high = 0;
    uint64_t low = 0;
    const IOReturn status =
        writeReadScalars<S::AudioOutputGetAudioStreamTime>(instance, scalars(value), &high, &low);
    if (status == kIOReturnSuccess) {
        *streamTime = joinHalves(high, low);
    }
    return status;
}

IOReturn AudioOutputWaitForInterrupt(PellorinInstanceRec* instance) {
    return call<S::AudioOutputWaitForInterrupt>(instance);
}

IOReturn AudioInputStart(PellorinInstanceRec* instance, uint32_t a, uint32_t b, uint32_t c) {
    return writeScalars<S::AudioInputStart>(instance, a, b, c);
}

IOReturn AudioInputStop(PellorinInstanceRec* instance) {
    return call<S::AudioInputStop>(instance);
}

// inOut works in both directions: its value goes into the request, and after success it is
// replaced by the one in the reply. A caller that loops must set it again before each read if it
// wants the same request.
IOReturn AudioInputReadSamples(PellorinInstanceRec* instance, void* samples, uint32_t byteCount,
                               uint64_t* value0, uint32_t* value8, uint32_t* inOut, uint32_t last) {
    // A null inOut sends 0. The samples go as an address, and the closing braces zero the record's
    // last member.
    const AudioInputReadParamRec read = {
        reinterpret_cast<uintptr_t>(samples), byteCount, inOut ? *inOut : 0, last, {}};
    // The reply is collected in a local record, so a failed read leaves value0, value8 and inOut
    // as they were.
    AudioInputReadReplyRec reply{};
    const IOReturn status =
        writeRecordReadBytes<S::AudioInputReadSamples, sizeof(AudioInputReadReplyRec)>(
            instance, &read, &reply);
    if (status == kIOReturnSuccess) {
        // Each of the three results is optional; a null pointer just drops that value.
        if (value0) {
            *value0 = reply.value0;
        }
        if (value8) {
            *value8 = reply.value8;
        }
        if (inOut) {
            *inOut = reply.inOutValue;
        }
    }
    return status;
}

IOReturn AudioInputGetBufferedSampleCount(PellorinInstanceRec* instance, uint32_t* count) {
    return readOne<S::AudioInputGetBufferedSampleCount>(instance, count);
}

IOReturn AudioInputFlushBufferedSamples(PellorinInstanceRec* instance) {
    return call<S::AudioInputFlushBufferedSamples>(instance);
}

IOReturn SetAnalogAudioConsumerLevels(PellorinInstanceRec* instance, bool consumer) {
    return writeBoolean<S::SetAnalogAudioConsumerLevels>(instance, consumer);
}

IOReturn GetAnalogAudioConsumerLevels(PellorinInstanceRec* instance, bool* consumer) {
    return readOne<S::GetAnalogAudioConsumerLevels>(instance, consumer);
}

// Uses the same selector as SetAnalogAudioInputScale but without conversion: passing 128 here
// sends what 0 dB sends there.
IOReturn SetRawAnalogAudioInputScale(PellorinInstanceRec* instance, int32_t g0, int32_t g1,
                                     int32_t g2, int32_t g3) {
    return writeScalars<S::SetAnalogAudioInputScale>(instance, g0, g1, g2, g3);
}

IOReturn GetRawAnalogAudioInputScale(PellorinInstanceRec* instance, int32_t* g0, int32_t* g1,
                                     int32_t* g2, int32_t* g3) {
    return readScalars<S::GetAnalogAudioInputScale>(instance, g0, g1, g2, g3);
}

IOReturn SetRawAnalogAudioOutputScale(PellorinInstanceRec* instance, int32_t g0, int32_t g1,
                                      int32_t g2, int32_t g3) {
    return writeScalars<S::SetAnalogAudioOutputScale>(instance, g0, g1, g2, g3);
}

IOReturn GetRawAnalogAudioOutputScale(PellorinInstanceRec* instance, int32_t* g0, int32_t* g1,
                                      int32_t* g2, int32_t* g3) {
    return readScalars<S::GetAnalogAudioOutputScale>(instance, g0, g1, g2, g3);
}

// Decibel form of SetRawAnalogAudioInputScale. Both write the same four card values, so the later
// call wins.
IOReturn SetAnalogAudioInputScale(PellorinInstanceRec* instance, double g0, double g1, double g2,
                                  double g3) {
    return setDecibelScales<S::SetAnalogAudioInputScale>(instance, g0, g1, g2, g3);
}

// Decibel form of GetRawAnalogAudioInputScale: a raw 64 reads as about -6.02 dB, and a raw 128 as
// 0 dB.
IOReturn GetAnalogAudioInputScale(PellorinInstanceRec* instance, double* g0, double* g1, double* g2,
                                  double* g3) {
    return getDecibelScales<S::GetAnalogAudioInputScale>(instance, g0, g1, g2, g3);
}

IOReturn SetAnalogAudioOutputScale(PellorinInstanceRec* instance, double g0, double g1, double g2,
                                   double g3) {
    return setDecibelScales<S::SetAnalogAudioOutputScale>(instance, g0, g1, g2, g3);
}

IOReturn GetAnalogAudioOutputScale(PellorinInstanceRec* instance, double* g0, double* g1,
                                   double* g2, double* g3) {
    return getDecibelScales<S::GetAnalogAudioOutputScale>(instance, g0, g1, g2, g3);
}

IOReturn SetDigitalAudioInputScale(PellorinInstanceRec* instance, double gain) {
    return setDigitalScale<S::SetDigitalAudioInputScale>(instance, gain);
}

IOReturn GetDigitalAudioInputScale(PellorinInstanceRec* instance, double* gain) {
    return getDigitalScale<S::GetDigitalAudioInputScale>(instance, gain);
}

IOReturn SetDigitalAudioOutputScale(PellorinInstanceRec* instance, double gain) {
    return setDigitalScale<S::SetDigitalAudioOutputScale>(instance, gain);
}

IOReturn GetDigitalAudioOutputScale(PellorinInstanceRec* instance, double* gain) {
    return getDigitalScale<S::GetDigitalAudioOutputScale>(instance, gain);
}

// On entry *length is the room in id, in bytes; see getUniqueId for what it holds afterwards.
IOReturn QuillmarshGetAudioInputDeviceUniqueID(PellorinInstanceRec* instance, void* id,
                                               uint32_t* length) {
    return getUniqueId<S::GetAudioInputDeviceUniqueID>(instance, id, length);
}

IOReturn QuillmarshGetAudioOutputDeviceUniqueID(PellorinInstanceRec* instance, void* id,
                                                uint32_t* length) {
    return getUniqueId<S::GetAudioOutputDeviceUniqueID>(instance, id, length);
}

IOReturn SetAudioMeterMode(PellorinInstanceRec* instance, uint32_t mode) {
    return writeScalars<S::SetAudioMeterMode>(instance, mode);
}

IOReturn SetAudioMeterBrightness(PellorinInstanceRec* instance, uint32_t brightness) {
    return writeScalars<S::SetAudioMeterBrightness>(instance, brightness);
}
