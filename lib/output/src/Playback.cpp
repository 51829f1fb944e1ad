// Scheduled playback: started with the start time in the card's own frame rate, stopped with a
// held 720p frame released, and completed frames collected together with the ids of the frames
// the 720p pairing absorbed.
#include <cstdint>

#include "OutputBuffers.h"
#include "hardware/HardwareUserlandAccess.h"
#include "output/FrameSubmission.h"

namespace qmh::output {
namespace {

// Playback start times run in the requested mode's rate; the card counts in its own.
bool scaleStartTime(const PellorinInstanceRec* instance, uint64_t* startTime) {
    const uint32_t target = instance->targetFrameRate;
    const uint32_t requested = instance->requestedFrameRate;
    if (target == requested) {
        return true;
    }
    // The card takes the time as a signed count; a larger one has no meaning there.
    if (target == 0 || *startTime > uint64_t(INT64_MAX)) {
        return false;
    }
    int64_t product = 0;
    if (__builtin_mul_overflow(int64_t(*startTime), int64_t(requested), &product)) {
        return false;
    }
    *startTime = uint64_t(product / int64_t(target));
    return true;
}

}  // namespace
}  // namespace qmh::output

using namespace qmh::output;

extern "C" {

IOReturn StartScheduledPlayback(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                uint64_t startTime) {
    if (instance == nullptr) {
        return kIOReturnBadArgument;
    }
    if (!scaleStartTime(instance, &startTime)) {
        return kOutputStatusFailed;
    }
    return HardwareStartScheduledPlayback(instance, a, b, startTime);
}

IOReturn StartScheduledPlaybackAtInterrupt(PellorinInstanceRec* instance, uint32_t a, uint32_t b,
                                           uint64_t startTime, int32_t field) {
    if (instance == nullptr) {
        return kIOReturnBadArgument;
    }
    if (!scaleStartTime(instance, &startTime)) {
        return kOutputStatusFailed;
    }
    return HardwareStartScheduledPlaybackAtFieldInterrupt(instance, a, b, startTime, field);
}

IOReturn StopScheduledPlayback(PellorinInstanceRec* instance, uint32_t x, int32_t y,
                               uint64_t* out) {
    const IOReturn status = HardwareStopScheduledPlayback(instance, x, y, out);
    if (status == kIOReturnSuccess) {
        InstanceLock lock(instance);
        releaseFrameBuffer(instance, frameAddress(instance->heldFrame.frameBuffer));
        instance->heldFrame.frameBuffer = 0;
    }
    return status;
}

IOReturn GetCompletedPlaybackFrames(PellorinInstanceRec* instance, uint8_t* entries,
                                    uint32_t* count) {
    if (count == nullptr) {
        return HardwareGetCompletedPlaybackFrames(instance, entries, count);
    }
    const uint32_t capacity = *count;
    const IOReturn status = HardwareGetCompletedPlaybackFrames(instance, entries, count);
    if (status == kIOReturnSuccess) {
        InstanceLock lock(instance);
        std::deque<uint8_t>* ids = instance->frameIdQueue;
        while (ids != nullptr && !ids->empty() && *count < capacity) {
            entries[2 * *count] = ids->front();
            entries[2 * *count + 1] = 0;
            ++*count;
            ids->pop_front();
        }
    }
    return status;
}

}  // extern "C"
