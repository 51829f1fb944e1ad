// The box driver's methods, one function each.
#include <cmath>
#include <cstdint>
#include <limits>

#include "BoxCalls.h"
#include "converter/BoxGain.h"

using namespace qmh::converter::calls;
using enum BoxSelector;
using qmh::converter::ConvertAudioGainToHardwareValue;
using qmh::converter::ConvertHardwareValueToAudioGain;
using qmh::converter::kBoxBufferRecordSize;
using qmh::converter::kBoxGammaTableSize;
using qmh::converter::kBoxLabelMinSize;

namespace qmh::converter::calls {

bool callScalars(VantrelwoodInstanceRec* box, BoxSelector selector, const uint64_t* in,
                 uint32_t inCount, uint64_t* out, uint32_t outCount) {
    if (box == nullptr) {
        return false;
    }
    uint32_t count = outCount;
    const IOReturn status = IOConnectCallScalarMethod(box->connection, selectorValue(selector), in,
                                                      inCount, out, outCount ? &count : nullptr);
    return status == kIOReturnSuccess && count == outCount;
}

bool callWithBuffer(VantrelwoodInstanceRec* box, BoxSelector selector, const void* data,
                    uint64_t length) {
    if (box == nullptr) {
        return false;
    }
    const uint64_t record[2] = {uint64_t(reinterpret_cast<uintptr_t>(data)), length};
    static_assert(sizeof(record) == kBoxBufferRecordSize);
    return IOConnectCallStructMethod(box->connection, selectorValue(selector), record,
                                     sizeof(record), nullptr, nullptr) == kIOReturnSuccess;
}

}  // namespace qmh::converter::calls

namespace {

constexpr uint32_t kLedBrightnessMask = 0x7F;

// A signed byte of a video gain word; `shift` is its bit position.
int8_t gainByte(uint64_t word, unsigned shift) {
    return static_cast<int8_t>(static_cast<uint8_t>(word >> shift));
}

uint32_t packGainBytes(int8_t first, int8_t second, int8_t third = 0) {
    return uint32_t(uint8_t(first)) | uint32_t(uint8_t(second)) << 8 |
           uint32_t(uint8_t(third)) << 16;
}

template <BoxSelector Selector>
bool readComponentGain(VantrelwoodInstanceRec* box, int8_t* y, int8_t* u, int8_t* v) {
    const auto word = readAll<Selector>(box);
    if (!word) {
        return false;
    }
    int8_t* outs[] = {y, u, v};
    for (size_t i = 0; i < 3; ++i) {
        if (outs[i] != nullptr) {
            *outs[i] = gainByte((*word)[0], unsigned(8 * i));
        }
    }
    return true;
}

template <BoxSelector Selector>
bool readTwoByteGain(VantrelwoodInstanceRec* box, int8_t* luma, int8_t* chroma) {
    int8_t unused = 0;
    return readComponentGain<Selector>(box, luma, chroma, &unused);
}

// Audio gains in dB, from the box's linear values.
const auto kDecibels = [](uint64_t value, size_t) {
    return ConvertHardwareValueToAudioGain(static_cast<int32_t>(value));
};

template <BoxSelector Selector, class... Gain>
bool writeGains(VantrelwoodInstanceRec* box, Gain... dB) {
    // NaN has no hardware value.
    if ((std::isnan(dB) || ...)) {
        return false;
    }
    return write<Selector>(box, uint32_t(ConvertAudioGainToHardwareValue(dB))...);
}

}  // namespace

