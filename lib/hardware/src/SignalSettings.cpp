/*
 * Each function here carries one card setting or query to the driver, with the CardSelector fixed
 * at compile time as a template argument. Setters pass their values to writeScalars or
 * writeBoolean, getters pass the caller's pointers to readOne or readScalars, and two format
 * queries use writeReadOne to send a value and get an answer. The lookup table functions first
 * pack the table addresses into a record, then go through writeTable or readTable, which refuse a
 * missing table before the driver is reached. No value is kept here between calls, and the
 * IOReturn of the helper goes back to the caller as it is.
 */
#include "hardware/SignalSettings.h"

#include <optional>

#include "hardware/DriverCalls.h"

using namespace driver_calls;
using S = CardSelector;

namespace {

// Only the address is taken and nothing is read through it, so the table memory must still be
// valid when the driver call carrying the record runs. Going through uintptr_t keeps the pointer's
// value before it is widened to 64 bits.
uint64_t addressOf(const void* table) {
    return reinterpret_cast<uintptr_t>(table);
}

// The three 1D tables, all required.
std::optional<LookupTable1DRec> tables1D(const void* t0, const void* t1, const void* t2) {
    // One null spoils the whole set: with t0 and t2 given but t1 null the result is empty, and
    // writeTable or readTable turns that into kIOReturnBadArgument.
    if (!t0 || !t1 || !t2) {
        return std::nullopt;
    }
    // Position alone tells the tables apart, so the addresses must stay in argument order;
    // swapping two would hand over each table in the other's place.
    return LookupTable1DRec{{addressOf(t0), addressOf(t1), addressOf(t2)}};
}

// The 3D tables: the first required, the second may be null.
std::optional<LookupTable3DRec> tables3D(const void* t0, const void* t1) {
    // t1 is deliberately left out of this test, since a null there is a valid request.
    if (!t0) {
        return std::nullopt;
    }
    // A null t1 goes into the record as address 0. The record keeps its type and size either way,
    // so the same selector serves one table or two.
    return LookupTable3DRec{{addressOf(t0), addressOf(t1)}};
}

// Missing tables give kIOReturnBadArgument with nothing sent.
template <CardSelector Selector, class Rec>
IOReturn writeTable(PellorinInstanceRec* instance, bool enable, const std::optional<Rec>& tables) {
    // This test has to come before `*tables`, because dereferencing an empty optional is undefined
    // behaviour.
    if (!tables) {
        return kIOReturnBadArgument;
    }
    // The flag travels as a scalar and the addresses as a record. The pointer leads into the
    // optional, a temporary of the calling function that lives until this call has returned. Rec
    // is deduced from that optional, so callers name just the selector.
    return writeScalarsAndRecord<Selector>(instance, scalars(enable), &*tables);
}

// The record in, 8 bytes asked; `enabled` only from a whole answer.
template <CardSelector Selector, class Rec>
IOReturn readTable(PellorinInstanceRec* instance, bool* enabled, const std::optional<Rec>& tables) {
    // Both asserts are checked for each selector this template is used with: if a record type
    // changes size, or a selector is paired with the wrong one, the build stops instead of the
    // call going out with a wrong length.
    static_assert(kMethod<Selector>.structInput == fixedStruct(sizeof(Rec)));
    static_assert(kMethod<Selector>.structOutput == fixedStruct(sizeof(LookupTableStateRec)));
    // On this path `*enabled` keeps the value the caller gave it.
    if (!tables) {
        return kIOReturnBadArgument;
    }
    LookupTableStateRec state{};
    // Goes in as the room offered and is compared with the same number afterwards, which is how a
    // short answer is noticed.
    size_t size = sizeof state;
    const IOReturn status =
        writeReadSized<Selector>(instance, &*tables, sizeof(Rec), &state, &size);
    // `enabled` may be null when the caller does not want the flag. After a failure or a short
    // answer, say 4 bytes of 8, `*enabled` is left untouched; the short answer still returns the
    // driver's success, so a caller who must tell the cases apart should set the flag beforehand.
    if (status == kIOReturnSuccess && enabled && size == sizeof state) {
        *enabled = state.enabled != 0;
    }
    return status;
}

}  // namespace

