/*
 * Keeps the box's settings as lists of words, each under its setter's selector and an id. One
 * table pairs getters with setters and gives ids and factory values; the constructor fills the map
 * from it, addRoutes registers its selectors, and one set and one get serve them all by looking
 * the selector up again. The map's keys therefore also decide which outputs and ports exist. A
 * separate set records which words a program has written, and word() answers from those alone,
 * while describe() lists everything.
 */
#include "WordArea.h"

#include <algorithm>

#include "Model.h"

namespace qmh::vantrelwoodsim {
namespace {

using enum BoxSelector;

// Which ids a keyed setter takes.
enum class Id { kNone, kAnalogOutput, kSdiOutput, kDviOutput, kEmbedderChannel, kAudioOutputPort };

// A factory word that depends on the model.
enum class Factory { kValue, kColourspace, kEmbedderSilence, kCapture };

struct WordPair {
    BoxSelector getter;  // the setter itself when nothing reads the word back
    BoxSelector setter;
    Id id;
    std::vector<uint64_t> factory;
    // For any kind but kValue, factoryWord ignores the list in the table: the embedder source has
    // {0} there but starts as 7 on the base box.
    Factory kind = Factory::kValue;
};

// Audio gains start at 0 dB, the LED at full brightness; the video sources are those the
// routing of every model reads as valid: component analog out, SDI out from the SDI input,
// DVI from the SDI input.
constexpr uint64_t kUnity = 128;

const std::vector<WordPair>& pairs() {
    // Built on first use and constant afterwards, so the pointers pairOf hands out stay valid.
    static const std::vector<WordPair> kPairs = {
        {GetLedSettings, SetLedSettings, Id::kNone, {127, 0}},
        {GetLowSpeedFanOperation, SetLowSpeedFanOperation, Id::kNone, {0}},
        {GetAnalogVideoSource, SetAnalogVideoSource, Id::kAnalogOutput, {1}},
        {GetAnalogVideoInputSource, SetAnalogVideoInputSource, Id::kNone, {0}},
        {GetComponentUsesSMPTELevels, SetComponentUsesSMPTELevels, Id::kNone, {0}},
        {GetCompositeUses75Setup, SetCompositeUses75Setup, Id::kNone, {0}},
        {GetSDIVideoSource, SetSDIVideoSource, Id::kSdiOutput, {1}},
        {GetDVIVideoSource, SetDVIVideoSource, Id::kDviOutput, {2}},
        {SetAudioEmbedderEnabled, SetAudioEmbedderEnabled, Id::kNone, {0}},
        {GetAudioEmbedderSource,
         SetAudioEmbedderSource,
         Id::kEmbedderChannel,
         {0},
         Factory::kEmbedderSilence},
        {GetAudioDeembedderSource, SetAudioDeembedderSource, Id::kAudioOutputPort, {0}},
        {GetDownconverterSettings, SetDownconverterSettings, Id::kNone, {0}},
        {GetADCSettings, SetADCSettings, Id::kNone, {0}},
        {GetMiscSettings, SetMiscSettings, Id::kNone, {0}, Factory::kCapture},
        {GetDVIGeneralSettings, SetDVIGeneralSettings, Id::kNone, {0}},
        {GetInputColourspaceSettings, SetInputColourspaceSettings, Id::kNone, {0}},
        {GetOutputColourspaceSettings,
         SetOutputColourspaceSettings,
         Id::kNone,
         {0},
         Factory::kColourspace},
        {GetAnalogAudioInputGain,
         SetAnalogAudioInputGain,
         Id::kNone,
         {kUnity, kUnity, kUnity, kUnity}},
        {GetAnalogAudioOutputGain,
         SetAnalogAudioOutputGain,
         Id::kNone,
         {kUnity, kUnity, kUnity, kUnity}},
        {GetAESAudioInputGain, SetAESAudioInputGain, Id::kNone, {kUnity}},
        {GetAESAudioOutputGain, SetAESAudioOutputGain, Id::kNone, {kUnity}},
        {GetRCAAudioOutputGain, SetRCAAudioOutputGain, Id::kNone, {0}},
        {GetAnalogVideoInputAGCenabled, SetAnalogVideoInputAGCenabled, Id::kNone, {0}},
        {GetAnalogComponentInGain, SetAnalogComponentInGain, Id::kNone, {0}},
        {GetAnalogCompositeInGain, SetAnalogCompositeInGain, Id::kNone, {0}},
        {GetAnalogSVideoInGain, SetAnalogSVideoInGain, Id::kNone, {0}},
        {GetAnalogComponentOutGain, SetAnalogComponentOutGain, Id::kNone, {0}},
        {GetAnalogCompositeOutGain, SetAnalogCompositeOutGain, Id::kNone, {0}},
        {GetDVIScaleSettings, SetDVIScaleSettings, Id::kNone, {0}},
        {GetDVIOutputPosition, SetDVIOutputPosition, Id::kNone, {0}},
        {GetDVIForceFrameRateValue, SetDVIForceFrameRateValue, Id::kNone, {0}},
    };
    return kPairs;
}

// Null for a selector outside the table. set and get dereference the result unchecked because
// addRoutes registers them only for selectors found here, so other routes must not lead to them.
const WordPair* pairOf(BoxSelector selector) {
    for (const WordPair& p : pairs()) {
        if (p.getter == selector || p.setter == selector) {
            return &p;
        }
    }
    return nullptr;
}

void addRange(std::vector<uint32_t>& ids, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        ids.push_back(first + i);
    }
}

// The ids of a keyed word that the box has.
std::vector<uint32_t> idsOf(Id id, const BoxConfig& config) {
    const ModelFacts& facts = factsOf(config.model);
    const PortCounts ports = portsOf(config);
    std::vector<uint32_t> ids;
    switch (id) {
        case Id::kNone:
            // A word without a key still needs one map entry; set and get use id 0 for it too.
            ids.push_back(0);
            break;
        case Id::kAnalogOutput:
            ids.push_back(kAnalogOutputId);
            break;
        case Id::kSdiOutput:
            // Two outputs give ids 0 and 1, one output gives only 0.
            addRange(ids, 0, facts.sdiOutputs);
            break;
        case Id::kDviOutput:
            if (facts.dvi) {
                ids.push_back(kDVIOutputId);
            }
            break;
        case Id::kEmbedderChannel:
            addRange(ids, kEmbedderFirst, kEmbedderCount);
            break;
        case Id::kAudioOutputPort:
            // The configured counts are capped so that one kind of port cannot run into the ids of
            // the next: an analogOut of 4 still gives only 32 and 33, as 34 is the RCA port. AES
            // comes last and has no cap.
            addRange(ids, kBalancedOutFirst,
                     std::min(ports.analogOut, kRcaOutFirst - kBalancedOutFirst));
            addRange(ids, kRcaOutFirst, std::min(ports.rcaOut, kAesOutFirst - kRcaOutFirst));
            addRange(ids, kAesOutFirst, ports.aesOut);
            break;
    }
    return ids;
}

std::vector<uint64_t> factoryWord(const WordPair& p, const BoxConfig& config) {
    switch (p.kind) {
        case Factory::kValue:
            break;
        case Factory::kColourspace:
            return {factsOf(config.model).outputColourspace};
        case Factory::kEmbedderSilence:
            return {factsOf(config.model).embedderSilence};
        case Factory::kCapture:
            return {config.captureCard ? 0x2u : 0u};
    }
    return p.factory;
}

}  // namespace

