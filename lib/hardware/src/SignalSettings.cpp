#include "hardware/SignalSettings.h"

#include <optional>

#include "hardware/DriverCalls.h"

using namespace DriverCalls;
using S = CardSelector;

namespace {

uint64_t AddressOf(const void* table) {
    return reinterpret_cast<uintptr_t>(table);
}

// The three 1D tables, all required.
std::optional<LookupTable1DRec> Tables1D(const void* t0, const void* t1, const void* t2) {
    if (!t0 || !t1 || !t2) {
        return std::nullopt;
    }
    return LookupTable1DRec{{AddressOf(t0), AddressOf(t1), AddressOf(t2)}};
}

// The 3D tables: the first required, the second may be null.
std::optional<LookupTable3DRec> Tables3D(const void* t0, const void* t1) {
    if (!t0) {
        return std::nullopt;
    }
    return LookupTable3DRec{{AddressOf(t0), AddressOf(t1)}};
}

// Missing tables give kIOReturnBadArgument with nothing sent.
template <CardSelector Selector, class Rec>
IOReturn WriteTable(PellorinInstanceRec* instance, bool enable, const std::optional<Rec>& tables) {
    if (!tables) {
        return kIOReturnBadArgument;
    }
    return WriteScalarsAndRecord<Selector>(instance, Scalars(enable), &*tables);
}

// The record in, 8 bytes asked; `enabled` only from a whole answer.
template <CardSelector Selector, class Rec>
IOReturn ReadTable(PellorinInstanceRec* instance, bool* enabled, const std::optional<Rec>& tables) {
    static_assert(kMethod<Selector>.structInput == FixedStruct(sizeof(Rec)));
    static_assert(kMethod<Selector>.structOutput == FixedStruct(sizeof(LookupTableStateRec)));
    if (!tables) {
        return kIOReturnBadArgument;
    }
    LookupTableStateRec state{};
    size_t size = sizeof state;
    const IOReturn status =
        WriteReadSized<Selector>(instance, &*tables, sizeof(Rec), &state, &size);
    if (status == kIOReturnSuccess && enabled && size == sizeof state) {
        *enabled = state.enabled != 0;
    }
    return status;
}

}  // namespace

IOReturn SetAudioInputSource(PellorinInstanceRec* instance, uint32_t source) {
    return WriteScalars<S::SetAudioInputSource>(instance, source);
}

IOReturn GetAudioInputSource(PellorinInstanceRec* instance, uint32_t* source) {
    return ReadOne<S::GetAudioInputSource>(instance, source);
}

IOReturn SetAnalogueVideoOutputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return WriteScalars<S::SetAnalogueVideoOutputFormat>(instance, format);
}

IOReturn SetAnalogueVideoOutputFlags(PellorinInstanceRec* instance, uint32_t flags) {
    return WriteScalars<S::SetAnalogueVideoOutputFlags>(instance, flags);
}

IOReturn GetAnalogueVideoOutputFlags(PellorinInstanceRec* instance, uint32_t* flags) {
    return ReadOne<S::GetAnalogueVideoOutputFlags>(instance, flags);
}

IOReturn SetVideoInputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return WriteScalars<S::SetVideoInputFormat>(instance, format);
}

IOReturn GetVideoInputFormat(PellorinInstanceRec* instance, uint32_t* format) {
    return ReadOne<S::GetVideoInputFormat>(instance, format);
}

IOReturn SetAnalogueVideoInputFlags(PellorinInstanceRec* instance, uint32_t flags) {
    return WriteScalars<S::SetAnalogueVideoInputFlags>(instance, flags);
}

IOReturn GetAnalogueVideoInputFlags(PellorinInstanceRec* instance, uint32_t* flags) {
    return ReadOne<S::GetAnalogueVideoInputFlags>(instance, flags);
}

IOReturn EnableAnalogueVideoInputAntialiasFilter(PellorinInstanceRec* instance, bool enable) {
    return WriteBoolean<S::EnableAnalogVideoInputAntialiasFilter>(instance, enable);
}

IOReturn IsAnalogueVideoInputAntialiasFilterEnabled(PellorinInstanceRec* instance, bool* enabled) {
    return ReadOne<S::IsAnalogVideoInputAntialiasFilterEnabled>(instance, enabled);
}

IOReturn SetHDTVPulldownOnOutput(PellorinInstanceRec* instance, bool pulldown) {
    return WriteBoolean<S::SetHDTVPulldownOnOutput>(instance, pulldown);
}

IOReturn GetHDTVPulldownOnOutput(PellorinInstanceRec* instance, bool* pulldown) {
    return ReadOne<S::GetHDTVPulldownOnOutput>(instance, pulldown);
}

IOReturn SetBlackVideoOutputDuringCapture(PellorinInstanceRec* instance, bool black) {
    return WriteBoolean<S::SetBlackVideoOutputDuringCapture>(instance, black);
}

