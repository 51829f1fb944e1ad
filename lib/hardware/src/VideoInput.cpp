#include "hardware/VideoInput.h"

#include "hardware/CompletedInputFrame.h"
#include "hardware/DriverCalls.h"

using namespace DriverCalls;
using S = CardSelector;

namespace {

template <class T>
void Store(T* out, T value) {
    if (out) {
        *out = value;
    }
}

// The frame buffer address plus a block offset, or null for offset 0 or no frame buffer.
void* DataBlock(const CompletedInputFrameRec& r, uint32_t offset) {
    if (offset == 0 || r.frameBuffer == 0) {
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(r.frameBuffer) + offset);
}

}  // namespace

IOReturn HardwareVideoInputOn(PellorinInstanceRec* instance, uint32_t value) {
    return WriteScalars<S::VideoInputOn>(instance, value);
}

IOReturn HardwareVideoInputOff(PellorinInstanceRec* instance) {
    return Call<S::VideoInputOff>(instance);
}

IOReturn GetVideoInputDisplayMode(PellorinInstanceRec* instance, uint32_t* displayMode) {
    return ReadOne<S::GetVideoInputDisplayMode>(instance, displayMode);
}

IOReturn HardwareSetVideoInputDisplayMode(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                          uint32_t c) {
    return WriteScalars<S::SetVideoInputDisplayMode>(instance, a, b, c);
}

IOReturn HardwareGetVideoInputFrameBufferSizeForMode(PellorinInstanceRec* instance, uint32_t a,
                                                     uint32_t b, uint32_t c, uint32_t* size) {
    return WriteReadScalars<S::GetVideoInputFrameBufferSizeForMode>(instance, Scalars(a, b, c),
                                                                    size);
}

IOReturn HardwareProvideFrameForVideoInput(PellorinInstanceRec* instance,
                                           const ProvideInputFrameParamRec* frame) {
    return WriteRecord<S::ProvideFrameForVideoInput>(instance, frame);
}

IOReturn GetMulticamCompletedInputFrame(PellorinInstanceRec* instance, uint8_t* frameID,
                                        uint32_t* frameFlags, uint32_t* value8, uint32_t* value12,
                                        uint32_t* value128, uint64_t values16[3], uint64_t* value48,
                                        MulticamLineLayoutRec* layout, uint64_t* value120,
                                        uint32_t* value112, void** firstDataBlock,
                                        void** secondDataBlock, uint32_t* value140,
                                        uint32_t* value144, uint32_t* value148, uint8_t* value152) {
    constexpr CardSelector kRead = S::GetCompletedInputFrame;
    static_assert(kMethod<kRead>.structOutput == FixedStruct(sizeof(CompletedInputFrameRec)));
    if (!frameID || !frameFlags || !value8 || !value12 || !value128 || !values16 || !value48) {
        return kIOReturnBadArgument;
    }
    CompletedInputFrameRec r{};
    size_t size = sizeof r;
    const IOReturn status = ReadSized<kRead>(instance, &r, &size);
    if (status != kIOReturnSuccess) {
        return status;
    }
    // A partial record says nothing reliable about the buffers: use none of it.
    if (size != sizeof r) {
        return kIOReturnError;
    }

    *frameID = r.frameID;
    *frameFlags = r.frameFlags;
    *value8 = r.driverWord8;
    *value12 = r.driverWord12;
    *value128 = r.driverWord128;
    for (int i = 0; i < 3; ++i) {
        values16[i] = r.driverValues16[i];
    }
    *value48 = r.driverValue48;
    Store(layout, MulticamLineLayoutFor(r));
    Store(value120, r.driverValue120);
    Store(value112, r.driverWord112);
    Store(firstDataBlock, DataBlock(r, r.firstDataBlockOffset));
    Store(secondDataBlock, DataBlock(r, r.secondDataBlockOffset));
    Store(value140, r.driverWord140);
    Store(value144, r.driverWord144);
    Store(value148, r.driverWord148);
    Store(value152, r.driverByte152);

    if (r.secondFieldBuffer != 0) {
        MergeSecondField(r);
        // The driver keeps the second-field buffer until it gets the token back; a failed
        // release is not the caller's concern.
        (void)WriteRecord<S::ReleasePartialPulldownInputFrame>(instance,
                                                               &r.secondFieldReleaseToken);
    }
    BlackOutAndReplicateLines(r);
    return kIOReturnSuccess;
}

IOReturn HardwareGetCompletedInputFrame(PellorinInstanceRec* instance, uint8_t* frameID,
                                        uint32_t* frameFlags, uint32_t* value8, uint32_t* value12,
                                        uint32_t* value128, uint64_t values16[3], uint64_t* value48,
                                        MulticamLineLayoutRec* layout, uint64_t* value120,
                                        uint32_t* value112) {
    return GetMulticamCompletedInputFrame(instance, frameID, frameFlags, value8, value12, value128,
                                          values16, value48, layout, value120, value112, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
}

IOReturn DoesSupportVideoInputMode(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                   bool* supported) {
    return WriteReadScalars<S::DoesSupportVideoInputMode>(instance, Scalars(a, b), supported);
}

IOReturn HardwareGetFlushedInputFrames(PellorinInstanceRec* instance, uint8_t* frameIDs,
                                       uint32_t* byteCount) {
    return ReadCounted<S::GetFlushedInputFrames, 1>(instance, frameIDs, byteCount);
}

IOReturn RecycleCompletedVideoInputFrames(PellorinInstanceRec* instance) {
    return Call<S::RecycleCompletedVideoInputFrames>(instance);
}

IOReturn ResetVideoInput(PellorinInstanceRec* instance) {
    return Call<S::ResetVideoInput>(instance);
}

IOReturn InsertVideoInputSyncMarker(PellorinInstanceRec* instance) {
    return Call<S::InsertVideoInputSyncMarker>(instance);
}

IOReturn VideoInputSetAudioInputResyncToken(PellorinInstanceRec* instance, uint32_t count,
                                            const uint32_t* tokens) {
    static_assert(kMethod<S::VideoInputSetAudioInputResyncToken>.structInput.unit ==
                  sizeof(uint32_t));
    if (!tokens) {
        return kIOReturnBadArgument;
    }
    return WriteSized<S::VideoInputSetAudioInputResyncToken>(instance, tokens,
                                                             size_t(count) * sizeof(uint32_t));
}