// Every key the map will ever hold is made here; set only replaces the values of keys it finds. On
// the base box the SDI source gets entries for ids 0 and 1, each starting as {1}.
WordArea::WordArea(const BoxConfig& config) : BoxPart(config) {
    for (const WordPair& p : pairs()) {
        for (uint32_t id : idsOf(p.id, config)) {
            words_[{p.setter, id}] = factoryWord(p, config);
        }
    }
}

void WordArea::addRoutes(Routes& r) {
    for (const WordPair& p : pairs()) {
        r.on(p.setter, this, &WordArea::set);
        // A pair whose getter is its setter has no read-back, and its selector must stay routed to
        // set.
        if (p.getter != p.setter) {
            r.on(p.getter, this, &WordArea::get);
        }
    }
}

IOReturn WordArea::set(Ctx& c) {
    const WordPair& p = *pairOf(c.selector);
    std::vector<uint64_t> values(c.args.scalarInCount);
    // All scalars are checked before anything is stored, so a bad one leaves the word as it was.
    for (uint32_t i = 0; i < values.size(); ++i) {
        if (!scalarIn(c, i, &values[i])) {
            return kIOReturnBadArgument;
        }
    }
    uint32_t id = 0;
    if (p.id != Id::kNone) {
        id = uint32_t(values[0]);
        // The id is not part of the stored word: scalars 33 and 5 store {5} under id 33, which is
        // what get replies.
        values.erase(values.begin());
    }
    auto it = words_.find({p.setter, id});
    // The id was narrowed to 32 bits above, so the full scalar is compared as well; otherwise
    // 0x100000020 would pass for output 32.
    if (it == words_.end() || (p.id != Id::kNone && c.args.scalarIn[0] != id)) {
        return kIOReturnBadArgument;  // an output or port the box lacks
    }
    // The box holds 32-bit words.
    for (uint64_t& v : values) {
        // Narrowing comes before the comparison below, so writing 0x100000001 over 1 counts as no
        // change.
        v = uint32_t(v);
    }
    // Marked even when the value stays the same, so that word() also shows a call that set the
    // factory value.
    written_.insert(it->first);
    if (it->second != values) {
        it->second = std::move(values);
        c.changed = true;
    }
    return kIOReturnSuccess;
}

IOReturn WordArea::get(Ctx& c) {
    const WordPair& p = *pairOf(c.selector);
    uint64_t id = 0;
    if (p.id != Id::kNone && !scalarIn(c, 0, &id)) {
        return kIOReturnBadArgument;
    }
    // The range check precedes the narrowing, so an id above 32 bits finds nothing rather than
    // another output's word. The key holds the setter, although the call came in by the getter.
    auto it = id <= UINT32_MAX ? words_.find({p.setter, uint32_t(id)}) : words_.end();
    if (it == words_.end()) {
        return kIOReturnBadArgument;
    }
    reply(c, it->second);
    return kIOReturnSuccess;
}

std::vector<uint64_t> WordArea::word(BoxSelector setter, uint32_t id) const {
    // Empty means no call has set the word, even though a factory value exists. at() finds its
    // key, since set marks only keys it found in the map.
    return written_.contains({setter, id}) ? words_.at({setter, id}) : std::vector<uint64_t>{};
}

// Factory values are listed too: an untouched LED word ends in "0 127 0", the id followed by its
// two values.
void WordArea::describe(std::string& out) const {
    for (const auto& [key, values] : words_) {
        out += "word " + std::to_string(selectorValue(key.first)) + ' ' +
               std::string(boxMethod(key.first).name) + ' ' + std::to_string(key.second);
        for (uint64_t v : values) {
            out += ' ' + std::to_string(v);
        }
        out += '\n';
    }
}

}  // namespace qmh::vantrelwoodsim
