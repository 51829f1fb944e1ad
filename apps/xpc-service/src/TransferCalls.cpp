// The five transfer requests. Each drives only its own driver method, with the record sizes
// the method table takes; the service writes its own buffer addresses into the record (and
// reads the frame id and byte count), and no buffer reaches the driver that does not cover
// what the driver touches.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "diag/Diagnostics.h"
#include "hardware/CardMethods.h"
#include "hardware/DriverRecords.h"
#include "hardware/OutputFrame.h"
#include "hardware/PixelFormats.h"
#include "xpc-service/OmbrelstreamIOKitService.h"
#include "xpc-service/OmbrelstreamMessage.h"
#include "xpc-service/SmartArray.h"

namespace {

using S = CardSelector;
using Element = std::unique_ptr<SharedMemoryElement>;

// The record of a request: its bytes, copied once they passed the check.
template <class Record>
struct Checked {
    Record rec{};
    // Stays false until every check has passed; rec is all defaults until then and must not be
    // used.
    bool ok = false;
};

// The record is there, the request names its type's method, and the method takes the record
// and the reply size asked for.
template <class Record>
Checked<Record> checkRecord(S selector, int method, const void* bytes, std::size_t length,
                            std::uint64_t capacity) {
    // Returned as it stands on any failure, so callers get one yes or no and answer with
    // kIOReturnBadArgument.
    Checked<Record> c;
    const CardMethodInfo& m = cardMethod(selectorValue(selector));
    // The length is compared with the record type before anything is copied, so the copy cannot
    // read past the request's bytes. The method number must match the handler's own selector,
    // which keeps a client from reaching another method through this request. The two zeros say
    // that no scalars go in or out.
    if (bytes == nullptr || length < sizeof(Record) ||
        static_cast<std::uint32_t>(method) != selectorValue(selector) ||
        !m.accepts(0, 0, length, capacity)) {
        return c;
    }
    // The handlers write addresses into this copy and leave the request's bytes alone. Only
    // sizeof(Record) bytes are taken, and later only those are handed to the driver, even if the
    // request held more.
    std::memcpy(&c.rec, bytes, sizeof(Record));
    c.ok = true;
    return c;
}

// An element that was not supplied becomes address 0 in the record.
std::uint64_t address(const SharedMemoryElement* e) {
    return e != nullptr ? reinterpret_cast<std::uintptr_t>(e->address()) : 0;
}

// A frame of pixels whose lines hold a line of its format and no more active bytes than the
// line distance: a driver may read either length from each line.
bool frameShapeSound(const QuillmarshOutputFrameParamRec& r) {
    // The zero tests also protect frameExtent, which subtracts 1 from the height.
    return r.width != 0 && r.height != 0 &&
           r.rowBytes >= rowBytesForFormat(r.pixelFormat, r.width) &&
           r.activeRowBytes <= r.rowBytes;
}

// Bytes of the buffer the driver reads for an output frame of a sound shape, from its first
// line's start.
std::uint64_t frameExtent(const QuillmarshOutputFrameParamRec& r) {
    return std::uint64_t(r.height - 1) * r.rowBytes +
           std::max<std::uint64_t>(rowBytesForFormat(r.pixelFormat, r.width), r.activeRowBytes);
}

// The shape must be tested before the extent: a height of 0 would make the subtraction in
// frameExtent wrap.
bool frameCovered(const QuillmarshOutputFrameParamRec& r, const SharedMemoryElement& frame) {
    return frame.address() != nullptr && frameShapeSound(r) && frameExtent(r) <= frame.length();
}

// Overwrites all three address fields, so whatever the client put there never reaches the driver.
void fillOutputAddresses(QuillmarshOutputFrameParamRec& r, const SharedMemoryElement* frame,
                         const SharedMemoryElement* vanc1, const SharedMemoryElement* vanc2) {
    r.frameBuffer = address(frame);
    r.vancField1Buffer = address(vanc1);
    r.vancField2Buffer = address(vanc2);
}

// Transfer methods pass their data in records alone, so the scalar arguments are fixed to none.
// outSize is read as the room in out and overwritten with the returned size; it is ignored when
// there is no out.
IOReturn call(io_connect_t connection, S selector, const void* in, std::size_t inSize, void* out,
              std::size_t* outSize) {
    return IOConnectCallMethod(connection, selectorValue(selector), nullptr, 0, in, inSize, nullptr,
                               nullptr, out, out != nullptr ? outSize : nullptr);
}

}  // namespace

