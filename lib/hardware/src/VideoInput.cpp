/*
 * Runs the capture side of a card: switching input on and off, handing frame buffers to the driver
 * and collecting completed frames. Most functions are a single driver call with scalars or a
 * record. GetMulticamCompletedInputFrame does more: it reads one fixed-size record, copies its
 * fields to the caller, then finishes the picture by merging a separate second field if there is
 * one, giving that buffer back, and treating the lines that need blacking out or replicating.
 * HardwareGetCompletedInputFrame takes the same path with fewer outputs.
 */
#include "hardware/VideoInput.h"

#include "hardware/CompletedInputFrame.h"
#include "hardware/DriverCalls.h"

using namespace driver_calls;
using S = CardSelector;

namespace {

// For outputs the caller may leave null. T is deduced from both arguments, so an output whose type
// differs from its record field does not compile instead of being converted silently.
template <class T>
void store(T* out, T value) {
    if (out) {
        *out = value;
    }
}

// The frame buffer address plus a block offset, or null for offset 0 or no frame buffer.
void* dataBlock(const CompletedInputFrameRec& r, uint32_t offset) {
    if (offset == 0 || r.frameBuffer == 0) {
        return nullptr;
    }
    // The sum is made on integers, so the offset counts bytes: a buffer at 0x10000 with offset
    // 0x200 gives 0x10200.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(r.frameBuffer) + offset);
}

}  // namespace

IOReturn HardwareVideoInputOn(PellorinInstanceRec* instance, uint32_t value) {
    return writeScalars<S::VideoInputOn>(instance, value);
}

IOReturn HardwareVideoInputOff(PellorinInstanceRec* instance) {
    return call<S::VideoInputOff>(instance);
}

IOReturn GetVideoInputDisplayMode(PellorinInstanceRec* instance, uint32_t* displayMode) {
    return readOne<S::GetVideoInputDisplayMode>(instance, displayMode);
}

IOReturn HardwareSetVideoInputDisplayMode(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                          uint32_t c) {
    return writeScalars<S::SetVideoInputDisplayMode>(instance, a, b, c);
}

// Three scalars go in and one comes back in the same call; scalars() groups the inputs so that
// they stay apart from the output pointer.
IOReturn HardwareGetVideoInputFrameBufferSizeForMode(PellorinInstanceRec* instance, uint32_t a,
                                                     uint32_t b, uint32_t c, uint32_t* size) {
    return writeReadScalars<S::GetVideoInputFrameBufferSizeForMode>(instance, scalars(a, b, c),
                                                                    size);
}

IOReturn HardwareProvideFrameForVideoInput(PellorinInstanceRec* instance,
                                           const ProvideInputFrameParamRec* frame) {
    return writeRecord<S::ProvideFrameForVideoInput>(instance, frame);
}

// The first seven outputs are required; `layout` and those after it may be null. Nothing is
// written to any output until a whole record has arrived, so after an error the caller's variables
// are unchanged.
IOReturn GetMulticamCompletedInputFrame(PellorinInstanceRec* instance, uint8_t* frameID,
                                        uint32_t* frameFlags, uint32_t* value8, uint32_t* value12,
                                        uint32_t* value128, uint64_t values16[3], uint64_t* value48,
                                        MulticamLineLayoutRec* layout, uint64_t* value120,
                                        uint32_t* value112, void** firstDataBlock,
                                        void** secondDataBlock, uint32_t* value140,
                                        uint32_t* value144, uint32_t* value148, uint8_t* value152) {
    constexpr CardSelector kRead = S::GetCompletedInputFrame;
    // Ties the record type to the length the method declares; the size test after the read relies
    // on the two being equal.
    static_assert(kMethod<kRead>.structOutput == fixedStruct(sizeof(CompletedInputFrameRec)));
    // Tested before the driver is asked, so a call with a missing output never starts a read.
    if (!frameID || !frameFlags || !value8 || !value12 || !value128 || !values16 || !value48) {
        return kIOReturnBadArgument;
    }
    CompletedInputFrameRec r{};
    size_t size = sizeof r;
    const IOReturn status = readSized<kRead>(instance, &r, &size);
    if (status != kIOReturnSuccess) {
        return status;
    }
    // A partial record says nothing reliable about the buffers: use none of it.
    if (size != sizeof r) {
        // The driver reported success here, so its status cannot be returned: the caller would
        // take the unwritten outputs for a frame.
        return kIOReturnError;
    }

    *frameID = r.frameID;
    *frameFlags = r.frameFlags;
    *value8 = r.driverWord8;
    *value12 = r.driverWord12;
    *value128 = r.driverWord128;
    // The array parameter is really a pointer, so the caller must provide room for three values.
    for (int i = 0; i < 3; ++i) {
        values16[i] = r.driverValues16[i];
    }
    *value48 = r.driverValue48;
    store(layout, multicamLineLayoutFor(r));
    store(value120, r.driverValue120);
    store(value112, r.driverWord112);
    // Both block offsets count from the start of the same frame buffer; an absent block reaches
    // the caller as null.
    store(firstDataBlock, dataBlock(r, r.firstDataBlockOffset));
    store(secondDataBlock, dataBlock(r, r.secondDataBlockOffset));
    store(value140, r.driverWord140);
    store(value144, r.driverWord144);
    store(value148, r.driverWord148);
    store(value152, r.driverByte152);

    // The merge must come before the release, because once the token is back the driver may reuse
    // the second-field buffer.
    if (r.secondFieldBuffer != 0) {
        mergeSecondField(r);
        // The driver keeps the second-field buffer until it gets the token back; a failed
        // release is not the caller's concern.
        (void)writeRecord<S::ReleasePartialPulldownInputFrame>(instance,
                                                               &r.secondFieldReleaseToken);
    }
    // Runs with or without a second field, and after the merge, so that it works on the complete
    // picture.
    blackOutAndReplicateLines(r);
    return kIOReturnSuccess;
}

// Passes null for the last six outputs. The merge, the release and the line treatment still take
// place.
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
    return writeReadScalars<S::DoesSupportVideoInputMode>(instance, scalars(a, b), supported);
}

// An ID is one byte, so the byte count is also the number of IDs.
IOReturn HardwareGetFlushedInputFrames(PellorinInstanceRec* instance, uint8_t* frameIDs,
                                       uint32_t* byteCount) {
    return readCounted<S::GetFlushedInputFrames, 1>(instance, frameIDs, byteCount);
}

IOReturn RecycleCompletedVideoInputFrames(PellorinInstanceRec* instance) {
    return call<S::RecycleCompletedVideoInputFrames>(instance);
}

IOReturn ResetVideoInput(PellorinInstanceRec* instance) {
    return call<S::ResetVideoInput>(instance);
}

IOReturn InsertVideoInputSyncMarker(PellorinInstanceRec* instance) {
    return call<S::InsertVideoInputSyncMarker>(instance);
}

IOReturn VideoInputSetAudioInputResyncToken(PellorinInstanceRec* instance, uint32_t count,
                                            const uint32_t* tokens) {
    // The byte length below is counted in uint32_t tokens, which is right only while the method
    // uses the same unit.
    static_assert(kMethod<S::VideoInputSetAudioInputResyncToken>.structInput.unit ==
                  sizeof(uint32_t));
    // A null pointer is refused even when `count` is 0.
    if (!tokens) {
        return kIOReturnBadArgument;
    }
    // `count` is in tokens and the call wants bytes: 3 tokens make 12.
    return writeSized<S::VideoInputSetAudioInputResyncToken>(instance, tokens,
                                                             size_t(count) * sizeof(uint32_t));
}