extern "C" {

// --- Identity and firmware ---

bool Vantrelwood_GetDriverInterfaceVersion(VantrelwoodInstanceRec* box, uint32_t* version) {
    return readOne<GetDriverInterfaceVersion>(box, version);
}

bool Vantrelwood_BeginFirmwareUpdate(VantrelwoodInstanceRec* box, uint32_t flags) {
    return write<BeginFirmwareUpdate>(box, flags);
}

bool Vantrelwood_EndFirmwareUpdate(VantrelwoodInstanceRec* box, uint32_t flags) {
    return write<EndFirmwareUpdate>(box, flags);
}

bool Vantrelwood_WriteFirmwareSegment(VantrelwoodInstanceRec* box, const void* data,
                                      uint32_t length) {
    return data != nullptr && callWithBuffer(box, WriteFirmwareSegment, data, length);
}

bool Vantrelwood_IsFPGARunning(VantrelwoodInstanceRec* box, bool* running) {
    return readOne<IsFPGARunning>(box, running);
}

bool Vantrelwood_GetFPGAVersion(VantrelwoodInstanceRec* box, uint32_t* first, uint32_t* second,
                                uint32_t* supported) {
    return readEach<GetFPGAVersion>(
        box, [](uint64_t v, size_t) { return uint32_t(v); }, first, second, supported);
}

bool Vantrelwood_ResetFPGA(VantrelwoodInstanceRec* box) {
    return call<ResetFPGA>(box);
}

bool Vantrelwood_GetModelID(VantrelwoodInstanceRec* box, VantrelwoodModelID* model) {
    return readOne<GetModelID>(box, model);
}

bool Vantrelwood_GetUsbProductID(VantrelwoodInstanceRec* box, uint32_t* product) {
    return readOne<GetUsbProductID>(box, product);
}

bool Vantrelwood_GetCountOfPortType(VantrelwoodInstanceRec* box, uint32_t portType,
                                    uint32_t* count) {
    return readOneOf<GetCountOfPortType>(box, portType, count);
}

// --- Label, LED, thermal, fan, factory settings ---

bool Vantrelwood_GetLabel(VantrelwoodInstanceRec* box, void* buffer, uint32_t size) {
    if (box == nullptr || buffer == nullptr || size < kBoxLabelMinSize) {
        return false;
    }
    size_t got = size;
    const IOReturn status = IOConnectCallStructMethod(box->connection, selectorValue(GetLabel),
                                                      nullptr, 0, buffer, &got);
    return status == kIOReturnSuccess && got >= kBoxLabelMinSize && got <= size;
}

bool Vantrelwood_SetLabel(VantrelwoodInstanceRec* box, const void* buffer, uint32_t size) {
    if (box == nullptr || buffer == nullptr || size < kBoxLabelMinSize) {
        return false;
    }
    return IOConnectCallStructMethod(box->connection, selectorValue(SetLabel), buffer, size,
                                     nullptr, nullptr) == kIOReturnSuccess;
}

bool Vantrelwood_GetLedSettings(VantrelwoodInstanceRec* box, uint8_t* brightness, bool* flashing) {
    const auto values = readAll<GetLedSettings>(box);
    if (!values) {
        return false;
    }
    if (brightness != nullptr) {
        *brightness = uint8_t((*values)[0] & kLedBrightnessMask);
    }
    if (flashing != nullptr) {
        *flashing = (*values)[1] != 0;
    }
    return true;
}

bool Vantrelwood_SetLedSettings(VantrelwoodInstanceRec* box, uint8_t brightness, int32_t flashing) {
    return write<SetLedSettings>(box, brightness, flashing);
}

bool Vantrelwood_GetThermalStatus(VantrelwoodInstanceRec* box, uint32_t* temperature,
                                  uint32_t* second) {
    return readEach<GetThermalStatus>(
        box, [](uint64_t v, size_t) { return uint32_t(v); }, temperature, second);
}

bool Vantrelwood_GetLowSpeedFanOperation(VantrelwoodInstanceRec* box, bool* lowSpeed) {
    return readOne<GetLowSpeedFanOperation>(box, lowSpeed);
}

bool Vantrelwood_SetLowSpeedFanOperation(VantrelwoodInstanceRec* box, bool lowSpeed) {
    return write<SetLowSpeedFanOperation>(box, lowSpeed);
}

bool Vantrelwood_ResetConfigurationToFactorySettings(VantrelwoodInstanceRec* box) {
    return call<ResetConfigurationToFactorySettings>(box);
}

// --- Video routing and levels ---

bool Vantrelwood_GetAnalogVideoSource(VantrelwoodInstanceRec* box, uint32_t output,
                                      uint32_t* source) {
    return readOneOf<GetAnalogVideoSource>(box, output, source);
}

bool Vantrelwood_SetAnalogVideoSource(VantrelwoodInstanceRec* box, uint32_t output,
                                      uint32_t source) {
    return write<SetAnalogVideoSource>(box, output, source);
}

bool Vantrelwood_GetAnalogVideoInputSource(VantrelwoodInstanceRec* box, uint32_t* source) {
    return readOne<GetAnalogVideoInputSource>(box, source);
}

bool Vantrelwood_SetAnalogVideoInputSource(VantrelwoodInstanceRec* box, uint32_t source) {
    return write<SetAnalogVideoInputSource>(box, source);
}

bool Vantrelwood_GetComponentUsesSMPTELevels(VantrelwoodInstanceRec* box, bool* smpte) {
    return readOne<GetComponentUsesSMPTELevels>(box, smpte);
}

bool Vantrelwood_SetComponentUsesSMPTELevels(VantrelwoodInstanceRec* box, bool smpte) {
    return write<SetComponentUsesSMPTELevels>(box, smpte);
}

bool Vantrelwood_GetCompositeUses75Setup(VantrelwoodInstanceRec* box, bool* setup) {
    return readOne<GetCompositeUses75Setup>(box, setup);
}

bool Vantrelwood_SetCompositeUses75Setup(VantrelwoodInstanceRec* box, bool setup) {
    return write<SetCompositeUses75Setup>(box, setup);
}

bool Vantrelwood_GetSDIVideoSource(VantrelwoodInstanceRec* box, uint32_t output, uint32_t* source) {
    return readOneOf<GetSDIVideoSource>(box, output, source);
}

bool Vantrelwood_SetSDIVideoSource(VantrelwoodInstanceRec* box, uint32_t output, uint32_t source) {
    return write<SetSDIVideoSource>(box, output, source);
}

bool Vantrelwood_GetDVIVideoSource(VantrelwoodInstanceRec* box, uint32_t output, uint32_t* source) {
    return readOneOf<GetDVIVideoSource>(box, output, source);
}

bool Vantrelwood_SetDVIVideoSource(VantrelwoodInstanceRec* box, uint32_t output, uint32_t source) {
    return write<SetDVIVideoSource>(box, output, source);
}

// --- Gamma table ---

bool Vantrelwood_ReadGammaTable(VantrelwoodInstanceRec* box, uint32_t* table) {
    return callWithBuffer(box, ReadGammaTable, table, kBoxGammaTableSize);
}

bool Vantrelwood_WriteGammaTable(VantrelwoodInstanceRec* box, const uint32_t* table) {
    return callWithBuffer(box, WriteGammaTable, table, kBoxGammaTableSize);
}

bool Vantrelwood_SaveGammaTable(VantrelwoodInstanceRec* box) {
    return call<SaveGammaTable>(box);
}

// --- Audio routing ---

bool Vantrelwood_SetAudioEmbedderEnabled(VantrelwoodInstanceRec* box, bool enabled) {
    return write<SetAudioEmbedderEnabled>(box, enabled);
}

bool Vantrelwood_GetAudioEmbedderSource(VantrelwoodInstanceRec* box, uint32_t channel,
                                        uint32_t* port) {
    return readOneOf<GetAudioEmbedderSource>(box, channel, port);
}

bool Vantrelwood_SetAudioEmbedderSource(VantrelwoodInstanceRec* box, uint32_t channel,
                                        uint32_t port) {
    return write<SetAudioEmbedderSource>(box, channel, port);
}

bool Vantrelwood_GetAudioDeembedderSource(VantrelwoodInstanceRec* box, uint32_t port,
                                          uint32_t* source) {
    return readOneOf<GetAudioDeembedderSource>(box, port, source);
}

bool Vantrelwood_SetAudioDeembedderSource(VantrelwoodInstanceRec* box, uint32_t port,
                                          uint32_t source) {
    return write<SetAudioDeembedderSource>(box, port, source);
}

// --- Settings words ---

bool Vantrelwood_GetDownconverterSettings(VantrelwoodInstanceRec* box, uint32_t* word) {
    return readOne<GetDownconverterSettings>(box, word);
}

bool Vantrelwood_SetDownconverterSettings(VantrelwoodInstanceRec* box, uint32_t word) {
    return write<SetDownconverterSettings>(box, word);
}

bool Vantrelwood_GetADCSettings(VantrelwoodInstanceRec* box, uint32_t* word) {
    return readOne<GetADCSettings>(box, word);
}

bool Vantrelwood_SetADCSettings(VantrelwoodInstanceRec* box, uint32_t word) {
    return write<SetADCSettings>(box, word);
}

bool Vantrelwood_GetMiscSettings(VantrelwoodInstanceRec* box, uint32_t* word) {
    return readOne<GetMiscSettings>(box, word);
}

bool Vantrelwood_SetMiscSettings(VantrelwoodInstanceRec* box, uint32_t word) {
    return write<SetMiscSettings>(box, word);
}

bool Vantrelwood_GetDVIGeneralSettings(VantrelwoodInstanceRec* box, uint32_t* word) {
    return readOne<GetDVIGeneralSettings>(box, word);
}

bool Vantrelwood_SetDVIGeneralSettings(VantrelwoodInstanceRec* box, uint32_t word) {
    return write<SetDVIGeneralSettings>(box, word);
}

bool Vantrelwood_GetInputColourspaceSettings(VantrelwoodInstanceRec* box, uint32_t* word) {
    return readOne<GetInputColourspaceSettings>(box, word);
}

bool Vantrelwood_SetInputColourspaceSettings(VantrelwoodInstanceRec* box, uint32_t word) {
    return write<SetInputColourspaceSettings>(box, word);
}

bool Vantrelwood_GetOutputColourspaceSettings(VantrelwoodInstanceRec* box, uint32_t* word) {
    return readOne<GetOutputColourspaceSettings>(box, word);
}

bool Vantrelwood_SetOutputColourspaceSettings(VantrelwoodInstanceRec* box, uint32_t word) {
    return write<SetOutputColourspaceSettings>(box, word);
}

// --- Audio gains ---

bool Vantrelwood_GetAnalogAudioInputGain(VantrelwoodInstanceRec* box, double* ch1, double* ch2,
                                         double* ch3, double* ch4) {
    return readEach<GetAnalogAudioInputGain>(box, kDecibels, ch1, ch2, ch3, ch4);
}

bool Vantrelwood_GetAnalogAudioOutputGain(VantrelwoodInstanceRec* box, double* ch1, double* ch2,
                                          double* ch3, double* ch4) {
    return readEach<GetAnalogAudioOutputGain>(box, kDecibels, ch1, ch2, ch3, ch4);
}

bool Vantrelwood_GetAESAudioInputGain(VantrelwoodInstanceRec* box, double* gain) {
    return readEach<GetAESAudioInputGain>(box, kDecibels, gain);
}

bool Vantrelwood_GetAESAudioOutputGain(VantrelwoodInstanceRec* box, double* gain) {
    return readEach<GetAESAudioOutputGain>(box, kDecibels, gain);
}

bool Vantrelwood_SetAnalogAudioInputGain(VantrelwoodInstanceRec* box, double ch1, double ch2,
                                         double ch3, double ch4) {
    return writeGains<SetAnalogAudioInputGain>(box, ch1, ch2, ch3, ch4);
}

bool Vantrelwood_SetAnalogAudioOutputGain(VantrelwoodInstanceRec* box, double ch1, double ch2,
                                          double ch3, double ch4) {
    return writeGains<SetAnalogAudioOutputGain>(box, ch1, ch2, ch3, ch4);
}

bool Vantrelwood_SetAESAudioInputGain(VantrelwoodInstanceRec* box, double gain) {
    return writeGains<SetAESAudioInputGain>(box, gain);
}

bool Vantrelwood_SetAESAudioOutputGain(VantrelwoodInstanceRec* box, double gain) {
    return writeGains<SetAESAudioOutputGain>(box, gain);
}

bool Vantrelwood_GetRCAAudioOutputGain(VantrelwoodInstanceRec* box, double* gain) {
    return readEach<GetRCAAudioOutputGain>(
        box, [](uint64_t v, size_t) { return -double(static_cast<int32_t>(v)); }, gain);
}

bool Vantrelwood_SetRCAAudioOutputGain(VantrelwoodInstanceRec* box, double gain) {
    // The attenuation is a 32-bit word: a whole part beyond it has no value to send.
    const double whole = std::trunc(gain);
    if (!(whole >= std::numeric_limits<int32_t>::min() &&
          whole <= std::numeric_limits<int32_t>::max())) {
        return false;
    }
    // A positive gain goes out as a negative attenuation, as the box's interface has it.
    const int64_t attenuation = -static_cast<int64_t>(whole);
    return write<SetRCAAudioOutputGain>(box, static_cast<uint32_t>(attenuation));
}

// --- Analog video gains ---

bool Vantrelwood_GetAnalogVideoInputAGCenabled(VantrelwoodInstanceRec* box, bool* enabled) {
    return readOne<GetAnalogVideoInputAGCenabled>(box, enabled);
}

bool Vantrelwood_SetAnalogVideoInputAGCenabled(VantrelwoodInstanceRec* box, bool enabled) {
    return write<SetAnalogVideoInputAGCenabled>(box, enabled);
}

bool Vantrelwood_GetAnalogComponentInGain(VantrelwoodInstanceRec* box, int8_t* y, int8_t* u,
                                          int8_t* v) {
    return readComponentGain<GetAnalogComponentInGain>(box, y, u, v);
}

bool Vantrelwood_SetAnalogComponentInGain(VantrelwoodInstanceRec* box, int8_t y, int8_t u,
                                          int8_t v) {
    return write<SetAnalogComponentInGain>(box, packGainBytes(y, u, v));
}

bool Vantrelwood_GetAnalogCompositeInGain(VantrelwoodInstanceRec* box, int8_t* luma,
                                          int8_t* chroma) {
    return readTwoByteGain<GetAnalogCompositeInGain>(box, luma, chroma);
}

bool Vantrelwood_SetAnalogCompositeInGain(VantrelwoodInstanceRec* box, int8_t luma, int8_t chroma) {
    return write<SetAnalogCompositeInGain>(box, packGainBytes(luma, chroma));
}

bool Vantrelwood_GetAnalogSVideoInGain(VantrelwoodInstanceRec* box, int8_t* luma, int8_t* chroma) {
    return readTwoByteGain<GetAnalogSVideoInGain>(box, luma, chroma);
}

bool Vantrelwood_SetAnalogSVideoInGain(VantrelwoodInstanceRec* box, int8_t luma, int8_t chroma) {
    return write<SetAnalogSVideoInGain>(box, packGainBytes(luma, chroma));
}

bool Vantrelwood_GetAnalogComponentOutGain(VantrelwoodInstanceRec* box, int8_t* y, int8_t* u,
                                           int8_t* v) {
    return readComponentGain<GetAnalogComponentOutGain>(box, y, u, v);
}

bool Vantrelwood_SetAnalogComponentOutGain(VantrelwoodInstanceRec* box, int8_t y, int8_t u,
                                           int8_t v) {
    return write<SetAnalogComponentOutGain>(box, packGainBytes(y, u, v));
}

bool Vantrelwood_GetAnalogCompositeOutGain(VantrelwoodInstanceRec* box, int8_t* luma,
                                           int8_t* chroma) {
    return readTwoByteGain<GetAnalogCompositeOutGain>(box, luma, chroma);
}

bool Vantrelwood_SetAnalogCompositeOutGain(VantrelwoodInstanceRec* box, int8_t luma,
                                           int8_t chroma) {
    return write<SetAnalogCompositeOutGain>(box, packGainBytes(luma, chroma));
}

// --- DVI scaling, position and frame rate; detected formats ---

bool Vantrelwood_GetDVIScaleSettings(VantrelwoodInstanceRec* box, uint32_t* word) {
    return readOne<GetDVIScaleSettings>(box, word);
}

bool Vantrelwood_SetDVIScaleSettings(VantrelwoodInstanceRec* box, uint32_t word) {
    return write<SetDVIScaleSettings>(box, word);
}

bool Vantrelwood_GetDVIOutputPosition(VantrelwoodInstanceRec* box, uint32_t* position) {
    return readOne<GetDVIOutputPosition>(box, position);
}

bool Vantrelwood_SetDVIOutputPosition(VantrelwoodInstanceRec* box, uint32_t position) {
    return write<SetDVIOutputPosition>(box, position);
}

bool Vantrelwood_GetDVIForceFrameRateValue(VantrelwoodInstanceRec* box, uint32_t* pulldown) {
    return readOne<GetDVIForceFrameRateValue>(box, pulldown);
}

bool Vantrelwood_SetDVIForceFrameRateValue(VantrelwoodInstanceRec* box, uint32_t pulldown) {
    return write<SetDVIForceFrameRateValue>(box, pulldown);
}

bool Vantrelwood_GetDetectedSDIFormat(VantrelwoodInstanceRec* box, uint32_t* format) {
    return readOne<GetDetectedSDIFormat>(box, format);
}

bool Vantrelwood_GetDetectedAnalogFormat(VantrelwoodInstanceRec* box, uint32_t* format) {
    return readOne<GetDetectedAnalogFormat>(box, format);
}

}  // extern "C"