// No range is tested at this level: the source is handed on as given, and the returned status is
// the one sign that it was refused.
IOReturn SetAudioInputSource(PellorinInstanceRec* instance, uint32_t source) {
    return writeScalars<S::SetAudioInputSource>(instance, source);
}

// The pointer type decides what is read back: uint32_t here, bool in the getters for on/off
// settings.
IOReturn GetAudioInputSource(PellorinInstanceRec* instance, uint32_t* source) {
    return readOne<S::GetAudioInputSource>(instance, source);
}

IOReturn SetAnalogueVideoOutputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return writeScalars<S::SetAnalogueVideoOutputFormat>(instance, format);
}

// The whole word of flags is sent, not a change to it. To alter one flag and keep the rest, read
// the word with GetAnalogueVideoOutputFlags, change the bit and send the result.
IOReturn SetAnalogueVideoOutputFlags(PellorinInstanceRec* instance, uint32_t flags) {
    return writeScalars<S::SetAnalogueVideoOutputFlags>(instance, flags);
}

IOReturn GetAnalogueVideoOutputFlags(PellorinInstanceRec* instance, uint32_t* flags) {
    return readOne<S::GetAnalogueVideoOutputFlags>(instance, flags);
}

IOReturn SetVideoInputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return writeScalars<S::SetVideoInputFormat>(instance, format);
}

IOReturn GetVideoInputFormat(PellorinInstanceRec* instance, uint32_t* format) {
    return readOne<S::GetVideoInputFormat>(instance, format);
}

// As with the output flags, the word given replaces the set as a whole, so start from
// GetAnalogueVideoInputFlags when some flags are to stay.
IOReturn SetAnalogueVideoInputFlags(PellorinInstanceRec* instance, uint32_t flags) {
    return writeScalars<S::SetAnalogueVideoInputFlags>(instance, flags);
}

IOReturn GetAnalogueVideoInputFlags(PellorinInstanceRec* instance, uint32_t* flags) {
    return readOne<S::GetAnalogueVideoInputFlags>(instance, flags);
}

// The selector is spelled "Analog" and the function "Analogue"; a search for one spelling misses
// the other.
IOReturn EnableAnalogueVideoInputAntialiasFilter(PellorinInstanceRec* instance, bool enable) {
    return writeBoolean<S::EnableAnalogVideoInputAntialiasFilter>(instance, enable);
}

IOReturn IsAnalogueVideoInputAntialiasFilterEnabled(PellorinInstanceRec* instance, bool* enabled) {
    return readOne<S::IsAnalogVideoInputAntialiasFilterEnabled>(instance, enabled);
}

IOReturn SetHDTVPulldownOnOutput(PellorinInstanceRec* instance, bool pulldown) {
    return writeBoolean<S::SetHDTVPulldownOnOutput>(instance, pulldown);
}

IOReturn GetHDTVPulldownOnOutput(PellorinInstanceRec* instance, bool* pulldown) {
    return readOne<S::GetHDTVPulldownOnOutput>(instance, pulldown);
}

IOReturn SetBlackVideoOutputDuringCapture(PellorinInstanceRec* instance, bool black) {
    return writeBoolean<S::SetBlackVideoOutputDuringCapture>(instance, black);
}

IOReturn GetBlackVideoOutputDuringCapture(PellorinInstanceRec* instance, bool* black) {
    return readOne<S::GetBlackVideoOutputDuringCapture>(instance, black);
}

IOReturn SetAFrameInputReference(PellorinInstanceRec* instance, uint32_t reference) {
    return writeScalars<S::SetAFrameInputReference>(instance, reference);
}

