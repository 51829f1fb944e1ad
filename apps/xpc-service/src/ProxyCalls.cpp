// The generic driver calls a client asks for. Each is checked against the card-driver
// contract before it reaches the driver: the service calls the driver in its own process on
// the client's behalf, so a call the contract does not describe, of a shape or size the
// method does not take, or whose input carries addresses (which would be the service's own
// memory) is refused.
#include <cstring>

#include "diag/Diagnostics.h"
#include "hardware/CallCheck.h"
#include "hardware/CardMethods.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"
#include "xpc-service/SmartArray.h"

namespace {

// One driver call as perform sees it: each handler fills in just the members its request has and
// leaves the rest null or 0, which means "not part of this call". The pointers are borrowed from
// the request or from the handler's own buffers, so they must outlive perform, which frees none of
// them.
struct Call {
    const std::uint64_t* scalarIn = nullptr;
    std::uint32_t scalarInCount = 0;
    const void* structIn = nullptr;
    std::size_t structInSize = 0;
    std::uint64_t* scalarOut = nullptr;
    // Goes in as the room available and comes back as the number of values the driver returned;
    // structOutSize works the same way in bytes.
    std::uint32_t scalarOutCount = 0;
    void* structOut = nullptr;
    std::size_t structOutSize = 0;
};

// Decides from the method table alone, without touching the driver, and stops at the first broken
// rule. Each refusal is logged with its reason, but the caller sees kIOReturnBadArgument for all
// of them.
IOReturn offContract(int method, const Call& c) {
    const auto selector = static_cast<std::uint32_t>(method);
    // This test has to come first: cardMethod is looked up with the client's number below, and
    // perform relies on a success from here before it looks up the same entry. A negative method
    // becomes a large unsigned selector and is judged like any other number.
    if (!isCardMethod(selector)) {
        QMH_DIAG("Refused call of method %u: no such method", selector);
        return kIOReturnBadArgument;
    }
    const CardMethodInfo& m = cardMethod(selector);
    // The whole method is barred here, whatever the record holds, because the generic path has no
    // way to replace the addresses in it with the service's own.
    if (m.inputCarriesAddresses) {
        QMH_DIAG("Refused call of method %u: its input carries addresses", selector);
        return kIOReturnBadArgument;
    }
    // checkCall answers with a description of what does not fit, so an empty string means that the
    // call is acceptable. The output sizes passed here are still the room the client asked for.
    const std::string broken =
        checkCall(m, {c.scalarIn, c.scalarInCount, c.structIn, c.structInSize, c.scalarOut,
                      c.scalarOutCount, c.structOut, c.structOutSize});
    if (!broken.empty()) {
        QMH_DIAG("Refused call of method %u: %s", selector, broken.c_str());
        return kIOReturnBadArgument;
    }
    return kIOReturnSuccess;
}

// The addresses a record hands back are of this process's memory (the client's frames as the
// service maps them, the card's own buffers): the client reads 0 there and knows its frames
// by id.
void clearAddresses(const CardMethodInfo& m, Call& c) {
    // Each range is half open: one from 8 to 16 clears the 8 bytes at offsets 8 to 15, provided at
    // least 16 bytes came back. structOutSize must therefore already be the size the driver
    // returned, not the capacity.
    auto* out = static_cast<std::uint8_t*>(c.structOut);
    for (const ByteRange& r : m.outputAddresses) {
        if (out != nullptr && r.to <= c.structOutSize) {
            std::memset(out + r.from, 0, r.to - r.from);
        }
    }
}

// The call on the client's driver connection, after the contract check; `service` sees the
// record a successful call returns while it still holds the driver's addresses.
IOReturn perform(IOKitProxyXPCService& service, io_connect_t connection, int method, Call& c) {
    // The contract result is kept rather than returned at once, so that both kinds of refusal
    // leave through the same branch below. The wait test depends on it too: its first condition
    // keeps cardMethod from being asked about an unknown selector, and keeps a malformed call from
    // reaching mayWaitForEvent.
    IOReturn refused = offContract(method, c);
    const auto selector = static_cast<std::uint32_t>(method);
    // A call that parks needs one of its client's places; beyond them it would hold a thread
    // the others need.
    if (refused == kIOReturnSuccess && cardMethod(selector).waitsForEvent &&
        !IOKitProxyXPCService::mayWaitForEvent()) {
        QMH_DIAG("Refused call of method %u: %d waits already park", selector, kMaxWaitsPerClient);
        refused = kIOReturnBusy;
    }
    // The counts still hold the requested room at this point. Setting them to 0 keeps a refused
    // call from looking as if it had filled its output.
    if (refused != kIOReturnSuccess) {
        c.scalarOutCount = 0;
        c.structOutSize = 0;
        return refused;
    }
    // A count is passed only together with its buffer. With one, the driver reads the room from it
    // and overwrites it with what it returned: a structOutSize of 64 may come back as 40, and the
    // steps below work with 40.
    const IOReturn result = IOConnectCallMethod(
        connection, static_cast<std::uint32_t>(method), c.scalarIn, c.scalarInCount, c.structIn,
        c.structInSize, c.scalarOut, c.scalarOut != nullptr ? &c.scalarOutCount : nullptr,
        c.structOut, c.structOut != nullptr ? &c.structOutSize : nullptr);
    // This must come before clearAddresses, since the service's own bookkeeping may need the
    // addresses that the client is not to see. A failed call has no record to hand over.
    if (result == kIOReturnSuccess && c.structOut != nullptr) {
        service.handleReturnedRecord(connection, method, c.structOut, c.structOutSize);
    }
    // Runs after a failed call as well, so the output buffer is cleared by the same rule whatever
    // the driver answered.
    clearAddresses(cardMethod(selector), c);
    return result;
}

// Requests hold their values as unsigned long long while the driver interface takes uint64_t. The
// cast reuses the array without copying it, so the result lives only as long as the request's
// values; the assertion stops the build where the two differ in size.
const std::uint64_t* scalars(const unsigned long long* values) {
    static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
    return reinterpret_cast<const std::uint64_t*>(values);
}

// A pointer without a length, or a length without a pointer, counts as no input. The write
// handlers then answer kIOReturnBadArgument without calling perform.
bool noBytes(const void* bytes, std::size_t length) {
    return bytes == nullptr || length == 0;
}

// Also turns away a list longer than kMaxScalarElements, so an oversized input is reported as a
// bad argument, while an oversized read count is reported as kIOReturnNoMemory by the handlers.
bool noValues(const unsigned long long* values, std::uint32_t count) {
    return values == nullptr || count == 0 || count > kMaxScalarElements;
}

}  // namespace

