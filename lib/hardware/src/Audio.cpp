#include "hardware/Audio.h"

#include <cmath>

#include "hardware/DriverCalls.h"

using namespace DriverCalls;

namespace {

template <uint32_t Selector>
IOReturn SetDecibelScales(PellorinInstanceRec* instance, double g0, double g1, double g2,
                          double g3) {
    if (std::isnan(g0) || std::isnan(g1) || std::isnan(g2) || std::isnan(g3)) {
        return kIOReturnBadArgument;
    }
    return WriteScalars<Selector>(
        instance, ConvertAudioGainToHardwareValue(g0), ConvertAudioGainToHardwareValue(g1),
        ConvertAudioGainToHardwareValue(g2), ConvertAudioGainToHardwareValue(g3));
}

template <uint32_t Selector>
IOReturn GetDecibelScales(PellorinInstanceRec* instance, double* g0, double* g1, double* g2,
                          double* g3) {
    int32_t raw[4] = {};
    const IOReturn status = ReadScalars<Selector>(instance, &raw[0], &raw[1], &raw[2], &raw[3]);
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
template <uint32_t Selector>
IOReturn SetDigitalScale(PellorinInstanceRec* instance, double gain) {
    if (std::isnan(gain)) {
        return kIOReturnBadArgument;
    }
    return WriteScalars<Selector>(instance,
                                  static_cast<uint32_t>(ConvertAudioGainToHardwareValue(gain)));
}

template <uint32_t Selector>
IOReturn GetDigitalScale(PellorinInstanceRec* instance, double* gain) {
    unsigned value = 0;
    const IOReturn status = ReadOne<Selector>(instance, &value);
    if (status == kIOReturnSuccess && gain) {
        *gain = ConvertHardwareValueToAudioGain(static_cast<int32_t>(value));
    }
    return status;
}

// `*length` bytes asked; then the size returned, 0 after a failed call.
template <uint32_t Selector>
IOReturn GetUniqueID(PellorinInstanceRec* instance, void* id, uint32_t* length) {
    if (!ProxyOf(instance) || !length) {
        return kIOReturnBadArgument;
    }
    size_t size = *length;
    const IOReturn status = ReadSized<Selector>(instance, id, &size);
    *length = status == kIOReturnSuccess ? static_cast<uint32_t>(size) : 0;
    return status;
}

}  // namespace

IOReturn AudioOutputStart(PellorinInstanceRec* instance, uint32_t a1, uint64_t a2, uint64_t a3,
                          uint32_t a4, uint32_t a5) {
    const AudioOutputStartParamRec start = {a1, a5, a2, a3, a4};
    return WriteRecord<48>(instance, &start);
}

IOReturn AudioOutputStop(PellorinInstanceRec* instance) {
    return Call<49>(instance);
}

IOReturn AudioOutputWriteSamples(PellorinInstanceRec* instance, uintptr_t a1, const void* samples,
                                 uint32_t a3, uint32_t a4, void* result, uint64_t a6) {
    const AudioOutputWriteParamRec write = {a1, reinterpret_cast<uintptr_t>(samples), a3, a4, a6};
    return WriteRecordReadBytes<50, kDriverReplyWordSize>(instance, &write, result);
}

IOReturn AudioOutputGetBufferedSampleCount(PellorinInstanceRec* instance, uint32_t* count) {
    return ReadOne<51>(instance, count);
}

IOReturn AudioOutputGetAudioStreamTime(PellorinInstanceRec* instance, uint64_t* streamTime,
                                       uint32_t value) {
    if (!streamTime) {
        return kIOReturnBadArgument;
    }
    uint64_t high = 0;
    uint64_t low = 0;
    const IOReturn status = WriteReadScalars<52>(instance, Scalars(value), &high, &low);
    if (status == kIOReturnSuccess) {
        *streamTime = JoinHalves(high, low);
    }
    return status;
}

IOReturn AudioOutputWaitForInterrupt(PellorinInstanceRec* instance) {
    return Call<54>(instance);
}

IOReturn AudioInputStart(PellorinInstanceRec* instance, uint32_t a, uint32_t b, uint32_t c) {
    return WriteScalars<55>(instance, a, b, c);
}

IOReturn AudioInputStop(PellorinInstanceRec* instance) {
    return Call<56>(instance);
}

IOReturn AudioInputReadSamples(PellorinInstanceRec* instance, void* samples, uint32_t byteCount,
                               uint64_t* value0, uint32_t* value8, uint32_t* inOut, uint32_t last) {
    const AudioInputReadParamRec read = {
        reinterpret_cast<uintptr_t>(samples), byteCount, inOut ? *inOut : 0, last, {}};
    AudioInputReadReplyRec reply{};
    const IOReturn status =
        WriteRecordReadBytes<57, sizeof(AudioInputReadReplyRec)>(instance, &read, &reply);
    if (status == kIOReturnSuccess) {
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
    return ReadOne<58>(instance, count);
}

IOReturn AudioInputFlushBufferedSamples(PellorinInstanceRec* instance) {
    return Call<59>(instance);
}

IOReturn SetAnalogAudioConsumerLevels(PellorinInstanceRec* instance, bool consumer) {
    return WriteBoolean<124>(instance, consumer);
}

IOReturn GetAnalogAudioConsumerLevels(PellorinInstanceRec* instance, bool* consumer) {
    return ReadOne<125>(instance, consumer);
}

IOReturn SetRawAnalogAudioInputScale(PellorinInstanceRec* instance, int32_t g0, int32_t g1,
                                     int32_t g2, int32_t g3) {
    return WriteScalars<126>(instance, g0, g1, g2, g3);
}

IOReturn GetRawAnalogAudioInputScale(PellorinInstanceRec* instance, int32_t* g0, int32_t* g1,
                                     int32_t* g2, int32_t* g3) {
    return ReadScalars<127>(instance, g0, g1, g2, g3);
}

IOReturn SetRawAnalogAudioOutputScale(PellorinInstanceRec* instance, int32_t g0, int32_t g1,
                                      int32_t g2, int32_t g3) {
    return WriteScalars<128>(instance, g0, g1, g2, g3);
}

IOReturn GetRawAnalogAudioOutputScale(PellorinInstanceRec* instance, int32_t* g0, int32_t* g1,
                                      int32_t* g2, int32_t* g3) {
    return ReadScalars<129>(instance, g0, g1, g2, g3);
}

IOReturn SetAnalogAudioInputScale(PellorinInstanceRec* instance, double g0, double g1, double g2,
                                  double g3) {
    return SetDecibelScales<126>(instance, g0, g1, g2, g3);
}

IOReturn GetAnalogAudioInputScale(PellorinInstanceRec* instance, double* g0, double* g1, double* g2,
                                  double* g3) {
    return GetDecibelScales<127>(instance, g0, g1, g2, g3);
}

IOReturn SetAnalogAudioOutputScale(PellorinInstanceRec* instance, double g0, double g1, double g2,
                                   double g3) {
    return SetDecibelScales<128>(instance, g0, g1, g2, g3);
}

IOReturn GetAnalogAudioOutputScale(PellorinInstanceRec* instance, double* g0, double* g1,
                                   double* g2, double* g3) {
    return GetDecibelScales<129>(instance, g0, g1, g2, g3);
}

IOReturn SetDigitalAudioInputScale(PellorinInstanceRec* instance, double gain) {
    return SetDigitalScale<130>(instance, gain);
}

IOReturn GetDigitalAudioInputScale(PellorinInstanceRec* instance, double* gain) {
    return GetDigitalScale<131>(instance, gain);
}

IOReturn SetDigitalAudioOutputScale(PellorinInstanceRec* instance, double gain) {
    return SetDigitalScale<132>(instance, gain);
}

IOReturn GetDigitalAudioOutputScale(PellorinInstanceRec* instance, double* gain) {
    return GetDigitalScale<133>(instance, gain);
}

IOReturn QuillmarshGetAudioInputDeviceUniqueID(PellorinInstanceRec* instance, void* id,
                                               uint32_t* length) {
    return GetUniqueID<182>(instance, id, length);
}

IOReturn QuillmarshGetAudioOutputDeviceUniqueID(PellorinInstanceRec* instance, void* id,
                                                uint32_t* length) {
    return GetUniqueID<183>(instance, id, length);
}

IOReturn SetAudioMeterMode(PellorinInstanceRec* instance, uint32_t mode) {
    return WriteScalars<184>(instance, mode);
}

IOReturn SetAudioMeterBrightness(PellorinInstanceRec* instance, uint32_t brightness) {
    return WriteScalars<185>(instance, brightness);
}