IOReturn GetAFrameInputReference(PellorinInstanceRec* instance, uint32_t* reference) {
    return readOne<S::GetAFrameInputReference>(instance, reference);
}

// The parameter is unsigned, so a negative int argument arrives modulo 2^32: -1 is passed on as
// 4294967295.
IOReturn SetGenlockTimingOffset(PellorinInstanceRec* instance, uint32_t offset) {
    return writeScalars<S::SetGenlockTimingOffset>(instance, offset);
}

IOReturn GetGenlockTimingOffset(PellorinInstanceRec* instance, uint32_t* offset) {
    return readOne<S::GetGenlockTimingOffset>(instance, offset);
}

// Unsigned like the genlock offset, with the same conversion for a negative argument.
IOReturn SetClockTimingAdjustment(PellorinInstanceRec* instance, uint32_t adjustment) {
    return writeScalars<S::SetClockTimingAdjustment>(instance, adjustment);
}

IOReturn GetClockTimingAdjustment(PellorinInstanceRec* instance, uint32_t* adjustment) {
    return readOne<S::GetClockTimingAdjustment>(instance, adjustment);
}

IOReturn SetLowSpeedFanOperation(PellorinInstanceRec* instance, bool lowSpeed) {
    return writeBoolean<S::SetLowSpeedFanOperation>(instance, lowSpeed);
}

IOReturn GetLowSpeedFanOperation(PellorinInstanceRec* instance, bool* lowSpeed) {
    return readOne<S::GetLowSpeedFanOperation>(instance, lowSpeed);
}

// Two results that are easily confused: `*status` receives the value read from the card, while the
// returned IOReturn tells whether the read worked.
IOReturn GetInputReferenceStatus(PellorinInstanceRec* instance, uint32_t* status) {
    return readOne<S::GetInputReferenceStatus>(instance, status);
}

IOReturn SetVideoOutputDownconversionMode(PellorinInstanceRec* instance, uint32_t mode) {
    return writeScalars<S::SetVideoOutputDownconversionMode>(instance, mode);
}

IOReturn GetVideoOutputDownconversionMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return readOne<S::GetVideoOutputDownconversionMode>(instance, mode);
}

// This switch and the mode of SetVideoOutputDownconversionMode have separate selectors; setting
// one sends nothing about the other.
IOReturn SetVideoOutputDownconversionOnAnalogOutput(PellorinInstanceRec* instance, bool enable) {
    return writeBoolean<S::SetVideoOutputDownconversionOnAnalogOutput>(instance, enable);
}

IOReturn GetVideoOutputDownconversionOnAnalogOutput(PellorinInstanceRec* instance, bool* enabled) {
    return readOne<S::GetVideoOutputDownconversionOnAnalogOutput>(instance, enabled);
}

IOReturn SetVideoOutputConversionOnHDMI(PellorinInstanceRec* instance, bool enable) {
    return writeBoolean<S::SetVideoOutputConversionOnHDMI>(instance, enable);
}

IOReturn GetVideoOutputConversionOnHDMI(PellorinInstanceRec* instance, bool* enabled) {
    return readOne<S::GetVideoOutputConversionOnHDMI>(instance, enabled);
}

IOReturn SetVideoInputDownconversionMode(PellorinInstanceRec* instance, uint32_t mode) {
    return writeScalars<S::SetVideoInputDownconversionMode>(instance, mode);
}

IOReturn GetVideoInputDownconversionMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return readOne<S::GetVideoInputDownconversionMode>(instance, mode);
}

IOReturn SetSingleFieldOutputForSynchronousFrames(PellorinInstanceRec* instance, bool singleField) {
    return writeBoolean<S::SetSingleFieldOutputForSynchronousFrames>(instance, singleField);
}

IOReturn GetSingleFieldOutputForSynchronousFrames(PellorinInstanceRec* instance,
                                                  bool* singleField) {
    return readOne<S::GetSingleFieldOutputForSynchronousFrames>(instance, singleField);
}

