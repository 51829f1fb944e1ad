/*
 * Drives the video output of a card: switching it on and off, sending frames, and running
 * scheduled playback. Most functions only choose a selector and forward their arguments. The rest
 * build the start records, join 64-bit times that the driver sends as two halves, or adjust the
 * order and width of values. MapDrawFrameNowBuffersIntoClient is the one function that keeps
 * state, storing the mapped buffers and their count in the instance.
 */
#include "hardware/HardwareUserlandAccess.h"

#include <new>

#include "hardware/DriverCalls.h"

using namespace driver_calls;
using S = CardSelector;

IOReturn GetHardwareDescription(PellorinInstanceRec* instance, HardwareDescriptionRec* out) {
    return readRecord<S::GetDeviceHardwareDescription>(instance, out);
}

IOReturn HardwareVideoOutputOn(PellorinInstanceRec* instance, uint32_t displayMode,
                               uint32_t flags) {
    return writeScalars<S::VideoOutputOn>(instance, displayMode, flags);
}

IOReturn HardwareVideoOutputOff(PellorinInstanceRec* instance) {
    return call<S::VideoOutputOff>(instance);
}

// The frame record goes to the driver as the caller filled it. reply needs room for
// kDriverReplyWordSize bytes.
IOReturn HardwareScheduleFrame(PellorinInstanceRec* instance,
                               const QuillmarshOutputFrameParamRec* frame, void* reply) {
    return writeRecordReadBytes<S::ScheduleFrame, kDriverReplyWordSize>(instance, frame, reply);
}

IOReturn GetDrawFrameNowSyncFrameCount(PellorinInstanceRec* instance, uint32_t* count) {
    return readOne<S::GetDrawFrameNowSyncFrameCount>(instance, count);
}

// pixelFormat and frameFlags are inputs, sent in that order; the driver answers with the buffer
// index and the size of the frame.
IOReturn GetDrawFrameNowSyncFrame(PellorinInstanceRec* instance, uint32_t pixelFormat,
                                  uint32_t frameFlags, uint32_t* bufferIndex, uint32_t* width,
                                  uint32_t* height) {
    return writeReadScalars<S::GetDrawFrameNowSyncFrame>(instance, scalars(pixelFormat, frameFlags),
                                                         bufferIndex, width, height);
}

IOReturn CompleteDrawFrameNowSyncFrame(PellorinInstanceRec* instance, uint32_t abandon) {
    return writeScalars<S::CompleteDrawFrameNowSyncFrame>(instance, abandon);
}

IOReturn HardwareDrawFrameNow(PellorinInstanceRec* instance,
                              const QuillmarshOutputFrameParamRec* frame) {
    return writeRecord<S::DrawFrameNow>(instance, frame);
}

IOReturn HardwareStartScheduledPlayback(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                        uint64_t startTime) {
    // b is the high half and a the low half of the record's first value, the reverse of the
    // parameter order. The field is fixed to kStartAtAnyField, and the closing braces zero the
    // last member.
    const ScheduledPlaybackStartRec start = {joinHalves(b, a), startTime, kStartAtAnyField, {}};
    return writeRecord<S::StartScheduledPlayback>(instance, &start);
}

// Like HardwareStartScheduledPlayback, with the same record type and the same joining of a and b,
// but the caller chooses the field and a separate selector is used.
IOReturn HardwareStartScheduledPlaybackAtFieldInterrupt(PellorinInstanceRec* instance, uint32_t a,
                                                        uint32_t b, uint64_t startTime,
                                                        int32_t field) {
    const ScheduledPlaybackStartRec start = {joinHalves(b, a), startTime, field, {}};
    return writeRecord<S::StartScheduledPlaybackAtFieldInterrupt>(instance, &start);
}

IOReturn HardwareStopScheduledPlayback(PellorinInstanceRec* instance, uint32_t x, int32_t y,
                                       uint64_t* result) {
    uint64_t replyHigh = 0;
    uint64_t replyLow = 0;
    // The driver takes y before x, so the two are swapped here: x = 7 and y = -1 send -1 first and
    // then 7.
    const IOReturn status =
        writeReadScalars<S::StopScheduledPlayback>(instance, scalars(y, x), &replyHigh, &replyLow);
    // result may be null when the caller only wants to stop; playback is stopped all the same.
    if (status == kIOReturnSuccess && result) {
        *result = joinHalves(replyHigh, replyLow);
    }
    return status;
}

IOReturn HardwareGetCompletedPlaybackFrames(PellorinInstanceRec* instance, uint8_t* entries,
                                            uint32_t* count) {
    // entries is a plain byte buffer, so the size of one CompletedPlaybackEntry has to be given to
    // the helper. Changing that record changes the layout callers must expect.
    return readCounted<S::GetCompletedPlaybackFrames, sizeof(CompletedPlaybackEntry)>(
        instance, entries, count);
}

