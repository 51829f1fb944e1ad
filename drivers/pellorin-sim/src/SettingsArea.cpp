// The plain settings and lookup tables of the virtual card.
#include "SettingsArea.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "Card.h"
#include "sim-memory/CallerMemory.h"

namespace qmh::pellorinsim {
namespace {

using S = CardSelector;

// Unity audio gain in the card's 1/128 steps.
constexpr uint64_t kUnity = 128;

// clang-format off
const SettingRow kSettings[] = {
    {S::SetVideoOutputHostApplicationTag, S::GetVideoOutputHostApplicationTag},
    {S::SetVideoOutputPreviewEvent, {}},
    {S::SetAudioInputSource, S::GetAudioInputSource},
    {S::SetAnalogueVideoOutputFormat, {}},  // GetAnalogueVideoOutputFormat compares
    {S::SetAnalogueVideoOutputFlags, S::GetAnalogueVideoOutputFlags},
    {S::SetCompositeAnalogueOutputGainDelta, S::GetCompositeAnalogueOutputGainDelta},
    {S::SetSVideoAnalogueOutputGainDelta, S::GetSVideoAnalogueOutputGainDelta},
    {S::SetComponentAnalogueOutputGainDelta, S::GetComponentAnalogueOutputGainDelta},
    {S::SetVideoInputFormat, S::GetVideoInputFormat},
    {S::SetAnalogueVideoInputFlags, S::GetAnalogueVideoInputFlags},
    {S::SetCompositeAnalogueInputGainDelta, S::GetCompositeAnalogueInputGainDelta},
    {S::SetSVideoAnalogueInputGainDelta, S::GetSVideoAnalogueInputGainDelta},
    {S::SetComponentAnalogueInputGainDelta, S::GetComponentAnalogueInputGainDelta},
    {S::EnableAnalogVideoInputAntialiasFilter, S::IsAnalogVideoInputAntialiasFilterEnabled},
    {S::Set444And3GBpsOutput, S::Get444And3GBpsOutput},
    {S::SetHDTVPulldownOnOutput, S::GetHDTVPulldownOnOutput},
    {S::SetBlackVideoOutputDuringCapture, S::GetBlackVideoOutputDuringCapture},
    {S::SetAFrameInputReference, S::GetAFrameInputReference},
    {S::SetGenlockTimingOffset, S::GetGenlockTimingOffset},
    {S::SetClockTimingAdjustment, S::GetClockTimingAdjustment},
    {S::SetLowSpeedFanOperation, S::GetLowSpeedFanOperation},
    {{}, S::GetInputReferenceStatus},  // no reference
    {S::SetCaptureVANCLines, S::GetCaptureVANCLines},
    {S::SetVideoOutputDownconversionMode, S::GetVideoOutputDownconversionMode},
    {S::SetVideoOutputDownconversionOnAnalogOutput, S::GetVideoOutputDownconversionOnAnalogOutput},
    {S::SetVideoOutputConversionOnHDMI, S::GetVideoOutputConversionOnHDMI},
    {S::SetVideoInputDownconversionMode, S::GetVideoInputDownconversionMode},
    {S::SetSingleFieldOutputForSynchronousFrames, S::GetSingleFieldOutputForSynchronousFrames},
    {S::SetTriSyncOutputEnabled, {}},
    {S::SetForceProgressiveVideo, S::GetForceProgressiveVideo},
    {S::SetSwitchedAudioOutputFormat, {}},  // GetSwitchedAudioOutputFormat compares
    {S::SetAnalogAudioConsumerLevels, S::GetAnalogAudioConsumerLevels},
    {S::SetAnalogAudioInputScale, S::GetAnalogAudioInputScale, {kUnity, kUnity, kUnity, kUnity}},
    {S::SetAnalogAudioOutputScale, S::GetAnalogAudioOutputScale, {kUnity, kUnity, kUnity, kUnity}},
    {S::SetDigitalAudioInputScale, S::GetDigitalAudioInputScale, {kUnity}},
    {S::SetDigitalAudioOutputScale, S::GetDigitalAudioOutputScale, {kUnity}},
    {S::Set3dPackingFormat, S::Get3dPackingFormat},
    {S::SetBypassState, S::GetBypassState},
    {S::SerialSetRxTxSwapState, S::SerialGetRxTxSwapState},
    {{}, S::GetDVIOutputGammaTablesEEPROMDownloadStatus},  // done
    {S::SetDVIOutputBlueOnly, S::GetDVIOutputBlueOnly},
    {S::SetDVIOutputInterlaceSimulation, S::GetDVIOutputInterlaceSimulation},
    {S::SetDVIOutputForceEDIDOverride, S::GetDVIOutputForceEDIDOverride},
    {S::SetDVIOutputScaleIllegalYUV, S::GetDVIOutputScaleIllegalYUV},
    {S::SetDVIOutputSDScaling, S::GetDVIOutputSDScaling},
    {S::SetDVIOutputScaleToFitScreen, S::GetDVIOutputScaleToFitScreen},
    {S::SetPellorinIdleVideoOutputOperation, S::GetPellorinIdleVideoOutputOperation},
    {{}, S::IsPellorinFrameBufferAttached},  // no frame buffer attached
    {S::SetAudioMeterMode, {}},
    {S::SetAudioMeterBrightness, {}},
    {{}, S::GetDeviceUSBConnectionProperties},  // not a USB device
};
// clang-format on

// The row whose setter or getter is this method, or null.
const SettingRow* findSetting(S method) {
    // An empty setter or getter compares unequal to any selector, so a one-sided row is found only
    // through the method it has.
    for (const SettingRow& r : kSettings) {
        if (r.setter == method || r.getter == method) {
            return &r;
        }
    }
    return nullptr;
}

// Lookup tables: 1024 u16 entries per 1D table; the 3D table is 17^3 RGB triples of u16 and
// its optional second part a 1024-entry shaper.
constexpr size_t k1DTableBytes = 1024 * 2;
// 4913 points of three 2-byte values, 29478 bytes.
constexpr size_t k3DTableBytes = 17 * 17 * 17 * 3 * 2;

// Where a table's parts are in the caller and their sizes, laid end to end: the cube and its
// optional shaper (address 0: none), or a 1D table's three channels.
struct TableParts {
    bool cube = false;
    size_t count = 0;
    // Only the first `count` entries are used; for a cube the third stays 0.
    uint64_t addresses[3] = {};
    size_t sizes[3] = {};

