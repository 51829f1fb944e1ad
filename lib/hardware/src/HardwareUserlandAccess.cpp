#include "hardware/HardwareUserlandAccess.h"

#include <new>

#include "hardware/DriverCalls.h"

using namespace DriverCalls;

IOReturn GetHardwareDescription(PellorinInstanceRec* instance, HardwareDescriptionRec* out) {
    return ReadRecord<3>(instance, out);
}

IOReturn HardwareVideoOutputOn(PellorinInstanceRec* instance, uint32_t displayMode,
                               uint32_t flags) {
    return WriteScalars<12>(instance, displayMode, flags);
}

IOReturn HardwareVideoOutputOff(PellorinInstanceRec* instance) {
    return Call<13>(instance);
}

IOReturn HardwareScheduleFrame(PellorinInstanceRec* instance,
                               const QuillmarshOutputFrameParamRec* frame, void* reply) {
    return WriteRecordReadBytes<14, kDriverReplyWordSize>(instance, frame, reply);
}

IOReturn GetDrawFrameNowSyncFrameCount(PellorinInstanceRec* instance, uint32_t* count) {
    return ReadOne<15>(instance, count);
}

IOReturn GetDrawFrameNowSyncFrame(PellorinInstanceRec* instance, uint32_t pixelFormat,
                                  uint32_t frameFlags, uint32_t* bufferIndex, uint32_t* width,
                                  uint32_t* height) {
    return WriteReadScalars<16>(instance, Scalars(pixelFormat, frameFlags), bufferIndex, width,
                                height);
}

IOReturn CompleteDrawFrameNowSyncFrame(PellorinInstanceRec* instance, uint32_t abandon) {
    return WriteScalars<17>(instance, abandon);
}

IOReturn HardwareDrawFrameNow(PellorinInstanceRec* instance,
                              const QuillmarshOutputFrameParamRec* frame) {
    return WriteRecord<18>(instance, frame);
}

IOReturn HardwareStartScheduledPlayback(PellorinInstanceRec* instance, uint64_t value,
                                        uint64_t startTime) {
    const ScheduledPlaybackStartRec start = {value, startTime, kStartAtAnyField, {}};
    return WriteRecord<19>(instance, &start);
}

IOReturn HardwareStartScheduledPlaybackAtFieldInterrupt(PellorinInstanceRec* instance,
                                                        uint64_t value, uint64_t startTime,
                                                        int32_t field) {
    const ScheduledPlaybackStartRec start = {value, startTime, field, {}};
    return WriteRecord<20>(instance, &start);
}

IOReturn HardwareStopScheduledPlayback(PellorinInstanceRec* instance, int64_t stopValue,
                                       uint64_t* result) {
    const auto high = static_cast<int32_t>(static_cast<uint64_t>(stopValue) >> 32);
    const auto low = static_cast<uint32_t>(stopValue);
    uint32_t replyHigh = 0;
    uint32_t replyLow = 0;
    const IOReturn status =
        WriteReadScalars<21>(instance, Scalars(high, low), &replyHigh, &replyLow);
    if (status == kIOReturnSuccess && result) {
        *result = JoinHalves(replyHigh, replyLow);
    }
    return status;
}

IOReturn HardwareGetCompletedPlaybackFrames(PellorinInstanceRec* instance,
                                            CompletedPlaybackEntry* entries, uint32_t* count) {
    return ReadCounted<22, sizeof(CompletedPlaybackEntry)>(instance, entries, count);
}

IOReturn IsScheduledPlaybackRunning(PellorinInstanceRec* instance, bool* running) {
    return ReadOne<23>(instance, running);
}

IOReturn GetCurrentScheduledFrameTime(PellorinInstanceRec* instance, uint64_t* time, uint32_t* a,
                                      uint32_t* b) {
    uint32_t timeHigh = 0;
    uint32_t timeLow = 0;
    const IOReturn status = ReadScalars<24>(instance, &timeHigh, &timeLow, a, b);
    if (status == kIOReturnSuccess && time) {
        *time = JoinHalves(timeHigh, timeLow);
    }
    return status;
}

IOReturn SetVideoOutputHostApplicationTag(PellorinInstanceRec* instance, uint32_t tag) {
    return WriteScalars<25>(instance, tag);
}

IOReturn GetVideoOutputHostApplicationTag(PellorinInstanceRec* instance, uint32_t* tag) {
    return ReadOne<26>(instance, tag);
}

IOReturn SetVideoOutputPreviewEvent(PellorinInstanceRec* instance, unsigned long event) {
    return WriteScalars<27>(instance, event);
}

IOReturn WaitForVideoOutputPreviewEvent(PellorinInstanceRec* instance) {
    return Call<28>(instance);
}

IOReturn GetCurrentScheduledFrameID(PellorinInstanceRec* instance, uint8_t* frameID) {
    if (!ProxyOf(instance) || !frameID) {
        return kIOReturnBadArgument;
    }
    unsigned value = 0;
    const IOReturn status = ReadOne<29>(instance, &value);
    *frameID = static_cast<uint8_t>(value);
    return status;
}

IOReturn GetDefaultVideoOutputMode(PellorinInstanceRec* instance, uint32_t* mode) {
    return ReadOne<30>(instance, mode);
}

IOReturn SetDefaultVideoOutputMode(PellorinInstanceRec* instance, uint32_t mode) {
    return WriteScalars<31>(instance, mode);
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