IOReturn GetBlackVideoOutputDuringCapture(PellorinInstanceRec* instance, bool* black) {
    return ReadOne<S::GetBlackVideoOutputDuringCapture>(instance, black);
}

IOReturn SetAFrameInputReference(PellorinInstanceRec* instance, uint32_t reference) {
    return WriteScalars<S::SetAFrameInputReference>(instance, reference);
}

IOReturn GetAFrameInputReference(PellorinInstanceRec* instance, uint32_t* reference) {
    return ReadOne<S::GetAFrameInputReference>(instance, reference);
}

IOReturn SetGenlockTimingOffset(PellorinInstanceRec* instance, uint32_t offset) {
    return WriteScalars<S::SetGenlockTimingOffset>(instance, offset);
}

IOReturn GetGenlockTimingOffset(PellorinInstanceRec* instance, uint32_t* offset) {
    return ReadOne<S::GetGenlockTimingOffset>(instance, offset);
}

IOReturn SetClockTimingAdjustment(PellorinInstanceRec* instance, uint32_t adjustment) {
    return WriteScalars<S::SetClockTimingAdjustment>(instance, adjustment);
}

IOReturn GetClockTimingAdjustment(PellorinInstanceRec* instance, uint32_t* adjustment) {
    return ReadOne<S::GetClockTimingAdjustment>(instance, adjustment);
}

IOReturn SetLowSpeedFanOperation(PellorinInstanceRec* instance, bool lowSpeed) {
    return WriteBoolean<S::SetLowSpeedFanOperation>(instance, lowSpeed);
}

IOReturn GetLowSpeedFanOperation(PellorinInstanceRec* instance, bool* lowSpeed) {
    return ReadOne<S::GetLowSpeedFanOperation>(instance, lowSpeed);
}

IOReturn GetInputReferenceStatus(PellorinInstanceRec* instance, uint32_t* status) {
    return ReadOne<S::GetInputReferenceStatus>(instance, status);
}

IOReturn SetVideoOutputDownconversionMode(PellorinInstanceRec* instance, uint32_t mode) {
    return WriteScalars<S::SetVideoOutputDownconversionMode>(instance, mode);
}

IOReturn GetVideoOutputDownconversionMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return ReadOne<S::GetVideoOutputDownconversionMode>(instance, mode);
}

IOReturn SetVideoOutputDownconversionOnAnalogOutput(PellorinInstanceRec* instance, bool enable) {
    return WriteBoolean<S::SetVideoOutputDownconversionOnAnalogOutput>(instance, enable);
}

IOReturn GetVideoOutputDownconversionOnAnalogOutput(PellorinInstanceRec* instance, bool* enabled) {
    return ReadOne<S::GetVideoOutputDownconversionOnAnalogOutput>(instance, enabled);
}

IOReturn SetVideoOutputConversionOnHDMI(PellorinInstanceRec* instance, bool enable) {
    return WriteBoolean<S::SetVideoOutputConversionOnHDMI>(instance, enable);
}

IOReturn GetVideoOutputConversionOnHDMI(PellorinInstanceRec* instance, bool* enabled) {
    return ReadOne<S::GetVideoOutputConversionOnHDMI>(instance, enabled);
}

IOReturn SetVideoInputDownconversionMode(PellorinInstanceRec* instance, uint32_t mode) {
    return WriteScalars<S::SetVideoInputDownconversionMode>(instance, mode);
}

IOReturn GetVideoInputDownconversionMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return ReadOne<S::GetVideoInputDownconversionMode>(instance, mode);
}

IOReturn SetSingleFieldOutputForSynchronousFrames(PellorinInstanceRec* instance, bool singleField) {
    return WriteBoolean<S::SetSingleFieldOutputForSynchronousFrames>(instance, singleField);
}

IOReturn GetSingleFieldOutputForSynchronousFrames(PellorinInstanceRec* instance,
                                                  bool* singleField) {
    return ReadOne<S::GetSingleFieldOutputForSynchronousFrames>(instance, singleField);
}

IOReturn SetTriSyncOutputEnabled(PellorinInstanceRec* instance, bool enable) {
    return WriteBoolean<S::SetTriSyncOutputEnabled>(instance, enable);
}

IOReturn SetSwitchedAudioOutputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return WriteScalars<S::SetSwitchedAudioOutputFormat>(instance, format);
}

IOReturn Get3dPackingFormat(PellorinInstanceRec* instance, uint32_t* format) {
    return ReadOne<S::Get3dPackingFormat>(instance, format);
}

IOReturn Set3dPackingFormat(PellorinInstanceRec* instance, uint32_t format) {
    return WriteScalars<S::Set3dPackingFormat>(instance, format);
}

IOReturn GetAnalogueVideoOutputFormat(PellorinInstanceRec* instance, uint32_t format,
                                      bool* supported) {
    return WriteReadOne<S::GetAnalogueVideoOutputFormat>(instance, format, supported);
}