    // A cube has two parts, the cube and its shaper; a 1D table has three of equal size. The third
    // size is filled in for a cube as well, so loops must stop at `count` and not at the array's
    // end.
    TableParts(const void* structIn, bool isCube)
        : cube(isCube),
          count(isCube ? 2 : 3),
          sizes{isCube ? k3DTableBytes : k1DTableBytes, k1DTableBytes, k1DTableBytes} {
        // The caller's structure starts with the addresses, 8 bytes each: 16 bytes are read for a
        // cube and 24 for a 1D table.
        std::memcpy(addresses, structIn, count * 8);
    }
};

// Copies each part between the caller's address and its place in the table with
// `copy(address, offset, size)`; every address but the shaper's is required. A missing
// address or a copy that fails is a violation (`failure` names the latter).
template <class Copy>
IOReturn copyParts(Ctx& c, const TableParts& parts, Copy copy, const char* failure) {
    size_t at = 0;
    for (size_t i = 0; i < parts.count; ++i) {
        // Index 1 is the shaper only when the table is a cube; in a 1D table it is the second
        // channel and its address is required.
        if (parts.addresses[i] == 0 && !(parts.cube && i == 1)) {
            violate(c, "table address 0");
            return kIOReturnBadArgument;
        }
        // The address test comes first so that an absent shaper is skipped without calling `copy`.
        // When a later part fails, the earlier ones have already been copied, so a caller of this
        // function that needs all or nothing must copy into a temporary.
        if (parts.addresses[i] != 0 && !copy(parts.addresses[i], at, parts.sizes[i])) {
            violate(c, failure);
            return kIOReturnVMError;
        }
        // Advances past a skipped part too, which keeps the layout fixed: 1D channels start at 0,
        // 2048 and 4096, a shaper at 29478.
        at += parts.sizes[i];
    }
    return kIOReturnSuccess;
}

}  // namespace

// The span views the static table, so it stays valid after the call and needs no owner.
std::span<const SettingRow> settingRows() {
    return kSettings;
}

SettingsArea::SettingsArea(Card& card) : CardPart(card) {}

void SettingsArea::addRoutes(Routes& r) {
    // Each selector present in a row goes to the same handler, which finds the row again from the
    // selector. The two getters that compare are left empty in their rows and get their own route
    // below; naming them in the table as well would register them twice.
    for (const SettingRow& row : kSettings) {
        for (const std::optional<S>& method : {row.setter, row.getter}) {
            if (method) {
                r.on(*method, this, &SettingsArea::settingMethod);
            }
        }
    }
    r.on(S::GetAnalogueVideoOutputFormat, this, &SettingsArea::matchSetting);
    r.on(S::GetSwitchedAudioOutputFormat, this, &SettingsArea::matchSetting);
    r.on(S::Write1DVideoInputLookupTable, this, &SettingsArea::writeLookupTable);
    r.on(S::Write1DVideoOutputLookupTable, this, &SettingsArea::writeLookupTable);
    r.on(S::Write3DVideoOutputLookupTable, this, &SettingsArea::writeLookupTable);
    r.on(S::Read1DVideoInputLookupTable, this, &SettingsArea::readLookupTable);
    r.on(S::Read1DVideoOutputLookupTable, this, &SettingsArea::readLookupTable);
    r.on(S::Read3DVideoOutputLookupTable, this, &SettingsArea::readLookupTable);
}

// Returns a copy and ignores the row's defaults: a gain never set gives an empty vector here,
// while its getter answers 128.
std::vector<uint64_t> SettingsArea::stored(S setter) const {
    auto it = settings_.find(setter);
    return it == settings_.end() ? std::vector<uint64_t>{} : it->second;
}

// Stores without the type checks of settingMethod(). The key must be the setter, since getters
// look values up by it, and the comparing getters read element 0, so their setters need at least
// one value.
void SettingsArea::store(S setter, std::vector<uint64_t> values) {
    settings_[setter] = std::move(values);
}

// Getters then answer their defaults again, and tables read as if never written.
void SettingsArea::reset() {
    settings_.clear();
    lookupTables_.clear();
}

IOReturn SettingsArea::settingMethod(Ctx& c) {
    // Not null here: addRoutes() sends only selectors taken from the rows to this method.
    const SettingRow* row = findSetting(c.selector);
    if (row->setter == c.selector) {
        const ScalarTypes& types = c.method.inputTypes;
        // Values are gathered here and stored only after every scalar has passed, so a bad
        // argument leaves the previous setting in place.
        std::vector<uint64_t> values(types.count);
        for (uint32_t i = 0; i < types.count; ++i) {
            if (!qmh::simcore::checkedScalar(c, types.types[i], i, &values[i])) {
                return kIOReturnBadArgument;
            }
        }
        settings_[*row->setter] = std::move(values);
        return kIOReturnSuccess;
    }
    const uint32_t count = c.method.scalarOutputs;
    // Starts from the row's defaults, cut to the number of scalars the getter returns. Rows that
    // name no defaults are zero-filled, so a getter with two outputs answers 0, 0 until its setter
    // is called. The count must not exceed the size of the defaults array.
    std::vector<uint64_t> values(row->defaults.begin(), row->defaults.begin() + count);
    // A read-only row has nothing stored under it and keeps answering its defaults.
    if (row->setter) {
        if (auto it = settings_.find(*row->setter); it != settings_.end()) {
            values = it->second;
        }
    }
    // The stored list has the setter's length, or whatever store() was given; this fits it to the
    // getter, dropping extra values and filling missing ones with 0.
    values.resize(count);
    reply(c, values);
    return kIOReturnSuccess;
}

// GetAnalogueVideoOutputFormat and GetSwitchedAudioOutputFormat answer whether the value asked
// about is the one set with their setter.
IOReturn SettingsArea::matchSetting(Ctx& c) {
    uint32_t value = 0;
    if (!scalarU32(c, 0, &value)) {
        return kIOReturnBadArgument;
    }
    const S setter = c.selector == S::GetAnalogueVideoOutputFormat
                         ? S::SetAnalogueVideoOutputFormat
                         : S::SetSwitchedAudioOutputFormat;
    auto it = settings_.find(setter);
    // A format never set counts as 0, so asking about 0 answers 1 and asking about anything else
    // answers 0.
    const uint64_t current = it == settings_.end() ? 0 : it->second[0];
    reply(c, {current == value ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn SettingsArea::writeLookupTable(Ctx& c) {
    bool enable = false;
    if (!scalarBool(c, 0, &enable)) {
        return kIOReturnBadArgument;
    }
    // The selector alone decides the shape, because the two 1D writers take the same structure.
    const TableParts parts(c.args.structIn, c.selector == S::Write3DVideoOutputLookupTable);
    LookupTable table;
    table.enabled = enable;
    size_t total = 0;
    for (size_t i = 0; i < parts.count; ++i) {
        total += parts.sizes[i];
    }
    // Sized for all parts, 6144 bytes for a 1D table and 31526 for a cube, and zeroed so that an
    // omitted shaper is stored as zeros. The size must be set before the copies, which write into
    // this buffer by offset.
    table.bytes.assign(total, 0);
    const IOReturn copied = copyParts(
        c, parts,
        [&](uint64_t address, size_t at, size_t size) {
            return qmh::simmemory::copyFromCaller(&table.bytes[at], address, size);
        },
        "table not readable");
    if (copied != kIOReturnSuccess) {
        return copied;
    }
    // Reached only when every part was copied, so a failed write leaves the earlier table and its
    // enabled flag untouched. A successful one replaces the whole table, including a shaper given
    // before.
    lookupTables_[c.selector] = std::move(table);
    return kIOReturnSuccess;
}

IOReturn SettingsArea::readLookupTable(Ctx& c) {
    // Tables are filed under their write method, so the reader is translated to its writer. The
    // last case covers the 3D reader, the only other selector routed here.
    const S writer = c.selector == S::Read1DVideoInputLookupTable ? S::Write1DVideoInputLookupTable
                     : c.selector == S::Read1DVideoOutputLookupTable
                         ? S::Write1DVideoOutputLookupTable
                         : S::Write3DVideoOutputLookupTable;
    const TableParts parts(c.args.structIn, writer == S::Write3DVideoOutputLookupTable);
    // Built only when nothing was written; its enabled flag stays false, so such a table reports
    // 0.
    LookupTable identity;
    const LookupTable* table = &identity;
    if (auto it = lookupTables_.find(writer); it != lookupTables_.end()) {
        table = &it->second;
    } else {
        // A table never written reads as the identity ramp (and an empty cube).
        for (size_t i = 0; i < parts.count; ++i) {
            const size_t from = identity.bytes.size();
            identity.bytes.resize(from + parts.sizes[i]);
            // The cube itself keeps the zeros from resize(); its shaper and the 1D channels get
            // the ramp.
            if (!(parts.cube && i == 0)) {
                // Entry e holds the value e, from 0 to 1023, in the host's byte order.
                for (uint16_t e = 0; e < parts.sizes[i] / 2; ++e) {
                    std::memcpy(&identity.bytes[from + e * 2], &e, 2);
                }
            }
        }
    }
    const IOReturn copied = copyParts(
        c, parts,
        [&](uint64_t address, size_t at, size_t size) {
            // Writer and reader use the same part sizes, so an offset computed for this read also
            // fits the stored bytes.
            return qmh::simmemory::copyToCaller(address, &table->bytes[at], size);
        },
        "table not writable");
    if (copied != kIOReturnSuccess) {
        return copied;
    }
    // The flag is returned as a full 8-byte structure, and only after all parts were copied out.
    const uint64_t enabled = table->enabled ? 1 : 0;
    replyStruct(c, &enabled, sizeof enabled);
    return kIOReturnSuccess;
}

}  // namespace qmh::pellorinsim