IOReturn SetTriSyncOutputEnabled(PellorinInstanceRec* instance, bool enable) {
    return writeBoolean<S::SetTriSyncOutputEnabled>(instance, enable);
}

// GetSwitchedAudioOutputFormat is not the reverse of this call: it asks about a format and does
// not report the one set here.
IOReturn SetSwitchedAudioOutputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return writeScalars<S::SetSwitchedAudioOutputFormat>(instance, format);
}

IOReturn Get3dPackingFormat(PellorinInstanceRec* instance, uint32_t* format) {
    return readOne<S::Get3dPackingFormat>(instance, format);
}

IOReturn Set3dPackingFormat(PellorinInstanceRec* instance, uint32_t format) {
    return writeScalars<S::Set3dPackingFormat>(instance, format);
}

// In spite of its name this does not fetch the current format. It sends `format` to the driver and
// stores a yes or no about that format in `*supported`, so finding the usable formats takes one
// call for each candidate.
IOReturn GetAnalogueVideoOutputFormat(PellorinInstanceRec* instance, uint32_t format,
                                      bool* supported) {
    return writeReadOne<S::GetAnalogueVideoOutputFormat>(instance, format, supported);
}

// A question about the given format, answered in `*supported`, in the same way as
// GetAnalogueVideoOutputFormat.
IOReturn GetSwitchedAudioOutputFormat(PellorinInstanceRec* instance, uint32_t format,
                                      bool* supported) {
    return writeReadOne<S::GetSwitchedAudioOutputFormat>(instance, format, supported);
}

// The deltas are signed here, while the matching getter delivers uint32_t. A caller comparing the
// two must convert to one type first: the 32-bit pattern of -1 reads as 4294967295 when unsigned.
IOReturn SetCompositeAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return writeScalars<S::SetCompositeAnalogueOutputGainDelta>(instance, a, b);
}

// Both values come from one selector and are assigned in argument order, matching the order in
// which the setter sends them.
IOReturn GetCompositeAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                             uint32_t* b) {
    return readScalars<S::GetCompositeAnalogueOutputGainDelta>(instance, a, b);
}

IOReturn SetSVideoAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return writeScalars<S::SetSVideoAnalogueOutputGainDelta>(instance, a, b);
}

IOReturn GetSVideoAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b) {
    return readScalars<S::GetSVideoAnalogueOutputGainDelta>(instance, a, b);
}

// Component takes three values where composite and S-Video take two, so a change to the argument
// list of one family cannot be copied to the others.
IOReturn SetComponentAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b,
                                             int32_t c) {
    return writeScalars<S::SetComponentAnalogueOutputGainDelta>(instance, a, b, c);
}

IOReturn GetComponentAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                             uint32_t* b, uint32_t* c) {
    return readScalars<S::GetComponentAnalogueOutputGainDelta>(instance, a, b, c);
}

// The input deltas have selectors of their own; setting them leaves out the output deltas
// entirely, although the argument lists are alike.
IOReturn SetCompositeAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return writeScalars<S::SetCompositeAnalogueInputGainDelta>(instance, a, b);
}

IOReturn GetCompositeAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                            uint32_t* b) {
    return readScalars<S::GetCompositeAnalogueInputGainDelta>(instance, a, b);
}

IOReturn SetSVideoAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return writeScalars<S::SetSVideoAnalogueInputGainDelta>(instance, a, b);
}

IOReturn GetSVideoAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b) {
    return readScalars<S::GetSVideoAnalogueInputGainDelta>(instance, a, b);
}

IOReturn SetComponentAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b,
                                            int32_t c) {
    return writeScalars<S::SetComponentAnalogueInputGainDelta>(instance, a, b, c);
}

IOReturn GetComponentAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b,
                                            uint32_t* c) {
    return readScalars<S::GetComponentAnalogueInputGainDelta>(instance, a, b, c);
}

