#include "hardware/SignalSettings.h"

#include <optional>

#include "hardware/DriverCalls.h"

using namespace DriverCalls;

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
template <uint32_t Selector, class Rec>
IOReturn WriteTable(PellorinInstanceRec* instance, bool enable, const std::optional<Rec>& tables) {
    if (!tables) {
        return kIOReturnBadArgument;
    }
    return WriteScalarsAndRecord<Selector>(instance, Scalars(enable), &*tables);
}

// The record in, 8 bytes asked; `enabled` only from a whole answer.
template <uint32_t Selector, class Rec>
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
    return WriteScalars<62>(instance, source);
}

IOReturn GetAudioInputSource(PellorinInstanceRec* instance, uint32_t* source) {
    return ReadOne<63>(instance, source);
}

IOReturn SetAnalogueVideoOutputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return WriteScalars<64>(instance, format);
}

IOReturn SetAnalogueVideoOutputFlags(PellorinInstanceRec* instance, uint32_t flags) {
    return WriteScalars<66>(instance, flags);
}

IOReturn GetAnalogueVideoOutputFlags(PellorinInstanceRec* instance, uint32_t* flags) {
    return ReadOne<67>(instance, flags);
}

IOReturn SetVideoInputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return WriteScalars<74>(instance, format);
}

IOReturn GetVideoInputFormat(PellorinInstanceRec* instance, uint32_t* format) {
    return ReadOne<75>(instance, format);
}

IOReturn SetAnalogueVideoInputFlags(PellorinInstanceRec* instance, uint32_t flags) {
    return WriteScalars<76>(instance, flags);
}

IOReturn GetAnalogueVideoInputFlags(PellorinInstanceRec* instance, uint32_t* flags) {
    return ReadOne<77>(instance, flags);
}

IOReturn EnableAnalogueVideoInputAntialiasFilter(PellorinInstanceRec* instance, bool enable) {
    return WriteBoolean<84>(instance, enable);
}

IOReturn IsAnalogueVideoInputAntialiasFilterEnabled(PellorinInstanceRec* instance, bool* enabled) {
    return ReadOne<85>(instance, enabled);
}

IOReturn SetHDTVPulldownOnOutput(PellorinInstanceRec* instance, bool pulldown) {
    return WriteBoolean<88>(instance, pulldown);
}

IOReturn GetHDTVPulldownOnOutput(PellorinInstanceRec* instance, bool* pulldown) {
    return ReadOne<89>(instance, pulldown);
}

IOReturn SetBlackVideoOutputDuringCapture(PellorinInstanceRec* instance, bool black) {
    return WriteBoolean<90>(instance, black);
}

IOReturn GetBlackVideoOutputDuringCapture(PellorinInstanceRec* instance, bool* black) {
    return ReadOne<91>(instance, black);
}

IOReturn SetAFrameInputReference(PellorinInstanceRec* instance, uint32_t reference) {
    return WriteScalars<92>(instance, reference);
}

IOReturn GetAFrameInputReference(PellorinInstanceRec* instance, uint32_t* reference) {
    return ReadOne<93>(instance, reference);
}

IOReturn SetGenlockTimingOffset(PellorinInstanceRec* instance, uint32_t offset) {
    return WriteScalars<94>(instance, offset);
}

IOReturn GetGenlockTimingOffset(PellorinInstanceRec* instance, uint32_t* offset) {
    return ReadOne<95>(instance, offset);
}

IOReturn SetClockTimingAdjustment(PellorinInstanceRec* instance, uint32_t adjustment) {
    return WriteScalars<96>(instance, adjustment);
}

IOReturn GetClockTimingAdjustment(PellorinInstanceRec* instance, uint32_t* adjustment) {
    return ReadOne<97>(instance, adjustment);
}

IOReturn SetLowSpeedFanOperation(PellorinInstanceRec* instance, bool lowSpeed) {
    return WriteBoolean<98>(instance, lowSpeed);
}

IOReturn GetLowSpeedFanOperation(PellorinInstanceRec* instance, bool* lowSpeed) {
    return ReadOne<99>(instance, lowSpeed);
}

IOReturn GetInputReferenceStatus(PellorinInstanceRec* instance, uint32_t* status) {
    return ReadOne<100>(instance, status);
}

IOReturn SetVideoOutputDownconversionMode(PellorinInstanceRec* instance, uint32_t mode) {
    return WriteScalars<103>(instance, mode);
}

IOReturn GetVideoOutputDownconversionMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return ReadOne<104>(instance, mode);
}

IOReturn SetVideoOutputDownconversionOnAnalogOutput(PellorinInstanceRec* instance, bool enable) {
    return WriteBoolean<105>(instance, enable);
}

IOReturn GetVideoOutputDownconversionOnAnalogOutput(PellorinInstanceRec* instance, bool* enabled) {
    return ReadOne<106>(instance, enabled);
}

IOReturn SetVideoOutputConversionOnHDMI(PellorinInstanceRec* instance, bool enable) {
    return WriteBoolean<107>(instance, enable);
}

IOReturn GetVideoOutputConversionOnHDMI(PellorinInstanceRec* instance, bool* enabled) {
    return ReadOne<108>(instance, enabled);
}

IOReturn SetVideoInputDownconversionMode(PellorinInstanceRec* instance, uint32_t mode) {
    return WriteScalars<109>(instance, mode);
}

IOReturn GetVideoInputDownconversionMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return ReadOne<110>(instance, mode);
}

IOReturn SetSingleFieldOutputForSynchronousFrames(PellorinInstanceRec* instance, bool singleField) {
    return WriteBoolean<117>(instance, singleField);
}

IOReturn GetSingleFieldOutputForSynchronousFrames(PellorinInstanceRec* instance,
                                                  bool* singleField) {
    return ReadOne<118>(instance, singleField);
}

IOReturn SetTriSyncOutputEnabled(PellorinInstanceRec* instance, bool enable) {
    return WriteBoolean<119>(instance, enable);
}

IOReturn SetSwitchedAudioOutputFormat(PellorinInstanceRec* instance, uint32_t format) {
    return WriteScalars<122>(instance, format);
}

IOReturn Get3dPackingFormat(PellorinInstanceRec* instance, uint32_t* format) {
    return ReadOne<134>(instance, format);
}

IOReturn Set3dPackingFormat(PellorinInstanceRec* instance, uint32_t format) {
    return WriteScalars<135>(instance, format);
}

IOReturn GetAnalogueVideoOutputFormat(PellorinInstanceRec* instance, uint32_t format,
                                      bool* supported) {
    return WriteReadOne<65>(instance, format, supported);
}

IOReturn GetSwitchedAudioOutputFormat(PellorinInstanceRec* instance, uint32_t format,
                                      bool* supported) {
    return WriteReadOne<123>(instance, format, supported);
}

IOReturn SetCompositeAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return WriteScalars<68>(instance, a, b);
}

IOReturn GetCompositeAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                             uint32_t* b) {
    return ReadScalars<69>(instance, a, b);
}

IOReturn SetSVideoAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return WriteScalars<70>(instance, a, b);
}

IOReturn GetSVideoAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b) {
    return ReadScalars<71>(instance, a, b);
}

IOReturn SetComponentAnalogueOutputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b,
                                             int32_t c) {
    return WriteScalars<72>(instance, a, b, c);
}

IOReturn GetComponentAnalogueOutputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                             uint32_t* b, uint32_t* c) {
    return ReadScalars<73>(instance, a, b, c);
}

IOReturn SetCompositeAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return WriteScalars<78>(instance, a, b);
}

IOReturn GetCompositeAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a,
                                            uint32_t* b) {
    return ReadScalars<79>(instance, a, b);
}

IOReturn SetSVideoAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b) {
    return WriteScalars<80>(instance, a, b);
}

IOReturn GetSVideoAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b) {
    return ReadScalars<81>(instance, a, b);
}

IOReturn SetComponentAnalogueInputGainDelta(PellorinInstanceRec* instance, int32_t a, int32_t b,
                                            int32_t c) {
    return WriteScalars<82>(instance, a, b, c);
}

IOReturn GetComponentAnalogueInputGainDelta(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b,
                                            uint32_t* c) {
    return ReadScalars<83>(instance, a, b, c);
}

IOReturn Set444And3GbpsOutputState(PellorinInstanceRec* instance, bool output444,
                                   bool output3Gbps) {
    return WriteScalars<86>(instance, output444, output3Gbps);
}

IOReturn Get444And3GbpsOutputState(PellorinInstanceRec* instance, bool* output444,
                                   bool* output3Gbps) {
    return ReadScalars<87>(instance, output444, output3Gbps);
}

IOReturn SetForceProgressiveVideo(PellorinInstanceRec* instance, bool first, bool second) {
    return WriteScalars<121>(instance, first, second);
}

IOReturn GetForceProgressiveVideo(PellorinInstanceRec* instance, bool* first, bool* second) {
    return ReadScalars<120>(instance, first, second);
}

IOReturn SetCaptureVANCLines(PellorinInstanceRec* instance, uint32_t a, uint32_t b, uint32_t c) {
    return WriteScalars<101>(instance, a, b, c);
}

IOReturn GetCaptureVANCLines(PellorinInstanceRec* instance, uint32_t* a, uint32_t* b, uint32_t* c) {
    return ReadScalars<102>(instance, a, b, c);
}

IOReturn Write1DVideoInputLookupTable(PellorinInstanceRec* instance, bool enable,
                                      const void* table0, const void* table1, const void* table2) {
    return WriteTable<111>(instance, enable, Tables1D(table0, table1, table2));
}

IOReturn Read1DVideoInputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                     void* table1, void* table2) {
    return ReadTable<112>(instance, enabled, Tables1D(table0, table1, table2));
}

IOReturn Write1DVideoOutputLookupTable(PellorinInstanceRec* instance, bool enable,
                                       const void* table0, const void* table1, const void* table2) {
    return WriteTable<113>(instance, enable, Tables1D(table0, table1, table2));
}

IOReturn Read1DVideoOutputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                      void* table1, void* table2) {
    return ReadTable<114>(instance, enabled, Tables1D(table0, table1, table2));
}

IOReturn Write3DVideoOutputLookupTable(PellorinInstanceRec* instance, bool enable,
                                       const void* table0, const void* table1) {
    return WriteTable<115>(instance, enable, Tables3D(table0, table1));
}

IOReturn Read3DVideoOutputLookupTable(PellorinInstanceRec* instance, bool* enabled, void* table0,
                                      void* table1) {
    return ReadTable<116>(instance, enabled, Tables3D(table0, table1));
}