IOReturn IsScheduledPlaybackRunning(PellorinInstanceRec* instance, bool* running) {
    return readOne<S::IsScheduledPlaybackRunning>(instance, running);
}

IOReturn GetCurrentScheduledFrameTime(PellorinInstanceRec* instance, uint64_t* time, uint32_t* a,
                                      uint32_t* b) {
    uint64_t timeHigh = 0;
    uint64_t timeLow = 0;
    // The time is read into locals as two halves, high first, while a and b go directly to the
    // helper. On failure, or with a null time, nothing is stored through time.
    const IOReturn status =
        readScalars<S::GetCurrentScheduledFrameTime>(instance, &timeHigh, &timeLow, a, b);
    if (status == kIOReturnSuccess && time) {
        *time = joinHalves(timeHigh, timeLow);
    }
    return status;
}

IOReturn SetVideoOutputHostApplicationTag(PellorinInstanceRec* instance, uint32_t tag) {
    return writeScalars<S::SetVideoOutputHostApplicationTag>(instance, tag);
}

IOReturn GetVideoOutputHostApplicationTag(PellorinInstanceRec* instance, uint32_t* tag) {
    return readOne<S::GetVideoOutputHostApplicationTag>(instance, tag);
}

IOReturn SetVideoOutputPreviewEvent(PellorinInstanceRec* instance, unsigned long event) {
    return writeScalars<S::SetVideoOutputPreviewEvent>(instance, event);
}

IOReturn WaitForVideoOutputPreviewEvent(PellorinInstanceRec* instance) {
    return call<S::WaitForVideoOutputPreviewEvent>(instance);
}

IOReturn GetCurrentScheduledFrameID(PellorinInstanceRec* instance, uint8_t* frameID) {
    // Tested before the call because *frameID is written below whatever the status is. On this
    // return it keeps its old value.
    if (!proxyOf(instance) || !frameID) {
        return kIOReturnBadArgument;
    }
    // Read as a full unsigned value and then cut to the low 8 bits: 0x105 gives 5. The proxy's
    // unsigned char form of readScalar would not do for an ID, since it stores just 0 or 1.
    // Starting at 0 gives a defined result if the call stores nothing.
    unsigned value = 0;
    const IOReturn status = readOne<S::GetCurrentScheduledFrameID>(instance, &value);
    *frameID = static_cast<uint8_t>(value);
    return status;
}

IOReturn GetDefaultVideoOutputMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return readOne<S::GetDefaultVideoOutputMode>(instance, mode);
}

IOReturn SetDefaultVideoOutputMode(PellorinInstanceRec* instance, uint32_t mode) {
    return writeScalars<S::SetDefaultVideoOutputMode>(instance, mode);
}

// Maps the buffers for immediate drawing into this process, one attempt per instance. It returns
// nothing, so callers learn the outcome from drawFrameNowBufferCount, where 0 means that no
// buffers may be used.
void MapDrawFrameNowBuffersIntoClient(PellorinInstanceRec* instance) {
    if (!instance || instance->drawFrameNowBuffersMapped) {
        return;
    }
    // Set before the steps that can fail, so a failed attempt is not repeated by the next call.
    instance->drawFrameNowBuffersMapped = true;
    uint32_t count = 0;
    if (GetDrawFrameNowSyncFrameCount(instance, &count) != kIOReturnSuccess || count == 0) {
        instance->drawFrameNowBufferCount = 0;
        return;
    }
    // The braces zero both arrays, so entries that are never mapped hold 0 instead of random
    // addresses.
    instance->drawFrameNowBuffers = new (std::nothrow) DriverMemoryAddress[count]{};
    instance->drawFrameNowBufferSizes = new (std::nothrow) DriverMemorySize[count]{};
    if (!instance->drawFrameNowBuffers || !instance->drawFrameNowBufferSizes) {
        instance->drawFrameNowBufferCount = 0;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Each buffer has its own memory type, counted up from the base: the third one, i = 2,
        // uses the base plus 2.
        if (instance->proxy->mapDriverMemory(
                kDrawFrameNowBufferMemoryTypeBase + i, &instance->drawFrameNowBuffers[i],
                &instance->drawFrameNowBufferSizes[i], kMapAnywhere) != kIOReturnSuccess) {
            // One failure gives up the whole set. Buffers mapped earlier in the loop stay in the
            // arrays, but the count of 0 hides them.
            instance->drawFrameNowBufferCount = 0;
            return;
        }
    }
    // Stored last, so a nonzero count means that each address and size up to it has been filled
    // in.
    instance->drawFrameNowBufferCount = count;
}