// Both states go out in every call. To change just one, read the pair with
// Get444And3GbpsOutputState and send the other back as it was. writeScalars is used because there
// are two booleans to send.
IOReturn Set444And3GbpsOutputState(PellorinInstanceRec* instance, bool output444,
                                   bool output3Gbps) {
    return writeScalars<S::Set444And3GBpsOutput>(instance, output444, output3Gbps);
}

// The order, 4:4:4 first and 3 Gbps second, must stay the same as in the setter, since two bool
// pointers swapped by mistake would still compile.
IOReturn Get444And3GbpsOutputState(PellorinInstanceRec* instance, bool* output444,
                                   bool* output3Gbps) {
    return readScalars<S::Get444And3GBpsOutput>(instance, output444, output3Gbps);
}

// The two booleans are told apart by position alone and are sent together, so a caller changing
// one has to supply the current value of the other.
IOReturn SetForceProgressiveVideo(PellorinInstanceRec* instance, bool first, bool second) {
    return writeScalars<S::SetForceProgressiveVideo>(instance, first, second);
}

IOReturn GetForceProgressiveVideo(PellorinInstanceRec* instance, bool* first, bool* second) {
    return readScalars<S::GetForceProgressiveVideo>(instance, first, second);
}

// All three values are sent together; keeping two of them while changing the third means reading
// them first with GetCaptureVANCLines.
IOReturn SetCaptureVANCLines(PellorinInstanceRec* instance, uint32_t a, uint32_t b, uint32_t c) {
    return writeScalars<S::SetCaptureVANCLines>(instance, a, b, c);
}

IOReturn GetCaptureVANCLines(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b, uint32_t* c) {
    return readScalars<S::GetCaptureVANCLines>(instance, a, b, c);
}

// The tables are needed even when `enable` is false: a null among them ends the call with
// kIOReturnBadArgument, so the lookup cannot be switched off by passing nulls.
IOReturn Write1DVideoInputLookupTable(PellorinInstanceRec* instance, bool enable,
                                      const void* table0, const void* table1, const void* table2) {
    return writeTable<S::Write1DVideoInputLookupTable>(instance, enable,
                                                       tables1D(table0, table1, table2));
}

// Here the table pointers are not const because they name the caller's own buffers for the read.
// No length is passed, so each buffer must already have the size the driver works with.
IOReturn Read1DVideoInputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                     void* table1, void* table2) {
    return readTable<S::Read1DVideoInputLookupTable>(instance, enabled,
                                                     tables1D(table0, table1, table2));
}

// Differs from the input version in the selector alone; the rule that all three tables must be
// present holds here too.
IOReturn Write1DVideoOutputLookupTable(PellorinInstanceRec* instance, bool enable,
                                       const void* table0, const void* table1, const void* table2) {
    return writeTable<S::Write1DVideoOutputLookupTable>(instance, enable,
                                                        tables1D(table0, table1, table2));
}

IOReturn Read1DVideoOutputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                      void* table1, void* table2) {
    return readTable<S::Read1DVideoOutputLookupTable>(instance, enabled,
                                                      tables1D(table0, table1, table2));
}

// `table1` may be null and is then sent as address 0, but a null `table0` is refused before
// anything is sent, whatever `enable` says.
IOReturn Write3DVideoOutputLookupTable(PellorinInstanceRec* instance, bool enable,
                                       const void* table0, const void* table1) {
    return writeTable<S::Write3DVideoOutputLookupTable>(instance, enable, tables3D(table0, table1));
}

// The same rule as for writing: `table0` is required and `table1` optional. `enabled` may be null
// as well, and it is set only when the driver's answer is complete.
IOReturn Read3DVideoOutputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                      void* table1) {
    return readTable<S::Read3DVideoOutputLookupTable>(instance, enabled, tables3D(table0, table1));
}