IOKitMessage* OmbrelstreamIOKitService::handleScheduleVideoFrameRequest(
    OmbrelstreamMessage* request, std::uint64_t capacity, const void* record, std::size_t length,
    int method, SharedMemoryElement* frameIn, SharedMemoryElement* vanc1In,
    SharedMemoryElement* vanc2In) {
    // Ownership is taken before anything can fail, so every early return below deletes the three
    // elements.
    Element frame(frameIn), vanc1(vanc1In), vanc2(vanc2In);
    // A capacity over the limit becomes 0, so the buffer can be constructed without a large
    // allocation; the test below then refuses the request by looking at the original capacity.
    const std::size_t size = capacity <= kMaxStructCapacity ? std::size_t(capacity) : 0;
    SmartArray<void> out(size);
    if (capacity > kMaxStructCapacity || out.data() == nullptr) {
        QMH_DIAG("Error allocating struct mem");
        return OmbrelstreamMessage::CreateScheduleVideoFrameReply(request, nullptr, 0,
                                                                  kIOReturnNoMemory);
    }
    auto c = checkRecord<QuillmarshOutputFrameParamRec>(S::ScheduleFrame, method, record, length,
                                                        capacity);
    // The record must have passed its check before its dimensions are compared with the buffer, as
    // a failed one holds only defaults.
    if (!c.ok || !frameCovered(c.rec, *frame)) {
        QMH_DIAG("WriteStructReadStruct (ScheduleFrame) returned 0x%08x",
                 static_cast<unsigned>(kIOReturnBadArgument));
        return OmbrelstreamMessage::CreateScheduleVideoFrameReply(request, nullptr, 0,
                                                                  kIOReturnBadArgument);
    }
    fillOutputAddresses(c.rec, frame.get(), vanc1.get(), vanc2.get());
    // The mapping list is keyed by this narrowed id, so adding and removing must use the same
    // value.
    const auto id = static_cast<std::int8_t>(c.rec.frameID);
    std::uint64_t serial = 0;
    // Held shared until the reply is built, so transfers may run side by side, while a holder of
    // the exclusive lock never sees a mapping that is listed but whose driver call is still
    // undecided.
    std::shared_lock gate(frameGate_);
    // The mapping is listed before the driver learns the addresses, so there is no moment when the
    // driver holds a frame the service has no record of. If adding fails, the elements still
    // belong to this function and are deleted on return.
    if (!addOwnMapping(frame.get(), vanc1.get(), vanc2.get(), id, &serial)) {
        QMH_DIAG("Error adding mapping to list");
        return OmbrelstreamMessage::CreateScheduleVideoFrameReply(request, nullptr, 0,
                                                                  kIOReturnNoMemory);
    }
    // The list owns the elements from here on. Releasing any earlier would leak them on a failed
    // add, and not releasing them would delete memory the driver is about to use.
    frame.release();
    vanc1.release();
    vanc2.release();
    std::size_t outSize = size;
    const IOReturn result =
        call(driverConnection(), S::ScheduleFrame, &c.rec, sizeof c.rec, out.data(), &outSize);
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteStructReadStruct (ScheduleFrame) returned 0x%08x",
                 static_cast<unsigned>(result));
        // The driver did not take the frame, so its mapping is withdrawn. The serial from
        // addOwnMapping goes along with the id to name this very entry, as a client may use an id
        // more than once.
        removeOwnMapping(id, serial);
        return OmbrelstreamMessage::CreateScheduleVideoFrameReply(request, nullptr, 0, result);
    }
    // The mapping stays in the list after a success, because the frame is only scheduled and its
    // memory must outlast this request.
    return OmbrelstreamMessage::CreateScheduleVideoFrameReply(request, out.data(), outSize, result);
}

