#include "hardware/HardwareUserlandAccess.h"

#include <new>

#include "hardware/DriverCalls.h"

using namespace DriverCalls;
using S = CardSelector;

IOReturn GetHardwareDescription(PellorinInstanceRec* instance, HardwareDescriptionRec* out) {
    return ReadRecord<S::GetDeviceHardwareDescription>(instance, out);
}

IOReturn HardwareVideoOutputOn(PellorinInstanceRec* instance, uint32_t displayMode,
                               uint32_t flags) {
    return WriteScalars<S::VideoOutputOn>(instance, displayMode, flags);
}

IOReturn HardwareVideoOutputOff(PellorinInstanceRec* instance) {
    return Call<S::VideoOutputOff>(instance);
}

IOReturn HardwareScheduleFrame(PellorinInstanceRec* instance,
                               const QuillmarshOutputFrameParamRec* frame, void* reply) {
    return WriteRecordReadBytes<S::ScheduleFrame, kDriverReplyWordSize>(instance, frame, reply);
}

IOReturn GetDrawFrameNowSyncFrameCount(PellorinInstanceRec* instance, uint32_t* count) {
    return ReadOne<S::GetDrawFrameNowSyncFrameCount>(instance, count);
}

IOReturn GetDrawFrameNowSyncFrame(PellorinInstanceRec* instance, uint32_t pixelFormat,
                                  uint32_t frameFlags, uint32_t* bufferIndex, uint32_t* width,
                                  uint32_t* height) {
    return WriteReadScalars<S::GetDrawFrameNowSyncFrame>(instance, Scalars(pixelFormat, frameFlags),
                                                         bufferIndex, width, height);
}

IOReturn CompleteDrawFrameNowSyncFrame(PellorinInstanceRec* instance, uint32_t abandon) {
    return WriteScalars<S::CompleteDrawFrameNowSyncFrame>(instance, abandon);
}

IOReturn HardwareDrawFrameNow(PellorinInstanceRec* instance,
                              const QuillmarshOutputFrameParamRec* frame) {
    return WriteRecord<S::DrawFrameNow>(instance, frame);
}

IOReturn HardwareStartScheduledPlayback(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                        uint64_t startTime) {
    const ScheduledPlaybackStartRec start = {JoinHalves(b, a), startTime, kStartAtAnyField, {}};
    return WriteRecord<S::StartScheduledPlayback>(instance, &start);
}

IOReturn HardwareStartScheduledPlaybackAtFieldInterrupt(PellorinInstanceRec* instance, uint32_t a,
                                                        uint32_t b, uint64_t startTime,
                                                        int32_t field) {
    const ScheduledPlaybackStartRec start = {JoinHalves(b, a), startTime, field, {}};
    return WriteRecord<S::StartScheduledPlaybackAtFieldInterrupt>(instance, &start);
}

IOReturn HardwareStopScheduledPlayback(PellorinInstanceRec* instance, uint32_t x, int32_t y,
                                       uint64_t* result) {
    uint64_t replyHigh = 0;
    uint64_t replyLow = 0;
    const IOReturn status =
        WriteReadScalars<S::StopScheduledPlayback>(instance, Scalars(y, x), &replyHigh, &replyLow);
    if (status == kIOReturnSuccess && result) {
        *result = JoinHalves(replyHigh, replyLow);
    }
    return status;
}

IOReturn HardwareGetCompletedPlaybackFrames(PellorinInstanceRec* instance, uint8_t* entries,
                                            uint32_t* count) {
    return ReadCounted<S::GetCompletedPlaybackFrames, sizeof(CompletedPlaybackEntry)>(
        instance, entries, count);
}

IOReturn IsScheduledPlaybackRunning(PellorinInstanceRec* instance, bool* running) {
    return ReadOne<S::IsScheduledPlaybackRunning>(instance, running);
}

IOReturn GetCurrentScheduledFrameTime(PellorinInstanceRec* instance, uint64_t* time, uint32_t* a,
                                      uint32_t* b) {
    uint64_t timeHigh = 0;
    uint64_t timeLow = 0;
    const IOReturn status =
        ReadScalars<S::GetCurrentScheduledFrameTime>(instance, &timeHigh, &timeLow, a, b);
    if (status == kIOReturnSuccess && time) {
        *time = JoinHalves(timeHigh, timeLow);
    }
    return status;
}

IOReturn SetVideoOutputHostApplicationTag(PellorinInstanceRec* instance, uint32_t tag) {
    return WriteScalars<S::SetVideoOutputHostApplicationTag>(instance, tag);
}

IOReturn GetVideoOutputHostApplicationTag(PellorinInstanceRec* instance, uint32_t* tag) {
    return ReadOne<S::GetVideoOutputHostApplicationTag>(instance, tag);
}

IOReturn SetVideoOutputPreviewEvent(PellorinInstanceRec* instance, unsigned long event) {
    return WriteScalars<S::SetVideoOutputPreviewEvent>(instance, event);
}

IOReturn WaitForVideoOutputPreviewEvent(PellorinInstanceRec* instance) {
    return Call<S::WaitForVideoOutputPreviewEvent>(instance);
}

IOReturn GetCurrentScheduledFrameID(PellorinInstanceRec* instance, uint8_t* frameID) {
    if (!ProxyOf(instance) || !frameID) {
        return kIOReturnBadArgument;
    }
    unsigned value = 0;
    const IOReturn status = ReadOne<S::GetCurrentScheduledFrameID>(instance, &value);
    *frameID = static_cast<uint8_t>(value);
    return status;
}

IOReturn GetDefaultVideoOutputMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return ReadOne<S::GetDefaultVideoOutputMode>(instance, mode);
}

IOReturn SetDefaultVideoOutputMode(PellorinInstanceRec* instance, uint32_t mode) {
    return WriteScalars<S::SetDefaultVideoOutputMode>(instance, mode);
}

void MapDrawFrameNowBuffersIntoClient(PellorinInstanceRec* instance) {
    if (!instance || instance->drawFrameNowBuffersMapped) {
        return;
    }
    instance->drawFrameNowBuffersMapped = true;
    uint32_t count = 0;
    if (GetDrawFrameNowSyncFrameCount(instance, &count) != kIOReturnSuccess || count == 0) {
        instance->drawFrameNowBufferCount = 0;
        return;
    }
    instance->drawFrameNowBuffers = new (std::nothrow) DriverMemoryAddress[count]{};
    instance->drawFrameNowBufferSizes = new (std::nothrow) DriverMemorySize[count]{};
    if (!instance->drawFrameNowBuffers || !instance->drawFrameNowBufferSizes) {
        instance->drawFrameNowBufferCount = 0;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (instance->proxy->mapDriverMemory(
                kDrawFrameNowBufferMemoryTypeBase + i, &instance->drawFrameNowBuffers[i],
                &instance->drawFrameNowBufferSizes[i], kMapAnywhere) != kIOReturnSuccess) {
            instance->drawFrameNowBufferCount = 0;
            return;
        }
    }
    instance->drawFrameNowBufferCount = count;
}