// The plain proxy keeps no track of the records that pass through it, so there is nothing to do
// here. Whatever an implementation does must happen during the call: perform clears the addresses
// in the record right after it returns.
void IOKitProxyXPCService::handleReturnedRecord(io_connect_t, int, void*, std::size_t) {}

// The call goes out with every member of Call unset, so it suits only a method that takes and
// returns nothing; the contract check in perform turns other methods away.
IOKitMessage* IOKitProxyXPCService::handleCall(IOKitMessage* request, int method) {
    Call c;
    const IOReturn result = perform(*this, driverConnection(), method, c);
    if (result != kIOReturnSuccess) {
        QMH_DIAG("Call returned 0x%08x", static_cast<unsigned>(result));
    }
    return IOKitMessage::CreateCallReply(request, result);
}

IOKitMessage* IOKitProxyXPCService::handleReadStruct(IOKitMessage* request, int method,
                                                     std::uint64_t capacity) {
    // The limit is tested on the full 64-bit number, before it is cast to size_t and before any
    // memory is taken, so a client cannot make the service allocate more than kMaxStructCapacity
    // for its reply.
    if (capacity > kMaxStructCapacity) {
        QMH_DIAG("Error allocating struct mem");
        return IOKitMessage::CreateReadStructReply(request, nullptr, 0, kIOReturnNoMemory);
    }
    SmartArray<void> buffer(static_cast<std::size_t>(capacity));
    if (buffer.data() == nullptr) {
        QMH_DIAG("Error allocating struct mem");
        return IOKitMessage::CreateReadStructReply(request, nullptr, 0, kIOReturnNoMemory);
    }
    Call c;
    c.structOut = buffer.data();
    c.structOutSize = static_cast<std::size_t>(capacity);
    const IOReturn result = perform(*this, driverConnection(), method, c);
    if (result != kIOReturnSuccess) {
        QMH_DIAG("ReadStruct return 0x%08x", static_cast<unsigned>(result));
        return IOKitMessage::CreateReadStructReply(request, nullptr, 0, result);
    }
    // Sends structOutSize as perform left it, not the capacity: if 64 bytes were asked for and 40
    // returned, the reply carries 40 and the unwritten rest of the buffer stays here.
    return IOKitMessage::CreateReadStructReply(request, buffer.data(), c.structOutSize, result);
}