IOKitMessage* OmbrelstreamIOKitService::handleAudioOutputWriteSamplesRequest(
    OmbrelstreamMessage* request, std::uint64_t capacity, const void* record, std::size_t length,
    int method, const void* samples, std::size_t sampleBytes) {
    // The same guard as for scheduled frames: an excessive capacity allocates nothing and is
    // refused just below.
    const std::size_t size = capacity <= kMaxStructCapacity ? std::size_t(capacity) : 0;
    SmartArray<void> out(size);
    if (capacity > kMaxStructCapacity || out.data() == nullptr) {
        QMH_DIAG("Error allocating struct mem");
        return OmbrelstreamMessage::CreateAudioOutputWriteSamplesReply(request, nullptr, 0,
                                                                       kIOReturnNoMemory);
    }
    auto c = checkRecord<AudioOutputWriteParamRec>(S::AudioOutputWriteSamples, method, record,
                                                   length, capacity);
    // The driver reads the record's byte count from the samples: they must all be there.
    if (!c.ok || c.rec.sampleByteCount > (samples != nullptr ? sampleBytes : 0)) {
        QMH_DIAG("WriteStructReadStruct (AudioOutputWriteSamples) returned 0x%08x",
                 static_cast<unsigned>(kIOReturnBadArgument));
        return OmbrelstreamMessage::CreateAudioOutputWriteSamplesReply(request, nullptr, 0,
                                                                       kIOReturnBadArgument);
    }
    // Replaces the client's value with the place of the samples in this process. Without samples
    // the byte count has been shown to be 0, and the address becomes 0 too. No mapping is listed,
    // so the samples are lent for the length of the call only.
    c.rec.sampleBuffer = reinterpret_cast<std::uintptr_t>(samples);
    std::size_t outSize = size;
    const IOReturn result = call(driverConnection(), S::AudioOutputWriteSamples, &c.rec,
                                 sizeof c.rec, out.data(), &outSize);
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteStructReadStruct (AudioOutputWriteSamples) returned 0x%08x",
                 static_cast<unsigned>(result));
        return OmbrelstreamMessage::CreateAudioOutputWriteSamplesReply(request, nullptr, 0, result);
    }
    return OmbrelstreamMessage::CreateAudioOutputWriteSamplesReply(request, out.data(), outSize,
                                                                   result);
}

IOKitMessage* OmbrelstreamIOKitService::handleDrawFrameNow(OmbrelstreamMessage* request,
                                                           const void* record, std::size_t length,
                                                           int method, SharedMemoryElement* frameIn,
                                                           SharedMemoryElement* vanc1In,
                                                           SharedMemoryElement* vanc2In) {
    // The driver has taken the picture when the call returns: the elements go with the reply.
    Element frame(frameIn), vanc1(vanc1In), vanc2(vanc2In);
    // The capacity is 0 because this request has no reply record; the method table must accept
    // that.
    auto c = checkRecord<QuillmarshOutputFrameParamRec>(S::DrawFrameNow, method, record, length, 0);
    if (!c.ok || !frameCovered(c.rec, *frame)) {
        QMH_DIAG("WriteStruct (DrawFrameNow) returned 0x%08x",
                 static_cast<unsigned>(kIOReturnBadArgument));
        return OmbrelstreamMessage::CreateDrawFrameNowReply(request, kIOReturnBadArgument);
    }
    // The addresses are valid only while the three elements live, which is until this function
    // returns. Nothing is added to the mapping list, so the frame gate is not needed either.
    fillOutputAddresses(c.rec, frame.get(), vanc1.get(), vanc2.get());
    const IOReturn result =
        call(driverConnection(), S::DrawFrameNow, &c.rec, sizeof c.rec, nullptr, nullptr);
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteStruct (DrawFrameNow) returned 0x%08x", static_cast<unsigned>(result));
    }
    return OmbrelstreamMessage::CreateDrawFrameNowReply(request, result);
}

