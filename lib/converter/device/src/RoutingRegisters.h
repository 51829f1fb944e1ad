// The registers the routing operations share across box models: their bits, the driver's
// source codes, the vocabulary values ports carry, and the register accessors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "DeviceSupport.h"

namespace qmh::converter::routing {

inline constexpr uint32_t kAnalogOutputId = 2;
inline constexpr uint32_t kSdiOutputs[] = {0, 1};
inline constexpr uint32_t kDviOutputId = 24;

// Register bits.
inline constexpr uint32_t kColourspaceMask = 0xFF;
inline constexpr uint32_t kAnalogColourspaceBits = 0x30;  // 01 YUV, 11 RGB
inline constexpr uint32_t kAnalogYuv = 0x10;
inline constexpr uint32_t kAnalogRgb = 0x30;
inline constexpr uint32_t kAnalogToSdiBits = 0x0C;
inline constexpr uint32_t kSdiColourspaceBits = 0xC0;  // 00 4:2:2, 01 4:4:4 YUV, 11 4:4:4 RGB
inline constexpr uint32_t kSdi422 = 0x00;
inline constexpr uint32_t kSdi444Yuv = 0x40;
inline constexpr uint32_t kSdi444Rgb = 0xC0;
inline constexpr uint32_t kDownconverterMask = 0x3;
inline constexpr uint32_t kAdcMask = 0x7F;
inline constexpr uint32_t kAdcComposite = 0x01;
inline constexpr uint32_t kAdcSVideo = 0x20;
inline constexpr uint32_t kMiscMask = 0x27;
inline constexpr uint32_t kMiscDualLink422 = 0x01;
inline constexpr uint32_t kInputColourspaceMask = 0x3;
inline constexpr uint32_t kInputColourspaceRgb = 0x2;
// The Halvern family: SDI output colour space in bits 2-3, dual-link input in bits 0-1, each
// 00 4:2:2, 01 4:4:4 YUV, 11 4:4:4 RGB; misc bit 1 the capture-card mode.
inline constexpr uint32_t kFamilySdiBits = 0x0C;
inline constexpr uint32_t kFamilySdi444Yuv = 0x04;
inline constexpr uint32_t kFamilySdi444Rgb = 0x0C;
inline constexpr uint32_t kFamilyDualLinkBits = 0x03;
inline constexpr uint32_t kFamilyDualLinkYuv = 0x01;
inline constexpr uint32_t kFamilyDualLinkRgb = 0x03;
inline constexpr uint32_t kMiscCaptureCard = 0x02;
// Ostrell: the whole colour-space words.
inline constexpr uint32_t kWholeWord422 = 0;
inline constexpr uint32_t kWholeWordRgb = 3;

// Driver source codes.
inline constexpr uint32_t kAnalogFromSdi = 1;
inline constexpr uint32_t kAnalogDownconverted = 2;
inline constexpr uint32_t kAnalogSVideo = 4;
inline constexpr uint32_t kSdiFromSdi = 1;
inline constexpr uint32_t kSdiFromAnalog = 2;
inline constexpr uint32_t kSdiFromHdmi = 8;
inline constexpr uint32_t kDviFromAnalog = 1;
inline constexpr uint32_t kDviFromSdi = 2;

// Down-converter codes.
inline constexpr uint32_t kDownconverterOff = 0;
inline constexpr uint32_t kAnamorphic = 1;
inline constexpr uint32_t kCentreCut = 2;
inline constexpr uint32_t kLetterbox = 3;

// Vocabulary values.
inline constexpr uint32_t kAnalogOutYuv = 1;
inline constexpr uint32_t kAnalogOutRgb = 2;
inline constexpr uint32_t kAnalogOutComponent = 32;
inline constexpr uint32_t kAnalogOutDownconvert = 64;
inline constexpr uint32_t kAnalogOutSVideo = 128;
inline constexpr uint32_t kSdiOutFromAnalog = 1;
inline constexpr uint32_t kSdiOutFromAnalogRgb = 2;
inline constexpr uint32_t kSdiOutFromAnalogYuv = 4;
inline constexpr uint32_t kSdiOut422 = 8;
inline constexpr uint32_t kSdiOut444Rgb = 16;
inline constexpr uint32_t kSdiOut444Yuv = 32;
inline constexpr uint32_t kSdiOutAnamorphic = 64;
inline constexpr uint32_t kSdiOutLetterbox = 128;
inline constexpr uint32_t kSdiOutCentreCut = 256;
inline constexpr uint32_t kSdiOutFromHdmi = 512;
inline constexpr uint32_t kSdiOutFromHdmiRgb = 1024;
inline constexpr uint32_t kDviOutFromAnalog = 1;
inline constexpr uint32_t kDviOutFromSdi = 2;
inline constexpr uint32_t kInComponent = 1;
inline constexpr uint32_t kInComposite = 2;
inline constexpr uint32_t kInSVideo = 4;
inline constexpr uint32_t kDualLink422 = 1;
inline constexpr uint32_t kDualLinkRgb = 2;
inline constexpr uint32_t kDualLinkYuv = 4;

inline bool isDownconverted(uint32_t sdiValue) {
    return sdiValue == kSdiOutAnamorphic || sdiValue == kSdiOutLetterbox ||
           sdiValue == kSdiOutCentreCut;
}

// The row of a choice table whose `value` is `value`, or null.
template <class Row, size_t N>
const Row* find(const Row (&rows)[N], uint32_t value) {
    const auto it =
        std::find_if(rows, rows + N, [value](const Row& r) { return r.value == value; });
    return it == rows + N ? nullptr : it;
}

inline Register analogSource(Box box) {
    return boxRegisterOf(box, &Vantrelwood_GetAnalogVideoSource, &Vantrelwood_SetAnalogVideoSource,
                         kAnalogOutputId);
}

// An analog output choice of the base box and the Lumo: the source it routes and its
// colour-space bits.
struct AnalogOutRoute {
    uint32_t value;
    uint32_t source;
    uint32_t colourspace;  // bits 4-5
};

inline Register sdiSource(Box box, uint32_t output) {
    return boxRegisterOf(box, &Vantrelwood_GetSDIVideoSource, &Vantrelwood_SetSDIVideoSource,
                         output);
}

inline Register dviSource(Box box) {
    return boxRegisterOf(box, &Vantrelwood_GetDVIVideoSource, &Vantrelwood_SetDVIVideoSource,
                         kDviOutputId);
}

inline Register inputColourspace(Box box, uint32_t mask = kColourspaceMask) {
    return boxRegister(box, &Vantrelwood_GetInputColourspaceSettings,
                       &Vantrelwood_SetInputColourspaceSettings, mask);
}

inline Register outputColourspace(Box box) {
    return boxRegister(box, &Vantrelwood_GetOutputColourspaceSettings,
                       &Vantrelwood_SetOutputColourspaceSettings, kColourspaceMask);
}

inline Register downconverterOf(Box box) {
    return boxRegister(box, &Vantrelwood_GetDownconverterSettings,
                       &Vantrelwood_SetDownconverterSettings, kDownconverterMask);
}

// What an SDI output choice sets: both outputs' sources (output 1 follows output 0), the output
// colour space and the down-converter, read in that order.
struct SdiOutRegisters {
    Register first;
    Register second;
    Register colourspace;
    Register downconverter;

