#include "WordArea.h"

#include <algorithm>

namespace VantrelwoodSim {
namespace {

using enum BoxSelector;

// Which ids a keyed setter takes.
enum class Id { none, analogOutput, sdiOutput, dviOutput, embedderChannel, audioOutputPort };

struct WordPair {
    BoxSelector getter;  // the setter itself when nothing reads the word back
    BoxSelector setter;
    Id id;
    uint64_t factory;  // every word's value before the first write
};

// Audio gains start at 0 dB.
constexpr uint64_t kUnityGain = 128;
constexpr uint32_t kAnalogOutputId = 2;
constexpr uint32_t kDVIOutputId = 24;
constexpr uint32_t kSDIOutputs = 2;
constexpr uint32_t kEmbedderFirst = 48;
constexpr uint32_t kEmbedderCount = 8;
// Device numbers of the audio outputs: balanced, then RCA, then AES.
constexpr uint32_t kBalancedOutFirst = 32;
constexpr uint32_t kRcaOutFirst = 34;
constexpr uint32_t kAesOutFirst = 35;

constexpr WordPair kPairs[] = {
    {GetLedSettings, SetLedSettings, Id::none, 0},
    {GetLowSpeedFanOperation, SetLowSpeedFanOperation, Id::none, 0},
    {GetAnalogVideoSource, SetAnalogVideoSource, Id::analogOutput, 0},
    {GetAnalogVideoInputSource, SetAnalogVideoInputSource, Id::none, 0},
    {GetComponentUsesSMPTELevels, SetComponentUsesSMPTELevels, Id::none, 0},
    {GetCompositeUses75Setup, SetCompositeUses75Setup, Id::none, 0},
    {GetSDIVideoSource, SetSDIVideoSource, Id::sdiOutput, 0},
    {GetDVIVideoSource, SetDVIVideoSource, Id::dviOutput, 0},
    {SetAudioEmbedderEnabled, SetAudioEmbedderEnabled, Id::none, 0},
    {GetAudioEmbedderSource, SetAudioEmbedderSource, Id::embedderChannel, 0},
    {GetAudioDeembedderSource, SetAudioDeembedderSource, Id::audioOutputPort, 0},
    {GetDownconverterSettings, SetDownconverterSettings, Id::none, 0},
    {GetADCSettings, SetADCSettings, Id::none, 0},
    {GetMiscSettings, SetMiscSettings, Id::none, 0},
    {GetDVIGeneralSettings, SetDVIGeneralSettings, Id::none, 0},
    {GetInputColourspaceSettings, SetInputColourspaceSettings, Id::none, 0},
    {GetOutputColourspaceSettings, SetOutputColourspaceSettings, Id::none, 0},
    {GetAnalogAudioInputGain, SetAnalogAudioInputGain, Id::none, kUnityGain},
    {GetAnalogAudioOutputGain, SetAnalogAudioOutputGain, Id::none, kUnityGain},
    {GetAESAudioInputGain, SetAESAudioInputGain, Id::none, kUnityGain},
    {GetAESAudioOutputGain, SetAESAudioOutputGain, Id::none, kUnityGain},
    {GetRCAAudioOutputGain, SetRCAAudioOutputGain, Id::none, 0},
    {GetAnalogVideoInputAGCenabled, SetAnalogVideoInputAGCenabled, Id::none, 0},
    {GetAnalogComponentInGain, SetAnalogComponentInGain, Id::none, 0},
    {GetAnalogCompositeInGain, SetAnalogCompositeInGain, Id::none, 0},
    {GetAnalogSVideoInGain, SetAnalogSVideoInGain, Id::none, 0},
    {GetAnalogComponentOutGain, SetAnalogComponentOutGain, Id::none, 0},
    {GetAnalogCompositeOutGain, SetAnalogCompositeOutGain, Id::none, 0},
    {GetDVIScaleSettings, SetDVIScaleSettings, Id::none, 0},
    {GetDVIOutputPosition, SetDVIOutputPosition, Id::none, 0},
    {GetDVIForceFrameRateValue, SetDVIForceFrameRateValue, Id::none, 0},
};

const WordPair* pairOf(BoxSelector selector) {
    for (const WordPair& p : kPairs) {
        if (p.getter == selector || p.setter == selector) {
            return &p;
        }
    }
    return nullptr;
}

}  // namespace

WordArea::WordArea(const BoxConfig& config) : BoxPart(config) {
    if (config.captureCard) {
        words_[{SetMiscSettings, 0}] = {0x2};
    }
}

void WordArea::addRoutes(Routes& r) {
    for (const WordPair& p : kPairs) {
        r.on(p.setter, this, &WordArea::set);
        if (p.getter != p.setter) {
            r.on(p.getter, this, &WordArea::get);
        }
    }
}

bool WordArea::idValid(BoxSelector setter, uint64_t id) const {
    const PortCounts& ports = config_.ports;
    auto in = [id](uint32_t first, uint32_t count) { return id >= first && id < first + count; };
    switch (pairOf(setter)->id) {
        case Id::none:
            return true;
        case Id::analogOutput:
            return id == kAnalogOutputId;
        case Id::sdiOutput:
            return id < kSDIOutputs;
        case Id::dviOutput:
            return id == kDVIOutputId;
        case Id::embedderChannel:
            return in(kEmbedderFirst, kEmbedderCount);
        case Id::audioOutputPort:
            return in(kBalancedOutFirst,
                      std::min(ports.analogOut, kRcaOutFirst - kBalancedOutFirst)) ||
                   in(kRcaOutFirst, std::min(ports.rcaOut, kAesOutFirst - kRcaOutFirst)) ||
                   in(kAesOutFirst, ports.aesOut);
    }
    return false;
}

IOReturn WordArea::set(Ctx& c) {
    const WordPair& p = *pairOf(c.selector);
    std::vector<uint64_t> values(c.args.scalarInCount);
    for (uint32_t i = 0; i < values.size(); ++i) {
        if (!scalarIn(c, i, &values[i])) {
            return kIOReturnBadArgument;
        }
    }
    uint32_t id = 0;
    if (p.id != Id::none) {
        if (!idValid(c.selector, values[0])) {
            return kIOReturnBadArgument;
        }
        id = uint32_t(values[0]);
        values.erase(values.begin());
    }
    words_[{p.setter, id}] = std::move(values);
    return kIOReturnSuccess;
}

IOReturn WordArea::get(Ctx& c) {
    const WordPair& p = *pairOf(c.selector);
    uint64_t id = 0;
    if (p.id != Id::none) {
        if (!scalarIn(c, 0, &id)) {
            return kIOReturnBadArgument;
        }
        if (!idValid(p.setter, id)) {
            return kIOReturnBadArgument;
        }
    }
    const uint32_t count = c.method.scalarOutputs;
    std::vector<uint64_t> values(count, p.factory);
    if (auto it = words_.find({p.setter, uint32_t(id)}); it != words_.end()) {
        // Words go back as the 32-bit values the box holds.
        for (uint32_t i = 0; i < count && i < it->second.size(); ++i) {
            values[i] = uint32_t(it->second[i]);
        }
    }
    const uint32_t n = std::min(count, c.args.scalarOutCount);
    std::copy_n(values.begin(), n, c.args.scalarOut);
    c.scalarsOut = count;
    return kIOReturnSuccess;
}

std::vector<uint64_t> WordArea::word(BoxSelector setter, uint32_t id) const {
    auto it = words_.find({setter, id});
    return it == words_.end() ? std::vector<uint64_t>{} : it->second;
}

}  // namespace VantrelwoodSim