IOKitMessage* IOKitProxyXPCService::handleWriteStruct(IOKitMessage* request, int method,
                                                      const void* bytes, std::size_t length) {
    // Starts as the failure, so that an empty input skips the driver and still falls through to
    // the same logging and reply as a call the driver turned down.
    IOReturn result = kIOReturnBadArgument;
    if (!noBytes(bytes, length)) {
        Call c;
        c.structIn = bytes;
        c.structInSize = length;
        result = perform(*this, driverConnection(), method, c);
    }
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteStruct returned 0x%08x", static_cast<unsigned>(result));
    }
    return IOKitMessage::CreateWriteStructReply(request, result);
}

IOKitMessage* IOKitProxyXPCService::handleReadScalar(IOKitMessage* request, int method,
                                                     std::uint32_t count) {
    // Bounds the array before it is allocated. The reply uses the same status as a failed
    // allocation, so the client cannot tell the two apart.
    if (count > kMaxScalarElements) {
        QMH_DIAG("Error allocating element array");
        return IOKitMessage::CreateReadScalarReply(request, nullptr, 0, kIOReturnNoMemory);
    }
    SmartArray<unsigned long long> values(count);
    if (values.data() == nullptr) {
        QMH_DIAG("Error allocating element array");
        return IOKitMessage::CreateReadScalarReply(request, nullptr, 0, kIOReturnNoMemory);
    }
    Call c;
    c.scalarOut = reinterpret_cast<std::uint64_t*>(values.data());
    c.scalarOutCount = count;
    IOReturn result = perform(*this, driverConnection(), method, c);
    // The reply below always sends count values. If 4 were asked for and the driver returned 3,
    // the fourth would be an element nobody wrote, so a differing count turns the success into an
    // error.
    if (result == kIOReturnSuccess && c.scalarOutCount != count) {
        result = kIOReturnError;
    }
    if (result != kIOReturnSuccess) {
        QMH_DIAG("ReadScalar returned 0x%08x", static_cast<unsigned>(result));
        return IOKitMessage::CreateReadScalarReply(request, nullptr, 0, result);
    }
    return IOKitMessage::CreateReadScalarReply(request, values.data(), count, result);
}

IOKitMessage* IOKitProxyXPCService::handleWriteScalar(IOKitMessage* request, int method,
                                                      const unsigned long long* values,
                                                      std::uint32_t count) {
    IOReturn result = kIOReturnBadArgument;
    if (!noValues(values, count)) {
        Call c;
        c.scalarIn = scalars(values);
        c.scalarInCount = count;
        result = perform(*this, driverConnection(), method, c);
    }
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteScalar return 0x%08x", static_cast<unsigned>(result));
    }
    return IOKitMessage::CreateWriteScalarReply(request, result);
}