    explicit SdiOutRegisters(Box box)
        : first(sdiSource(box, kSdiOutputs[0])),
          second(sdiSource(box, kSdiOutputs[1])),
          colourspace(outputColourspace(box)),
          downconverter(downconverterOf(box)) {}
};

// Reads `registers` and finds the row of `choices` for `value`, its source and down-converter
// taken as wanted; null when a read fails or the model has no row for the value.
template <class Row, size_t N>
const Row* readSdiOutChoice(SdiOutRegisters& registers, const Row (&choices)[N], uint32_t value) {
    if (!readRegisters({&registers.first, &registers.second, &registers.colourspace,
                        &registers.downconverter})) {
        return nullptr;
    }
    const Row* choice = find(choices, value);
    if (choice != nullptr) {
        registers.first.wanted = registers.second.wanted = choice->source;
        registers.downconverter.wanted = choice->downconverter;
    }
    return choice;
}

inline Register adcOf(Box box) {
    return boxRegister(box, &Vantrelwood_GetADCSettings, &Vantrelwood_SetADCSettings, kAdcMask);
}

// Writes the row of `choices` for `value` into the analog source and its colour-space bits;
// false for a value the model has no row for.
template <size_t N>
bool setAnalogOut(VantrelwoodDevice& device, Box box, const AnalogOutRoute (&choices)[N],
                  uint32_t value) {
    Register source = analogSource(box);
    Register colourspace = outputColourspace(box);
    if (!readRegisters({&source, &colourspace})) {
        return false;
    }
    const AnalogOutRoute* choice = find(choices, value);
    if (choice == nullptr) {
        return false;
    }
    source.wanted = choice->source;
    colourspace.change(kAnalogColourspaceBits, choice->colourspace);
    return writeChanged(device, {&source, &colourspace});
}

}  // namespace qmh::converter::routing