IOKitMessage* OmbrelstreamIOKitService::handleProvideFrameForVideoInput(
    OmbrelstreamMessage* request, const void* record, std::size_t length, int method,
    SharedMemoryElement* frameIn) {
    Element frame(frameIn);
    auto c = checkRecord<ProvideInputFrameParamRec>(S::ProvideFrameForVideoInput, method, record,
                                                    length, 0);
    // The pointer is tested before it is used, so a request without a frame, or with one that has
    // no address, ends here as a bad argument.
    if (!c.ok || frame == nullptr || frame->address() == nullptr) {
        QMH_DIAG("WriteStruct (ProvideFrameForVideoInput) returned 0x%08x",
                 static_cast<unsigned>(kIOReturnBadArgument));
        return OmbrelstreamMessage::CreateProvideFrameForVideoInputReply(request,
                                                                         kIOReturnBadArgument);
    }
    c.rec.frameBuffer = address(frame.get());
    const auto id = static_cast<std::int8_t>(c.rec.frameID);
    std::uint64_t serial = 0;
    std::shared_lock gate(frameGate_);
    // Input frames have no ancillary buffers, hence the two nulls. The driver fills the frame
    // after this request is over, so its element must be listed before the call and outlive it.
    if (!addOwnMapping(frame.get(), nullptr, nullptr, id, &serial)) {
        QMH_DIAG("Error adding mapping to list");
        return OmbrelstreamMessage::CreateProvideFrameForVideoInputReply(request,
                                                                         kIOReturnNoMemory);
    }
    frame.release();
    const IOReturn result = call(driverConnection(), S::ProvideFrameForVideoInput, &c.rec,
                                 sizeof c.rec, nullptr, nullptr);
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteStruct (ProvideFrameForVideoInput) returned 0x%08x",
                 static_cast<unsigned>(result));
        // Undoes the add and then falls through, so the client gets the driver's own status in the
        // same reply a success uses.
        removeOwnMapping(id, serial);
    }
    return OmbrelstreamMessage::CreateProvideFrameForVideoInputReply(request, result);
}

IOKitMessage* OmbrelstreamIOKitService::handleAudioInputReadSamplesRequest(
    OmbrelstreamMessage* request, std::uint64_t capacity, const void* record, std::size_t length,
    int method) {
    // The record is checked before any buffer is made, unlike in the other handlers with a reply
    // record, because the size of the sample buffer comes from the record itself.
    auto c = checkRecord<AudioInputReadParamRec>(S::AudioInputReadSamples, method, record, length,
                                                 capacity);
    if (!c.ok) {
        QMH_DIAG("WriteStructReadStruct (AudioInputReadSamples) returned 0x%08x",
                 static_cast<unsigned>(kIOReturnBadArgument));
        return OmbrelstreamMessage::CreateAudioInputReadSamplesReply(request, nullptr, 0, nullptr,
                                                                     0, kIOReturnBadArgument);
    }
    const std::uint32_t byteCount = c.rec.byteCount;
    const bool tooLarge = byteCount > kMaxAudioInputBytes;
    // A count over the limit gets a 1-byte placeholder, so nothing large is allocated before the
    // refusal below. A count of 0 is valid: the array then points at its inline storage and passes
    // the null test.
    SmartArray<void> samples(tooLarge ? 1 : byteCount);
    SmartArray<void> out(static_cast<std::size_t>(capacity));
    if (tooLarge || samples.data() == nullptr || out.data() == nullptr) {
        QMH_DIAG("Error allocating struct mem");
        return OmbrelstreamMessage::CreateAudioInputReadSamplesReply(request, nullptr, 0, nullptr,
                                                                     0, kIOReturnNoMemory);
    }
    // Whatever the driver leaves unwritten goes back as zeros, never as this process's memory.
    std::memset(samples.data(), 0, byteCount);
    // With nothing to read the driver gets address 0, although samples.data() is not null even
    // then.
    c.rec.sampleBuffer = byteCount > 0 ? reinterpret_cast<std::uintptr_t>(samples.data()) : 0;
    std::size_t outSize = static_cast<std::size_t>(capacity);
    const IOReturn result = call(driverConnection(), S::AudioInputReadSamples, &c.rec, sizeof c.rec,
                                 out.data(), &outSize);
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteStructReadStruct (AudioInputReadSamples) returned 0x%08x",
                 static_cast<unsigned>(result));
        return OmbrelstreamMessage::CreateAudioInputReadSamplesReply(request, nullptr, 0, nullptr,
                                                                     0, result);
    }
    // The reply carries all byteCount bytes of samples, however many the driver filled, which is
    // why they were zeroed first. The record is sent with the size the driver returned.
    return OmbrelstreamMessage::CreateAudioInputReadSamplesReply(request, out.data(), outSize,
                                                                 samples.data(), byteCount, result);
}