// The read side is prepared first, so an excessive readCount is answered with kIOReturnNoMemory
// even when the input values are missing as well.
IOKitMessage* IOKitProxyXPCService::handleWriteScalarReadScalar(IOKitMessage* request, int method,
                                                                const unsigned long long* values,
                                                                std::uint32_t count,
                                                                std::uint32_t readCount) {
    if (readCount > kMaxScalarElements) {
        QMH_DIAG("Error allocating read element array");
        return IOKitMessage::CreateWriteScalarReadScalarReply(request, nullptr, 0,
                                                              kIOReturnNoMemory);
    }
    SmartArray<unsigned long long> out(readCount);
    if (out.data() == nullptr) {
        QMH_DIAG("Error allocating read element array");
        return IOKitMessage::CreateWriteScalarReadScalarReply(request, nullptr, 0,
                                                              kIOReturnNoMemory);
    }
    IOReturn result = kIOReturnBadArgument;
    if (!noValues(values, count)) {
        Call c;
        c.scalarIn = scalars(values);
        c.scalarInCount = count;
        c.scalarOut = reinterpret_cast<std::uint64_t*>(out.data());
        c.scalarOutCount = readCount;
        result = perform(*this, driverConnection(), method, c);
        // As in handleReadScalar, the reply carries readCount values, so a success with fewer of
        // them is not passed on as one.
        if (result == kIOReturnSuccess && c.scalarOutCount != readCount) {
            result = kIOReturnError;
        }
    }
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteScalarReadScalar return 0x%08x", static_cast<unsigned>(result));
        return IOKitMessage::CreateWriteScalarReadScalarReply(request, nullptr, 0, result);
    }
    return IOKitMessage::CreateWriteScalarReadScalarReply(request, out.data(), readCount, result);
}

IOKitMessage* IOKitProxyXPCService::handleWriteStructReadStruct(IOKitMessage* request, int method,
                                                                const void* bytes,
                                                                std::size_t length,
                                                                std::uint64_t capacity) {
    if (capacity > kMaxStructCapacity) {
        QMH_DIAG("Error allocating struct mem");
        return IOKitMessage::CreateWriteStructReadStructReply(request, nullptr, 0,
                                                              kIOReturnNoMemory);
    }
    SmartArray<void> buffer(static_cast<std::size_t>(capacity));
    if (buffer.data() == nullptr) {
        QMH_DIAG("Error allocating struct mem");
        return IOKitMessage::CreateWriteStructReadStructReply(request, nullptr, 0,
                                                              kIOReturnNoMemory);
    }
    IOReturn result = kIOReturnBadArgument;
    // Declared outside the branch because the reply at the end takes structOutSize from it. With
    // no input it keeps its empty defaults, and the failure status returns before they are used.
    Call c;
    if (!noBytes(bytes, length)) {
        c.structIn = bytes;
        c.structInSize = length;
        c.structOut = buffer.data();
        c.structOutSize = static_cast<std::size_t>(capacity);
        result = perform(*this, driverConnection(), method, c);
    }
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteStructReadStruct returned 0x%08x", static_cast<unsigned>(result));
        return IOKitMessage::CreateWriteStructReadStructReply(request, nullptr, 0, result);
    }
    return IOKitMessage::CreateWriteStructReadStructReply(request, buffer.data(), c.structOutSize,
                                                          result);
}

IOKitMessage* IOKitProxyXPCService::handleWriteScalarWriteStruct(IOKitMessage* request, int method,
                                                                 const unsigned long long* values,
                                                                 std::uint32_t count,
                                                                 const void* bytes,
                                                                 std::size_t length) {
    IOReturn result = kIOReturnBadArgument;
    // Both parts must be present: values without bytes, or bytes without values, are refused here
    // even if the method would take just one of them.
    if (!noValues(values, count) && !noBytes(bytes, length)) {
        Call c;
        c.scalarIn = scalars(values);
        c.scalarInCount = count;
        c.structIn = bytes;
        c.structInSize = length;
        result = perform(*this, driverConnection(), method, c);
    }
    if (result != kIOReturnSuccess) {
        QMH_DIAG("WriteScalarWriteStruct return 0x%08x", static_cast<unsigned>(result));
    }
    return IOKitMessage::CreateWriteScalarWriteStructReply(request, result);
}