IOReturn GetSwitchedAudioOutputFormat(PellorinInstanceRec* instance, uint32_t format,
                                      bool* supported) {
    return WriteReadOne<S::GetSwitchedAudioOutputFormat>(instance, format, supported);
}

IOReturn SetCompositeAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return WriteScalars<S::SetCompositeAnalogueOutputGainDelta>(instance, a, b);
}

IOReturn GetCompositeAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                             uint32_t* b) {
    return ReadScalars<S::GetCompositeAnalogueOutputGainDelta>(instance, a, b);
}

IOReturn SetSVideoAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return WriteScalars<S::SetSVideoAnalogueOutputGainDelta>(instance, a, b);
}

IOReturn GetSVideoAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b) {
    return ReadScalars<S::GetSVideoAnalogueOutputGainDelta>(instance, a, b);
}

IOReturn SetComponentAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b,
                                             int32_t c) {
    return WriteScalars<S::SetComponentAnalogueOutputGainDelta>(instance, a, b, c);
}

IOReturn GetComponentAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                             uint32_t* b, uint32_t* c) {
    return ReadScalars<S::GetComponentAnalogueOutputGainDelta>(instance, a, b, c);
}

IOReturn SetCompositeAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return WriteScalars<S::SetCompositeAnalogueInputGainDelta>(instance, a, b);
}

IOReturn GetCompositeAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                            uint32_t* b) {
    return ReadScalars<S::GetCompositeAnalogueInputGainDelta>(instance, a, b);
}

IOReturn SetSVideoAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return WriteScalars<S::SetSVideoAnalogueInputGainDelta>(instance, a, b);
}

IOReturn GetSVideoAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b) {
    return ReadScalars<S::GetSVideoAnalogueInputGainDelta>(instance, a, b);
}

IOReturn SetComponentAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b,
                                            int32_t c) {
    return WriteScalars<S::SetComponentAnalogueInputGainDelta>(instance, a, b, c);
}

IOReturn GetComponentAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b,
                                            uint32_t* c) {
    return ReadScalars<S::GetComponentAnalogueInputGainDelta>(instance, a, b, c);
}

IOReturn Set444And3GbpsOutputState(PellorinInstanceRec* instance, bool output444,
                                   bool output3Gbps) {
    return WriteScalars<S::Set444And3GBpsOutput>(instance, output444, output3Gbps);
}

IOReturn Get444And3GbpsOutputState(PellorinInstanceRec* instance, bool* output444,
                                   bool* output3Gbps) {
    return ReadScalars<S::Get444And3GBpsOutput>(instance, output444, output3Gbps);
}

IOReturn SetForceProgressiveVideo(PellorinInstanceRec* instance, bool first, bool second) {
    return WriteScalars<S::SetForceProgressiveVideo>(instance, first, second);
}

IOReturn GetForceProgressiveVideo(PellorinInstanceRec* instance, bool* first, bool* second) {
    return ReadScalars<S::GetForceProgressiveVideo>(instance, first, second);
}

IOReturn SetCaptureVANCLines(PellorinInstanceRec* instance, uint32_t a, uint32_t b, uint32_t c) {
    return WriteScalars<S::SetCaptureVANCLines>(instance, a, b, c);
}

IOReturn GetCaptureVANCLines(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b, uint32_t* c) {
    return ReadScalars<S::GetCaptureVANCLines>(instance, a, b, c);
}

IOReturn Write1DVideoInputLookupTable(PellorinInstanceRec* instance, bool enable,
                                      const void* table0, const void* table1, const void* table2) {
    return WriteTable<S::Write1DVideoInputLookupTable>(instance, enable,
                                                       Tables1D(table0, table1, table2));
}

IOReturn Read1DVideoInputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                     void* table1, void* table2) {
    return ReadTable<S::Read1DVideoInputLookupTable>(instance, enabled,
                                                     Tables1D(table0, table1, table2));
}

IOReturn Write1DVideoOutputLookupTable(PellorinInstanceRec* instance, bool enable,
                                       const void* table0, const void* table1, const void* table2) {
    return WriteTable<S::Write1DVideoOutputLookupTable>(instance, enable,
                                                        Tables1D(table0, table1, table2));
}

IOReturn Read1DVideoOutputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                      void* table1, void* table2) {
    return ReadTable<S::Read1DVideoOutputLookupTable>(instance, enabled,
                                                      Tables1D(table0, table1, table2));
}

IOReturn Write3DVideoOutputLookupTable(PellorinInstanceRec* instance, bool enable,
                                       const void* table0, const void* table1) {
    return WriteTable<S::Write3DVideoOutputLookupTable>(instance, enable, Tables3D(table0, table1));
}

IOReturn Read3DVideoOutputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                      void* table1) {
    return ReadTable<S::Read3DVideoOutputLookupTable>(instance, enabled, Tables3D(table0, table1));
}
