/*
 * Simulates a capture and playback card behind a driver interface: Call takes a numbered method,
 * logs it, checks its arguments and then runs either a scripted reply or the handler that Handlers
 * lists for the selector. The mutex m_ guards the shared state; a blocking handler gives it up
 * while it sleeps on changed_. A ticker thread plays the part of the hardware interrupt: Tick
 * publishes to the status page, moves scheduled frames from the queue to the screen and the
 * completed list, and wakes waiters. Notifications collect in an Outbox and go out only after m_
 * is released. Init has to succeed before connections map memory or the ticker runs, and Open
 * needs the card to be owned by a shared_ptr.
 */
#include "Card.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "CallerMemory.h"
#include "CardContext.h"
#include "FrameDump.h"
#include "Settings.h"
#include "SimReturn.h"
#include "hardware/CardDriver.h"
#include "hardware/DisplayModes.h"
#include "hardware/HardwareDescription.h"
#include "hardware/PixelFormats.h"

namespace PellorinSim {

namespace {

// Output interrupts use the first 20 bytes: signature at 0, counter at 4, time stamp at 8 and the
// fixed value at 16.
constexpr size_t kStatusPageSize = 4096;
// ScheduleFrame refuses a further frame with kIOReturnNoSpace once this many are queued.
constexpr size_t kMaxQueuedFrames = 64;
// When the log holds 65536 calls, the older half is dropped in one go, so the cost of moving the
// rest comes once in 32768 calls.
constexpr size_t kMaxLoggedCalls = 1 << 16;
// Longer structures are cut to this many bytes in the log; the method itself still gets them
// whole.
constexpr size_t kMaxLoggedStruct = 1 << 16;
constexpr size_t kMaxAPINotifications = 64;
// Full scale of blend_.mix, which ramps between 0 and this value.
constexpr uint32_t kMixFull = 65536;
// Lookup tables: 1024 u16 entries per 1D table; the 3D table is 17^3 RGB triples of u16 and
// its optional second part a 1024-entry shaper.
constexpr size_t k1DTableBytes = 1024 * 2;
// 4913 grid points of 6 bytes each, 29478 bytes in all.
constexpr size_t k3DTableBytes = 17 * 17 * 17 * 3 * 2;

// Joins seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005. The monotonic clock
// does not jump when the wall clock is set, so differences between two readings can be used as
// intervals.
uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// CheckOutputFrame asks this before it works out row sizes, so RowBytesForFormat is called there
// only for the formats listed here. Another format is refused as unsupported, not logged as a
// violation.
bool KnownOutputFormat(uint32_t format) {
    switch (format) {
        case qmhFormat8BitYUV:
        case qmhFormat10BitYUV:
        case qmhFormat8BitARGB:
        case qmhFormat8BitBGRA:
        case qmhFormat10BitRGB:
        case qmhFormat10BitRGBX:
        case qmhFormat10BitRGBXLE:
        case qmhFormat10BitRGBX_FULL:
        case qmhFormat10BitRGBXLE_FULL:
        case qmhFormat10BitYUVA:
        case qmhFormat16BitYUV:
        case qmhFormat16BitRGB:
            return true;
        default:
            return false;
    }
}

// Makes a format readable in violation texts. Values from 0x10000 up are taken as four characters,
// high byte first, so 0x32767579 prints as '2vuy'; smaller ones print as decimal numbers.
std::string FormatName(uint32_t format) {
    char text[32];
    if (format >= 0x10000) {
        std::snprintf(text, sizeof text, "'%c%c%c%c'", char(format >> 24), char(format >> 16),
                      char(format >> 8), char(format));
    } else {
        std::snprintf(text, sizeof text, "%u", format);
    }
    return text;
}

// Reserved byte ranges [from, to) of the records that carry them, by selector.
struct Reserved {
    uint32_t selector;
    uint32_t from, to;
};
// Selectors 14 and 18 have the same ranges because both carry a QuillmarshOutputFrameParamRec.
// Validate reads these bytes after checking only what the method table accepts, so the smallest
// structure accepted for a selector must reach the end of its ranges.
constexpr Reserved kReserved[] = {
    {14, 20, 32}, {14, 44, 48}, {14, 56, 72}, {14, 80, 136}, {14, 161, 168},
    {18, 20, 32}, {18, 44, 48}, {18, 56, 72}, {18, 80, 136}, {18, 161, 168},
    {19, 20, 24}, {20, 20, 24}, {57, 20, 24},
};

// Converts a time between scales, rounding down: 1001 at scale 30000 becomes 2002 at scale 60000.
// The product is taken in 128 bits because two 64-bit factors can overflow 64, and a result that
// is still too large becomes UINT64_MAX. The scale converted from must not be 0, which
// CheckOutputFrame ensures for scheduled frames.
uint64_t ScaleTime(uint64_t time, uint64_t toScale, uint64_t fromScale) {
    const unsigned __int128 v = (unsigned __int128)time * toScale / fromScale;
    return v > UINT64_MAX ? UINT64_MAX : uint64_t(v);
}

// The offset must be a multiple of the size of T, as atomic_ref needs aligned storage. Release
// order makes writes done before this one visible to a reader that acquires the value.
template <typename T>
void AtomicStore(uint8_t* base, size_t offset, T value) {
    std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset))
        .store(value, std::memory_order_release);
}

// Publishes an output interrupt on the status page. Readers take the counter, the time stamp and
// the value, then the counter again, and accept the set when the two counter reads agree; they
// cannot tell a counter that is being rewritten from one that is not. So a set is torn-free only
// if no moment exists at which the counter and the fields disagree: the counter and the time
// stamp change in one 16-byte store (with the signature, which stays 187), and the value word,
// outside that store, never changes (see Init).
void PublishOutputInterrupt(uint8_t* page, uint32_t counter, uint64_t timestamp) {
    // The signature fills the low half and the counter the high half, so in little-endian memory
    // they lie at bytes 0 and 4. Counter 2 gives 0x2000000BB.
    const uint64_t low = uint64_t(kStatusPageSignature) | uint64_t(counter) << 32;
#if defined(__x86_64__)
    // The page must be aligned to 16 bytes, or cmpxchg16b faults.
    auto* block = reinterpret_cast<unsigned __int128*>(page);
    // These two loads need not belong together. They are only a first guess at the old contents,
    // and a wrong guess costs one more turn of the loop.
    uint64_t seenLow = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(page)).load();
    uint64_t seenHigh = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(page + 8)).load();
    bool stored = false;
    do {
        // Compares rdx:rax with the 16 bytes in memory and, if they are equal, stores rcx:rbx. If
        // not, the processor loads the real contents into rdx:rax, which are seenHigh and seenLow,
        // so the next turn compares against fresh values. The zero flag, read into stored, tells
        // which happened.
        asm volatile("lock cmpxchg16b %[block]"
                     : "=@ccz"(stored), [block] "+m"(*block), "+a"(seenLow), "+d"(seenHigh)
                     : "b"(low), "c"(timestamp)
                     : "memory");
    } while (!stored);
#else
    // No 16-byte store: the time stamp first, the counter last. A reader that takes both counter
    // reads between these two stores gets the new time stamp with the old counter.
    AtomicStore<uint64_t>(page, 8, timestamp);
    AtomicStore<uint64_t>(page, 0, low);
#endif
}

}  // namespace

// Builds the description once, so the bytes sent to clients and the limits checked by
// ModeSupported and CheckOutputFrame come from the same record. Shared memory is left to Init,
// because creating it can fail.
Card::Card(CardConfig config) : config_(std::move(config)) {
    description_ = DescriptionBytes(config_);
    for (size_t i = 0; i < bridgeSpace_.size(); ++i) {
        // A byte of bridge space holds the low 8 bits of its own offset, so a reader can tell
        // which byte it got.
        bridgeSpace_[i] = uint8_t(i);
    }
}

// stopTicker_ is set under m_, so the ticker cannot test it, miss the change and then go to sleep.
// The lock is released before the join because TickerLoop needs m_ to wake up and leave; joining
// with it held would deadlock.
Card::~Card() {
    {
        std::lock_guard lk(m_);
        stopTicker_ = true;
        SaveDumpLocked();
    }
    tickerWake_.notify_all();
    if (ticker_.joinable()) {
        ticker_.join();
    }
}

// Creates the status page and the draw-now buffers. On false, some of them may not exist, so the
// card must not be used.
bool Card::Init() {
    if (!statusPage_.Create("pellorin-status", kStatusPageSize)) {
        return false;
    }
    AtomicStore<uint32_t>(statusPage_.data(), 0, kStatusPageSignature);
    // The value published with each interrupt: fixed, so that it cannot tear from the counter.
    AtomicStore<uint32_t>(statusPage_.data(), 16, PersistentIdentifierValue());
    // A configured size of 0 means the largest supported picture at 4 bytes a pixel: 1920 by 1080
    // gives 8294400 bytes.
    uint64_t size = config_.drawNowBufferSize;
    if (size == 0) {
        const uint64_t modes =
            config_.supportedDisplayModes != 0 ? config_.supportedDisplayModes : kSDAndHDModes;
        for (uint32_t m = 0; m < kDisplayModeUnrecognised; ++m) {
            // Bit m of the mask stands for mode number m, so the count of modes must stay within
            // 64 for the shift to be defined.
            if (modes & (uint64_t(1) << m)) {
                const auto& d = gQuillmarshModeDescriptions[m];
                size = std::max<uint64_t>(size, uint64_t(d.width) * d.height * 4);
            }
        }
        size = std::max<uint64_t>(size, 4096);
    }
    // Buffer i is mapped as memory type kDrawFrameNowBufferMemoryTypeBase + i, so the order in the
    // vector is part of the interface. The buffers have one size, which lets DrawNowGet measure
    // just the first.
    for (uint32_t i = 0; i < config_.drawNowBufferCount; ++i) {
        auto buffer = std::make_unique<DriverMemory>();
        if (!buffer->Create("pellorin-drawnow", size)) {
            return false;
        }
        drawNowBuffers_.push_back(std::move(buffer));
    }
    return true;
}

// ---- Driver side ---------------------------------------------------------------------------

IOReturn Card::Open(uint32_t type, std::shared_ptr<Connection>* out) {
    // An unplugged card is reported before an injected fault is looked at, so a call on it does
    // not use up the fault.
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    if (openFault_.status != 0) {
        const IOReturn status = openFault_.status;
        // A positive count is used up one failure at a time: with 2, two opens fail and the third
        // goes through. A count of 0 or less keeps failing until ClearFaults.
        if (openFault_.times > 0 && --openFault_.times == 0) {
            openFault_ = {};
        }
        return status;
    }
    if (type != kPellorinUserClientType) {
        return kIOReturnBadArgument;
    }
    // shared_from_this throws if no shared_ptr owns the card.
    auto connection = std::make_shared<Connection>(shared_from_this());
    // The set holds plain pointers that Close takes out again, so a connection has to be closed
    // before it is destroyed. QueueEventLocked goes through this set.
    connections_.insert(connection.get());
    *out = std::move(connection);
    return kIOReturnSuccess;
}

// Finds the shared memory behind a type number: the status page or one of the draw-now buffers.
// The two outputs are written only on success.
IOReturn Card::MemoryForType(Connection& connection, uint32_t type, int* fd, uint64_t* size) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    if (connection.closed_) {
        return kIOReturnNotOpen;
    }
    // Faults are looked up before the type is checked, so a test can also choose the error for a
    // type that does not exist. The count works as in Open.
    if (auto it = mapFaults_.find(type); it != mapFaults_.end()) {
        const IOReturn status = it->second.status;
        if (it->second.times > 0 && --it->second.times == 0) {
            mapFaults_.erase(it);
        }
        return status;
    }
    const DriverMemory* memory = nullptr;
    if (type == kStatusPageMemoryType) {
        memory = &statusPage_;
    } else if (type >= kDrawFrameNowBufferMemoryTypeBase &&
               type - kDrawFrameNowBufferMemoryTypeBase < drawNowBuffers_.size()) {
        // The type is at or above the base here, so the subtraction cannot wrap; base + 1 picks
        // buffer 1.
        memory = drawNowBuffers_[type - kDrawFrameNowBufferMemoryTypeBase].get();
    }
    if (memory == nullptr) {
        return kIOReturnBadArgument;
    }
    *fd = memory->fd();
    *size = memory->size();
    return kIOReturnSuccess;
}

// Replaces the connection's sink. An empty sink stops delivery, since QueueEventLocked skips it,
// but messages already in an Outbox carry their own copy of the old sink and still go out.
IOReturn Card::SetNotificationSink(Connection& connection, EventSink sink) {
    std::lock_guard lk(m_);
    if (unplugged_) {
        return kIOReturnNoDevice;
    }
    connection.sink_ = std::move(sink);
    return kIOReturnSuccess;
}

// Removes what the card holds for a connection, under one lock so that a tick cannot run halfway
// through. A second close does nothing. Frames dropped here get neither a completion entry nor a
// release event.
void Card::Close(Connection& connection) {
    std::lock_guard lk(m_);
    if (connection.closed_) {
        return;
    }
    connection.closed_ = true;
    connection.sink_ = nullptr;
    connections_.erase(&connection);
    // Frames in the closing program's memory must never be read again.
    std::erase_if(queue_, [&](const QueuedFrame& f) { return f.owner == &connection; });
    std::erase_if(provided_, [&](const InputFrame& f) { return f.owner == &connection; });
    std::erase_if(pendingAborts_, [&](const auto& abort) { return abort.first == &connection; });
    // A program that ends between taking a draw-now buffer and completing it gives it up.
    if (drawNowOwner_ == &connection) {
        drawNowPending_ = -1;
        drawNowOwner_ = nullptr;
    }
    // Wakes calls blocked on this connection; BlockingWait then sees closed_ and returns
    // kIOReturnAborted.
    changed_.notify_all();
}

// Takes one method call from logging its input to sending its notifications. The lock is handed on
// to the handler inside Ctx so that BlockingWait can release it, which means other calls and ticks
// may change the card's state while a blocking handler sleeps.
IOReturn Card::Call(Connection& connection, MethodArgs& args) {
    // Declared outside the locked block so that sinks run after m_ is free; a sink that calls back
    // into the card would otherwise deadlock.
    Outbox outbox;
    IOReturn result = kIOReturnSuccess;
    {
        std::unique_lock lk(m_);
        // Inputs are copied before anything is written to the output rooms, so the log still shows
        // the request if a caller uses the same memory for both.
        CallRecord record;
        record.selector = args.selector;
        if (args.scalarIn != nullptr) {
            record.scalarsIn.assign(args.scalarIn, args.scalarIn + args.scalarInCount);
        }
        if (args.structIn != nullptr) {
            const auto* in = static_cast<const uint8_t*>(args.structIn);
            record.structIn.assign(in,
                                   in + std::min<uint64_t>(args.structInSize, kMaxLoggedStruct));
        }
        // On entry the counts in args are the room the caller offers; on return they are what was
        // produced. The room is kept here because args is overwritten below.
        record.scalarOutAsked = args.scalarOutCount;
        record.structOutAsked = args.structOutSize;
        uint32_t scalarsOut = 0;
        uint64_t structOut = 0;
        if (unplugged_) {
            result = kIOReturnNoDevice;
        } else if (connection.closed_) {
            result = kIOReturnNotOpen;
        } else if (!IsCardMethod(args.selector)) {
            // Recorded directly, because Violate needs a Ctx and there is no method description
            // for this selector.
            violations_.push_back({args.selector, "no such selector"});
            result = kIOReturnBadArgument;
        } else {
            Ctx c{connection, args, CardMethod(args.selector), lk, outbox};
            // Validation comes before scripts, so a malformed call fails as usual and does not use
            // up a scripted reply.
            if (!Validate(c)) {
                result = kIOReturnBadArgument;
            } else if (auto it = scripts_.find(args.selector); it != scripts_.end()) {
                ScriptedReply& s = it->second;
                result = s.status;
                if (s.scalars) {
                    const uint32_t n = uint32_t(s.scalars->size());
                    // Only what fits is copied, but the full count is reported. Three scripted
                    // values with room for two write two and report 3, which lets a test see how a
                    // client takes an odd count.
                    std::copy_n(s.scalars->begin(), std::min(n, args.scalarOutCount),
                                args.scalarOut);
                    c.scalarsOut = n;
                }
                if (s.structure) {
                    ReplyStruct(c, s.structure->data(), s.structure->size());
                    // ReplyStruct has set structOut to the clipped size; this puts the script's
                    // full size in its place.
                    c.structOut = s.structure->size();
                }
                if (s.times > 0 && --s.times == 0) {
                    // The reference s ends with the entry, so nothing below may use it.
                    scripts_.erase(it);
                }
            } else {
                // The array is indexed without a test, so IsCardMethod must accept no selector at
                // or above kCardMethodCount.
                result = (this->*Handlers()[args.selector])(c);
            }
            scalarsOut = c.scalarsOut;
            structOut = c.structOut;
        }
        // A call turned away for an unplugged card, a closed connection or an unknown selector
        // reports 0 values and 0 bytes.
        args.scalarOutCount = scalarsOut;
        args.structOutSize = structOut;
        record.result = result;
        // Only what was written into the caller's room is logged.
        if (args.scalarOut != nullptr) {
            record.scalarsOut.assign(args.scalarOut,
                                     args.scalarOut + std::min(scalarsOut, record.scalarOutAsked));
        }
        if (args.structOut != nullptr) {
            const auto* out = static_cast<const uint8_t*>(args.structOut);
            record.structOut.assign(
                out, out + std::min({structOut, record.structOutAsked, kMaxLoggedStruct}));
        }
        if (calls_.size() >= kMaxLoggedCalls) {
            calls_.erase(calls_.begin(), calls_.begin() + kMaxLoggedCalls / 2);
        }
        // A record is added when its call ends, so a blocking call appears after calls that began
        // later but finished first.
        calls_.push_back(std::move(record));
    }
    outbox.Send();
    return result;
}

// ---- Validation and replies ----------------------------------------------------------------

void Card::Violate(Ctx& c, std::string what) {
    // Notes a breach of the protocol under the method's name. It does not set the call's result;
    // the place that finds the breach returns the error.
    c.violated = true;
    violations_.push_back({c.args.selector, std::string(c.method.name) + ": " + what});
}

// Checks a call in an order where later steps rely on earlier ones: counts and sizes, then missing
// buffers, then the bytes of the record. The first breach ends it, so one call logs at most one
// violation here.
bool Card::Validate(Ctx& c) {
    const CardMethodInfo& m = c.method;
    const MethodArgs& a = c.args;
    char text[200];
    if (!m.described) {
        Violate(c, "no client may call this method");
        return false;
    }
    // Handlers depend on this check: they read scalarIn at fixed indexes and copy whole records
    // out of structIn without testing the sizes again.
    if (!m.accepts(a.scalarInCount, a.scalarOutCount, a.structInSize, a.structOutSize)) {
        std::snprintf(text, sizeof text,
                      "call with %u/%u scalars and %" PRIu64 "/%" PRIu64
                      " structure bytes; the method takes %u/%u scalars and %u..%u/%u..%u",
                      a.scalarInCount, a.scalarOutCount, a.structInSize, a.structOutSize,
                      m.scalarInputs, m.scalarOutputs, m.structInput.min, m.structInput.max,
                      m.structOutput.min, m.structOutput.max);
        Violate(c, text);
        return false;
    }
    // A null pointer is accepted where its count or size is 0.
    if ((a.scalarInCount > 0 && a.scalarIn == nullptr) ||
        (a.structInSize > 0 && a.structIn == nullptr) ||
        (a.scalarOutCount > 0 && a.scalarOut == nullptr) ||
        (a.structOutSize > 0 && a.structOut == nullptr)) {
        Violate(c, "argument buffer missing");
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(a.structIn);
    for (const Reserved& r : kReserved) {
        if (r.selector != a.selector) {
            continue;
        }
        for (uint32_t i = r.from; i < r.to; ++i) {
            if (in[i] != 0) {
                std::snprintf(text, sizeof text, "reserved byte %u of the record is 0x%02x", i,
                              in[i]);
                Violate(c, text);
                return false;
            }
        }
    }
    return true;
}

// Scalars travel as 64-bit values, and a 32-bit one must have its upper half clear. 0x100000005 is
// logged as a violation, not cut down to 5. The output is untouched on failure.
bool Card::ScalarU32(Ctx& c, uint32_t index, uint32_t* out) {
    const uint64_t v = c.args.scalarIn[index];
    if (!ScalarFits(ScalarKind::U32, v)) {
        char text[120];
        std::snprintf(text, sizeof text, "scalar %u (0x%" PRIx64 ") is not a zero-extended u32",
                      index, v);
        Violate(c, text);
        return false;
    }
    *out = uint32_t(v);
    return true;
}

// A negative value must fill the upper half with its sign: -1 arrives as 0xFFFFFFFFFFFFFFFF, while
// 0x00000000FFFFFFFF is refused.
bool Card::ScalarS32(Ctx& c, uint32_t index, int32_t* out) {
    const uint64_t v = c.args.scalarIn[index];
    if (!ScalarFits(ScalarKind::S32, v)) {
        char text[120];
        std::snprintf(text, sizeof text, "scalar %u (0x%" PRIx64 ") is not a sign-extended i32",
                      index, v);
        Violate(c, text);
        return false;
    }
    *out = int32_t(uint32_t(v));
    return true;
}

// Accepts just 0 and 1; another nonzero value is a violation even though C++ would read it as
// true.
bool Card::ScalarBool(Ctx& c, uint32_t index, bool* out) {
    const uint64_t v = c.args.scalarIn[index];
    if (v > 1) {
        char text[120];
        std::snprintf(text, sizeof text, "scalar %u (0x%" PRIx64 ") is not a bool 0 or 1", index,
                      v);
        Violate(c, text);
        return false;
    }
    *out = v != 0;
    return true;
}

// Writes as many values as the caller has room for, but reports how many the method has.
// ReplyStruct differs: it reports only the bytes it wrote.
void Card::Reply(Ctx& c, std::initializer_list<uint64_t> values) {
    const uint32_t n = uint32_t(values.size());
    std::copy_n(values.begin(), std::min(n, c.args.scalarOutCount), c.args.scalarOut);
    c.scalarsOut = n;
}

// Cuts the data to the caller's room without an error: 100 bytes into a room of 40 write 40 and
// report 40.
void Card::ReplyStruct(Ctx& c, const void* data, size_t size) {
    const size_t n = std::min<uint64_t>(size, c.args.structOutSize);
    if (n > 0) {
        std::memcpy(c.args.structOut, data, n);
    }
    c.structOut = n;
}

// ---- Events and waits ----------------------------------------------------------------------

void Card::RaiseEvents(uint32_t bits) {
    // Bits are kept only for calls that are already waiting; an event raised with no waiter is not
    // remembered. They add up in happened until the waiter runs, so two quick events can be
    // returned together. A mask of 6 and bits of 3 leave 2.
    for (Waiter* w : waiters_) {
        w->happened |= bits & w->mask;
    }
    // Needed even with no event waiter, since WaitPreview and WaitForInterrupts sleep on the same
    // condition and test interrupts_.
    changed_.notify_all();
}

// Builds one message body and addresses it to the connections that have a sink. Nothing is sent
// here, because m_ is held; the owner of the Outbox calls Send later. With no argument the body is
// 36 - 24 = 12 bytes, zero after the event type.
void Card::QueueEventLocked(Outbox& outbox, uint32_t type, const void* argument, size_t size) {
    // The body after the 24-byte message header: the event type, then its argument; at least
    // the 36 bytes a frame event needs, at most the 156 a client takes.
    constexpr size_t kHeader = kDeviceNotificationEventOffset;
    size = std::min(size, kDeviceNotificationMaxSize - kDeviceNotificationFrameIDOffset);
    std::vector<uint8_t> body(
        std::max(kDeviceNotificationFrameIDOffset + size, kDeviceNotificationFrameDoneMinSize) -
        kHeader);
    std::memcpy(&body[0], &type, 4);
    if (size > 0) {
        std::memcpy(&body[kDeviceNotificationFrameIDOffset - kHeader], argument, size);
    }
    for (Connection* connection : connections_) {
        if (connection->sink_) {
            // The sink is copied into the message, so the connection may close or change its sink
            // before Send runs.
            outbox.messages.push_back({connection->sink_, type, body});
        }
    }
}

void Card::QueueEvent(Ctx* c, uint32_t type, const void* argument, size_t size) {
    QueueEventLocked(c->outbox, type, argument, size);
}

// Sleeps until done holds, the card is unplugged or the connection closes. done is tested first,
// so a condition already met succeeds even on an unplugged card. The wait releases m_, so callers
// must not rely on state read before it, and code that changes what done looks at must notify
// changed_.
IOReturn Card::BlockingWait(Ctx& c, const std::function<bool()>& done) {
    while (!done()) {
        if (unplugged_) {
            return kIOReturnNoDevice;
        }
        if (c.connection.closed_) {
            return kIOReturnAborted;
        }
        changed_.wait(c.lock);
    }
    return kIOReturnSuccess;
}

// Blocks until one of the events in the mask is raised and returns those that were. An empty mask
// is refused because no event could end its wait.
IOReturn Card::WaitForEvents(Ctx& c) {
    uint32_t mask = 0;
    if (!ScalarU32(c, 0, &mask)) {
        return kIOReturnBadArgument;
    }
    if (mask == 0) {
        return kIOReturnBadArgument;
    }
    // An earlier AbortWait with exactly this mask ends the call at once and is used up by it.
    if (pendingAborts_.erase({&c.connection, mask}) > 0) {
        return kIOReturnAborted;
    }
    Waiter w;
    w.mask = mask;
    w.connection = &c.connection;
    // The waiter lives on this call's stack, so its pointer has to leave waiters_ on each path
    // out. That is why the erase comes before the status is looked at.
    waiters_.push_back(&w);
    const IOReturn status = BlockingWait(c, [&] { return w.happened != 0 || w.aborted; });
    std::erase(waiters_, &w);
    if (status != kIOReturnSuccess) {
        return status;
    }
    // An abort wins over events that arrived in the same wait; those bits are not returned.
    if (w.aborted) {
        return kIOReturnAborted;
    }
    Reply(c, {w.happened});
    return kIOReturnSuccess;
}

// Matches waits by the whole mask, not by overlap: aborting mask 1 leaves a wait for mask 3
// asleep.
IOReturn Card::AbortWait(Ctx& c) {
    uint32_t mask = 0;
    if (!ScalarU32(c, 0, &mask)) {
        return kIOReturnBadArgument;
    }
    bool any = false;
    for (Waiter* w : waiters_) {
        if (w->mask == mask) {
            w->aborted = true;
            any = true;
        }
    }
    // An abort that comes before its wait ends the next wait with that mask on the same
    // connection; it ends with the connection.
    if (!any) {
        // Several early aborts with the same mask end just one wait, since the erase in
        // WaitForEvents removes them together.
        pendingAborts_.insert({&c.connection, mask});
    }
    changed_.notify_all();
    return kIOReturnSuccess;
}

IOReturn Card::WaitPreview(Ctx& c) {
    if (!outputOn_) {
        return kIOReturnNotReady;
    }
    // Counting from here makes the call wait for the next interrupt, not answer for one that has
    // already passed.
    const uint64_t start = interrupts_;
    const IOReturn status = BlockingWait(c, [&] { return interrupts_ != start || !outputOn_; });
    if (status != kIOReturnSuccess) {
        return status;
    }
    // If an interrupt came and the output then went off before this call ran again, the interrupt
    // counts and the call succeeds.
    return interrupts_ != start ? kIOReturnSuccess : kIOReturnAborted;
}

// ---- Device information ---------------------------------------------------------------------

IOReturn Card::DeviceInfo(Ctx& c) {
    Reply(c, {config_.deviceInfo, config_.deviceId});
    return kIOReturnSuccess;
}

IOReturn Card::AudioChannels(Ctx& c) {
    Reply(c, {config_.audioChannels});
    return kIOReturnSuccess;
}

IOReturn Card::SubDeviceInfo(Ctx& c) {
    Reply(c, {0, 0, 0});
    return kIOReturnSuccess;
}

IOReturn Card::Description(Ctx& c) {
    ReplyStruct(c, description_.data(), description_.size());
    return kIOReturnSuccess;
}

// The whole fixed-size array is sent, zero after the text, so the reply has one length whatever
// the instance number.
IOReturn Card::SerialDescription(Ctx& c) {
    char text[kSerialPortDescriptionSize] = {};
    std::snprintf(text, sizeof text, "Pellorin virtual card %d serial port",
                  config_.instanceNumber);
    ReplyStruct(c, text, sizeof text);
    return kIOReturnSuccess;
}

IOReturn Card::HardwareUsable(Ctx& c) {
    Reply(c, {1});
    return kIOReturnSuccess;
}

// A full reinitialisation also forgets settings and lookup tables, after which getters answer with
// defaults and tables read as the identity. Output, registers and driver attributes are left as
// they are.
IOReturn Card::Reinitialise(Ctx& c) {
    bool full = false;
    if (!ScalarBool(c, 0, &full)) {
        return kIOReturnBadArgument;
    }
    ++reinitialisations_;
    if (full) {
        settings_.clear();
        lookupTables_.clear();
    }
    return kIOReturnSuccess;
}

// Copies the record out of the bytes instead of casting a pointer into them, which could break
// alignment rules. The description must be at least as long as the record.
HardwareDescriptionRec Card::DescriptionRecord() const {
    HardwareDescriptionRec d;
    std::memcpy(&d, description_.data(), sizeof d);
    return d;
}

// The range test comes first, which keeps the shift within bounds. OutputOn takes only modes that
// pass here, so outputMode_ can index the mode table without another test.
bool Card::ModeSupported(uint32_t mode) const {
    return mode < kDisplayModeUnrecognised &&
           (DescriptionRecord().supportedDisplayModes & (uint64_t(1) << mode)) != 0;
}

// A configured 0 means derive one from the low 16 bits of the instance number: instance 3 gives
// 0x50530003. Init also places this value on the status page, so the two answers agree.
uint32_t Card::PersistentIdentifierValue() const {
    return config_.persistentIdentifier != 0
               ? config_.persistentIdentifier
               : 0x50530000u | (uint32_t(config_.instanceNumber) & 0xFFFF);
}

IOReturn Card::PersistentIdentifier(Ctx& c) {
    Reply(c, {PersistentIdentifierValue()});
    return kIOReturnSuccess;
}

IOReturn Card::FirmwareVersion(Ctx& c) {
    Reply(c, {0x00010002, 0x00000100});
    return kIOReturnSuccess;
}

IOReturn Card::BusyState(Ctx& c) {
    // Bit 0 is output, bit 1 input and bit 2 scheduled playback, so output with playback running
    // answers 5.
    Reply(c, {uint64_t(outputOn_ ? 1 : 0) | (inputOn_ ? 2 : 0) | (playbackRunning_ ? 4 : 0)});
    return kIOReturnSuccess;
}

// ---- Video output ---------------------------------------------------------------------------

IOReturn Card::OutputOn(Ctx& c) {
    // Turns the output on or changes its mode while it runs. Calling it again with the same mode
    // only replaces the flags; playback and queue go on.
    uint32_t mode = 0, flags = 0;
    if (!ScalarU32(c, 0, &mode) || !ScalarU32(c, 1, &flags)) {
        return kIOReturnBadArgument;
    }
    if (!ModeSupported(mode)) {
        return kIOReturnUnsupportedMode;
    }
    if (outputOn_ && mode != outputMode_) {
        // Queued frames carry start and end times in the old mode's time scale, which would mean
        // other moments in the new one, so playback ends and the queue is released.
        playbackRunning_ = false;
        stopAt_.reset();
        // A buffer handed out for the old picture size may be too small for the new one.
        drawNowPending_ = -1;
        FlushQueueWithEvents(c.outbox, nullptr);
    }
    const bool wasOn = outputOn_;
    outputOn_ = true;
    outputMode_ = mode;
    outputFlags_ = flags;
    if (!wasOn) {
        QueueEvent(&c, kDeviceEventOutputStarted, &mode, sizeof mode);
    }
    // The first use creates the ticker thread. Later ones find it asleep, and the notify below
    // makes it look at outputOn_ again.
    EnsureTicker();
    tickerWake_.notify_all();
    return kIOReturnSuccess;
}

// Stops output and playback and releases queued frames with events. A second call succeeds without
// sending another stopped event. Entries already in completed_ stay there to be fetched.
IOReturn Card::OutputOff(Ctx& c) {
    if (!outputOn_) {
        return kIOReturnSuccess;
    }
    outputOn_ = false;
    playbackRunning_ = false;
    stopAt_.reset();
    drawNowPending_ = -1;
    FlushQueueWithEvents(c.outbox, nullptr);
    QueueEvent(&c, kDeviceEventOutputStopped, nullptr, 0);
    SaveDumpLocked();
    // Ends calls in WaitPreview, which return kIOReturnAborted if no interrupt came first.
    changed_.notify_all();
    tickerWake_.notify_all();
    return kIOReturnSuccess;
}

// Drops queued frames, of one connection or of everyone when only is null, and announces each
// dropped frame's ID as released. Such frames get no entry in completed_, unlike those that
// StopPlayback ends.
void Card::FlushQueueWithEvents(Outbox& outbox, Connection* only) {
    for (const QueuedFrame& f : queue_) {
        if (only == nullptr || f.owner == only) {
            const uint8_t id = f.rec.frameID;
            QueueEventLocked(outbox, kDeviceEventFrameReleased, &id, 1);
        }
    }
    std::erase_if(queue_, [&](const QueuedFrame& f) { return only == nullptr || f.owner == only; });
}

// Shared check for frames shown at once and frames scheduled. It tells breaches of the protocol,
// which are logged, from plain refusals that a correct client may meet, such as output off or a
// format the card lacks.
IOReturn Card::CheckOutputFrame(Ctx& c, const QuillmarshOutputFrameParamRec& rec, bool scheduled) {
    if (!outputOn_) {
        return kIOReturnNotReady;
    }
    char text[200];
    if (rec.frameBuffer == 0) {
        Violate(c, "frame buffer address 0");
        return kIOReturnBadArgument;
    }
    if (rec.width == 0 || rec.height == 0) {
        Violate(c, "frame of no pixels");
        return kIOReturnBadArgument;
    }
    if (!KnownOutputFormat(rec.pixelFormat)) {
        return kIOReturnUnsupported;
    }
    // Rows may be padded but not shorter than their pixels: 1920 pixels of 8-bit ARGB take 7680
    // bytes, so 7679 is a violation.
    const uint64_t need = RowBytesForFormat(rec.pixelFormat, rec.width);
    if (rec.rowBytes < need) {
        std::snprintf(text, sizeof text,
                      "row bytes %u below the %" PRIu64 " a line of %u pixels of %s takes",
                      rec.rowBytes, need, rec.width, FormatName(rec.pixelFormat).c_str());
        Violate(c, text);
        return kIOReturnBadArgument;
    }
    if (rec.activeRowBytes > rec.rowBytes) {
        std::snprintf(text, sizeof text, "active row bytes %u above row bytes %u",
                      rec.activeRowBytes, rec.rowBytes);
        Violate(c, text);
        return kIOReturnBadArgument;
    }
    const DisplayModeDescription& mode = gQuillmarshModeDescriptions[outputMode_];
    // A picture smaller than the mode is accepted; a larger one is refused without being logged.
    if (rec.width > mode.width || rec.height > mode.height) {
        return kIOReturnBadArgument;
    }
    const HardwareDescriptionRec d = DescriptionRecord();
    const uint32_t f = rec.pixelFormat;
    const bool rgb8 = f == qmhFormat8BitARGB || f == qmhFormat8BitBGRA;
    const bool rgbx = f == qmhFormat10BitRGBX || f == qmhFormat10BitRGBXLE ||
                      f == qmhFormat10BitRGBX_FULL || f == qmhFormat10BitRGBXLE_FULL;
    const bool sd = mode.width <= 720;
    // Formats with no branch below, such as 8-bit YUV and the 16-bit ones, stay allowed whatever
    // the hardware flags say.
    bool allowed = true;
    if (f == qmhFormat10BitRGB) {
        allowed = (d.hardwareFlags & HardwareFlagR210Output) != 0;
    } else if (rgbx) {
        allowed = (d.hardwareFlags & HardwareFlagRGBXOutput) != 0;
    } else if (f == qmhFormat10BitYUVA) {
        allowed = sd;
    } else if (f == qmhFormat10BitYUV) {
        allowed = !(d.hardwareFlags & HardwareFlagV210As2vuyInHD) || rec.width <= 720;
    }
    if (rgb8) {
        // Any one of these limits rules out 8-bit RGB. The 4K test runs the other way from the
        // rest: there the flag grants the format, and its absence forbids it. Frame rates are
        // 16.16 fixed point, so 50 << 16 is 50 frames a second.
        if ((sd && (d.hardwareFlags2 & HardwareFlagNoRGBInSD)) ||
            (!sd && (d.hardwareFlags & HardwareFlagNoRGBAboveSD)) ||
            ((mode.flags & ModeFlagDoubleHeight) &&
             (d.hardwareFlags & HardwareFlagNoRGBDoubleHeight)) ||
            ((mode.flags & ModeFlag4K) && !(d.hardwareFlags3 & HardwareFlagRGBIn4K)) ||
            (mode.height == 1080 && mode.frameRate >= (50u << 16) &&
             (d.hardwareFlags & HardwareFlagNoRGB1080HighRate))) {
            allowed = false;
        }
    }
    if (!allowed) {
        return kIOReturnUnsupported;
    }
    // A time scale of 0 would divide by zero in ScaleTime, and a frame with no duration would have
    // no time on screen. Frames drawn at once do not use these fields.
    if (scheduled && (rec.displayTimeScale == 0 || rec.displayDuration == 0)) {
        return kIOReturnBadArgument;
    }
    return kIOReturnSuccess;
}

// Copies the picture out of the caller's memory with the row padding left out: with 8192 row bytes
// and 7680 bytes of pixels, it steps by 8192 but stores 7680. The record must have passed
// CheckOutputFrame. On false, the frame's fields are set but its pixels are not usable.
bool Card::ReadPicture(const QuillmarshOutputFrameParamRec& rec, StoredFrame* out) {
    const uint64_t rowSize = RowBytesForFormat(rec.pixelFormat, rec.width);
    out->pixelFormat = rec.pixelFormat;
    out->width = rec.width;
    out->height = rec.height;
    out->rowBytes = uint32_t(rowSize);
    out->frameFlags = rec.frameFlags;
    out->frameID = rec.frameID;
    out->bytes.resize(rowSize * rec.height);
    return CopyRowsFromCaller(out->bytes.data(), rec.frameBuffer, rec.rowBytes, rowSize,
                              rec.height);
}

// Makes a frame the one on the output and numbers it, starting from 1. The dump is only marked as
// due; Tick and the stopping paths write it.
void Card::Show(StoredFrame frame) {
    frame.sequence = ++framesShown_;
    shown_ = std::move(frame);
    dumpDirty_ = !config_.dumpPath.empty();
}

// Shows a frame at once, past the schedule queue; the next scheduled frame replaces it. The pixels
// are copied before the call returns, so the caller may then reuse its buffer.
IOReturn Card::DrawFrameNow(Ctx& c) {
    QuillmarshOutputFrameParamRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    const IOReturn status = CheckOutputFrame(c, rec, false);
    if (status != kIOReturnSuccess) {
        return status;
    }
    StoredFrame frame;
    if (!ReadPicture(rec, &frame)) {
        Violate(c, "frame buffer not readable for its rows");
        return kIOReturnVMError;
    }
    Show(std::move(frame));
    return kIOReturnSuccess;
}

IOReturn Card::DrawNowCount(Ctx& c) {
    Reply(c, {drawNowBuffers_.size()});
    return kIOReturnSuccess;
}

// Lends one shared buffer for the client to draw into. Only one can be out at a time;
// DrawNowComplete, turning the output off, a mode change or closing the connection ends the loan.
IOReturn Card::DrawNowGet(Ctx& c) {
    uint32_t format = 0, flags = 0;
    if (!ScalarU32(c, 0, &format) || !ScalarU32(c, 1, &flags)) {
        return kIOReturnBadArgument;
    }
    if (!outputOn_) {
        return kIOReturnNotReady;
    }
    // DrawNowComplete reckons 4 bytes a pixel for each of these three formats.
    if (drawNowBuffers_.empty() || (format != qmhFormat8BitARGB && format != qmhFormat8BitBGRA &&
                                    format != qmhFormat10BitYUVA)) {
        return kIOReturnUnsupported;
    }
    if (drawNowPending_ >= 0) {
        return kIOReturnBusy;
    }
    const DisplayModeDescription& mode = gQuillmarshModeDescriptions[outputMode_];
    if (uint64_t(mode.width) * mode.height * 4 > drawNowBuffers_[0]->size()) {
        return kIOReturnNoSpace;
    }
    // Hands the buffers out in turn: with three of them the indexes run 0, 1, 2, 0.
    const uint32_t index = drawNowNext_++ % drawNowBuffers_.size();
    drawNowPending_ = int(index);
    drawNowOwner_ = &c.connection;
    drawNowFormat_ = format;
    drawNowFlags_ = flags;
    Reply(c, {index, mode.width, mode.height});
    return kIOReturnSuccess;
}

// Ends the loan made by DrawNowGet. The argument true means give up the buffer without showing it.
IOReturn Card::DrawNowComplete(Ctx& c) {
    bool abandon = false;
    if (!ScalarBool(c, 0, &abandon)) {
        return kIOReturnBadArgument;
    }
    if (drawNowPending_ < 0) {
        return kIOReturnNotReady;
    }
    const DriverMemory& buffer = *drawNowBuffers_[drawNowPending_];
    drawNowPending_ = -1;
    if (!abandon) {
        const DisplayModeDescription& mode = gQuillmarshModeDescriptions[outputMode_];
        StoredFrame frame;
        frame.pixelFormat = drawNowFormat_;
        frame.width = mode.width;
        frame.height = mode.height;
        frame.rowBytes = mode.width * 4;
        frame.frameFlags = drawNowFlags_;
        // DrawNowGet checked that a picture of this mode fits, and a mode change cancels the loan,
        // so the copy stays within the buffer. Copying lets the client draw into the buffer again
        // without changing the shown frame.
        frame.bytes.assign(buffer.data(), buffer.data() + size_t(frame.rowBytes) * mode.height);
        Show(std::move(frame));
    }
    return kIOReturnSuccess;
}

// ---- Scheduled playback ----------------------------------------------------------------------

IOReturn Card::ScheduleFrame(Ctx& c) {
    // Queues a frame without reading its pixels: only the record is kept, and Tick reads the
    // buffer when the frame's time comes. Until then the client must keep the buffer mapped and
    // unchanged.
    QuillmarshOutputFrameParamRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    const IOReturn status = CheckOutputFrame(c, rec, true);
    if (status != kIOReturnSuccess) {
        return status;
    }
    if (queue_.size() >= kMaxQueuedFrames) {
        return kIOReturnNoSpace;
    }
    // Completion entries and release events name a frame by its ID alone, so two queued frames may
    // not share one.
    if (std::any_of(queue_.begin(), queue_.end(),
                    [&](const QueuedFrame& f) { return f.rec.frameID == rec.frameID; })) {
        return kIOReturnExclusiveAccess;
    }
    const uint64_t scale = gQuillmarshModeDescriptions[outputMode_].timeScale;
    QueuedFrame frame;
    frame.rec = rec;
    frame.owner = &c.connection;
    frame.start = ScaleTime(rec.displayTime, scale, rec.displayTimeScale);
    // The sum is converted, not the duration by itself, so that neighbours meet exactly. From
    // scale 3 to 10, a frame at 2 lasting 1 ends at 10, where the frame at 3 starts; adding a
    // rounded duration of 3 to its start of 6 would leave a gap at 9.
    frame.end = ScaleTime(rec.displayTime + rec.displayDuration, scale, rec.displayTimeScale);
    // Rounding down can make start and end equal, and such a frame could not be on screen at any
    // position. It gets at least one unit.
    frame.end = std::max(frame.end, frame.start + 1);
    // Keeps the queue sorted by start time, with frames of equal start in order of arrival. The
    // loops in Tick depend on this order.
    const auto at =
        std::upper_bound(queue_.begin(), queue_.end(), frame.start,
                         [](uint64_t start, const QueuedFrame& f) { return start < f.start; });
    queue_.insert(at, frame);
    const uint32_t queued = uint32_t(queue_.size());
    ReplyStruct(c, &queued, sizeof queued);
    return kIOReturnSuccess;
}

IOReturn Card::StartPlayback(Ctx& c) {
    // Frames may be scheduled before this call; starting does not clear the queue. Selectors 19
    // and 20 share the record, but only 19 insists on the field being -1.
    ScheduledPlaybackStartRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    if (c.args.selector == 19 && rec.field != kStartAtAnyField) {
        Violate(c, "field is not -1");
        return kIOReturnBadArgument;
    }
    if (!outputOn_) {
        return kIOReturnNotReady;
    }
    if (playbackRunning_) {
        return kIOReturnBusy;
    }
    playbackRunning_ = true;
    playbackValue_ = rec.value;
    // Counted in units of the output mode's time scale, the same as the start and end of queued
    // frames, since Tick compares them directly.
    position_ = rec.startTime;
    stopAt_.reset();
    EnsureTicker();
    return kIOReturnSuccess;
}

// Ends playback at once and reports the remaining frames as completed with the given result, in
// queue order. It wakes event waiters but sends no stopped notification; the callers queue that
// themselves.
void Card::StopPlayback(uint8_t result) {
    playbackRunning_ = false;
    stopAt_.reset();
    for (const QueuedFrame& f : queue_) {
        completed_.push_back({f.rec.frameID, result});
    }
    if (!queue_.empty()) {
        RaiseEvents(kEventPlaybackFrameCompleted);
    }
    queue_.clear();
}

IOReturn Card::StopPlaybackMethod(Ctx& c) {
    int32_t high = 0;
    uint32_t low = 0;
    if (!ScalarS32(c, 0, &high) || !ScalarU32(c, 1, &low)) {
        return kIOReturnBadArgument;
    }
    // Joins a signed high and an unsigned low half: 1 and 5 give 4294967301. Going through
    // uint32_t keeps the sign of the high half from spreading before the shift; a high half of -1
    // still makes the whole negative.
    const int64_t stop = int64_t((uint64_t(uint32_t(high)) << 32) | low);
    uint64_t at = position_;
    if (playbackRunning_) {
        // A negative time, or one not after the current position, stops playback now. A later one
        // is only noted, and Tick stops when the position reaches it.
        if (stop < 0 || uint64_t(stop) <= position_) {
            StopPlayback(kFrameFlushed);
            QueueEvent(&c, kDeviceEventPlaybackStopped, nullptr, 0);
        } else {
            stopAt_ = uint64_t(stop);
            at = uint64_t(stop);
        }
    }
    // Answers where playback ends: the time asked for if that lies ahead, otherwise the current
    // position.
    Reply(c, {at >> 32, at & 0xFFFFFFFFu});
    return kIOReturnSuccess;
}

IOReturn Card::CompletedFrames(Ctx& c) {
    // An entry takes 2 bytes, so a room of 5 gets two entries. The oldest are handed over first
    // and removed, and the rest wait for the next call.
    const size_t n = std::min<size_t>(c.args.structOutSize / 2, completed_.size());
    std::vector<CompletedPlaybackEntry> entries(completed_.begin(), completed_.begin() + n);
    completed_.erase(completed_.begin(), completed_.begin() + n);
    ReplyStruct(c, entries.data(), n * 2);
    return kIOReturnSuccess;
}

IOReturn Card::PlaybackRunning(Ctx& c) {
    Reply(c, {playbackRunning_ ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn Card::ScheduledFrameTime(Ctx& c) {
    Reply(c, {position_ >> 32, position_ & 0xFFFFFFFFu,
              gQuillmarshModeDescriptions[outputMode_].timeScale, framesShown_ & 0xFFFFFFFFu});
    return kIOReturnSuccess;
}

IOReturn Card::ScheduledFrameID(Ctx& c) {
    Reply(c, {currentFrameID_});
    return kIOReturnSuccess;
}

// SettingMethod uses its table row without a null test, so the settings table must have a row for
// selector 27.
IOReturn Card::PreviewEvent(Ctx& c) {
    return SettingMethod(c);
}

// Selector 31 stores the mode and 30 reads it.
IOReturn Card::DefaultOutputMode(Ctx& c) {
    const HardwareDescriptionRec d = DescriptionRecord();
    if (c.args.selector == 31) {
        uint32_t mode = 0;
        if (!ScalarU32(c, 0, &mode)) {
            return kIOReturnBadArgument;
        }
        if (!ModeSupported(mode)) {
            return kIOReturnUnsupportedMode;
        }
        settings_[31] = {mode};
        return kIOReturnSuccess;
    }
    auto it = settings_.find(31);
    uint64_t mode = 0;
    if (it != settings_.end()) {
        mode = it->second[0];
    } else if (d.supportedDisplayModes != 0) {
        // With nothing stored, the lowest supported mode is the default: a mask of binary 10100
        // gives mode 2.
        mode = uint64_t(std::countr_zero(d.supportedDisplayModes));
    }
    Reply(c, {mode});
    return kIOReturnSuccess;
}

// ---- Settings ------------------------------------------------------------------------------

IOReturn Card::SettingMethod(Ctx& c) {
    // Setter and getter share a row in the settings table, and values are stored under the
    // setter's number. The row must exist, which holds for the selectors Handlers enters here from
    // FindSetting.
    const SettingRow* row = FindSetting(c.args.selector);
    if (row->setter == c.args.selector) {
        std::vector<uint64_t> values(row->count);
        for (uint32_t i = 0; i < row->count; ++i) {
            const uint64_t v = c.args.scalarIn[i];
            if (!ScalarFits(row->kinds[i], v)) {
                char text[120];
                static constexpr const char* kNames[] = {"bool 0 or 1", "zero-extended u32",
                                                         "sign-extended i32", "u64"};
                std::snprintf(text, sizeof text, "scalar %u (0x%" PRIx64 ") is not a %s", i, v,
                              kNames[int(row->kinds[i])]);
                Violate(c, text);
                return kIOReturnBadArgument;
            }
            values[i] = v;
        }
        // Stored only after the last value has passed its check, so a refused call leaves the old
        // setting whole.
        settings_[row->setter] = std::move(values);
        return kIOReturnSuccess;
    }
    std::vector<uint64_t> values(row->defaults.begin(), row->defaults.begin() + row->count);
    // A row with setter 0 belongs to a getter that nothing can set, so it answers with its
    // defaults.
    if (auto it = settings_.find(row->setter); row->setter != 0 && it != settings_.end()) {
        values = it->second;
    }
    std::copy_n(values.begin(), std::min<uint32_t>(row->count, c.args.scalarOutCount),
                c.args.scalarOut);
    c.scalarsOut = row->count;
    return kIOReturnSuccess;
}

// Methods 65 and 123 answer whether the value asked about is the one set with 64 or 122.
IOReturn Card::MatchSetting(Ctx& c) {
    uint32_t value = 0;
    if (!ScalarU32(c, 0, &value)) {
        return kIOReturnBadArgument;
    }
    const uint32_t setter = c.args.selector == 65 ? 64 : 122;
    auto it = settings_.find(setter);
    // A value that was never set counts as 0, so asking about 0 answers 1.
    const uint64_t current = it == settings_.end() ? 0 : it->second[0];
    Reply(c, {current == value ? 1u : 0u});
    return kIOReturnSuccess;
}

IOReturn Card::WriteLookupTable(Ctx& c) {
    // The structure holds addresses in the caller's memory, not the tables. Selector 115 gives a
    // cube and an optional shaper; 111 and 113 give three 1D tables. The parts are copied one
    // behind the other: 3 * 2048 = 6144 bytes for the 1D tables, or 29478 + 2048 = 31526 with a
    // cube.
    bool enable = false;
    if (!ScalarBool(c, 0, &enable)) {
        return kIOReturnBadArgument;
    }
    const bool cube = c.args.selector == 115;
    const size_t count = cube ? 2 : 3;
    uint64_t addresses[3] = {};
    std::memcpy(addresses, c.args.structIn, count * 8);
    LookupTable table;
    table.enabled = enable;
    const size_t sizes[3] = {cube ? k3DTableBytes : k1DTableBytes, k1DTableBytes, k1DTableBytes};
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        total += sizes[i];
    }
    table.bytes.assign(total, 0);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // Only the shaper may be left out. Its part then stays zero and still takes its place, so
        // the layout is the same either way.
        if (addresses[i] == 0 && !(cube && i == 1)) {
            Violate(c, "table address 0");
            return kIOReturnBadArgument;
        }
        if (addresses[i] != 0 && !CopyFromCaller(&table.bytes[at], addresses[i], sizes[i])) {
            Violate(c, "table not readable");
            return kIOReturnVMError;
        }
        at += sizes[i];
    }
    // Reached only when every part was read, so a failed write leaves the earlier table in force.
    lookupTables_[c.args.selector] = std::move(table);
    return kIOReturnSuccess;
}

IOReturn Card::ReadLookupTable(Ctx& c) {
    // A reader's selector is one above its writer's: 112 reads what 111 stored, and 116 reads 115.
    const uint32_t writer = c.args.selector - 1;
    const bool cube = writer == 115;
    const size_t count = cube ? 2 : 3;
    uint64_t addresses[3] = {};
    std::memcpy(addresses, c.args.structIn, count * 8);
    const size_t sizes[3] = {cube ? k3DTableBytes : k1DTableBytes, k1DTableBytes, k1DTableBytes};
    LookupTable identity;
    const LookupTable* table = &identity;
    if (auto it = lookupTables_.find(writer); it != lookupTables_.end()) {
        table = &it->second;
    } else {
        // A table never written reads as the identity ramp (and an empty cube).
        for (size_t i = 0; i < count; ++i) {
            const size_t from = identity.bytes.size();
            identity.bytes.resize(from + sizes[i]);
            if (!(cube && i == 0)) {
                // Entry e holds e, from 0 to 1023 in a 2048-byte table. The cube keeps the zeros
                // that resize put there.
                for (uint16_t e = 0; e < sizes[i] / 2; ++e) {
                    std::memcpy(&identity.bytes[from + e * 2], &e, 2);
                }
            }
        }
    }
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        if (addresses[i] == 0 && !(cube && i == 1)) {
            Violate(c, "table address 0");
            return kIOReturnBadArgument;
        }
        // The parts before a failing one have already been written to the caller's memory by then.
        if (addresses[i] != 0 && !CopyToCaller(addresses[i], &table->bytes[at], sizes[i])) {
            Violate(c, "table not writable");
            return kIOReturnVMError;
        }
        at += sizes[i];
    }
    const uint64_t enabled = table->enabled ? 1 : 0;
    ReplyStruct(c, &enabled, sizeof enabled);
    return kIOReturnSuccess;
}

IOReturn Card::ConfigurationRegister(Ctx& c) {
    uint32_t a = 0, b = 0;
    if (!ScalarU32(c, 0, &a) || !ScalarU32(c, 1, &b)) {
        return kIOReturnBadArgument;
    }
    // The two scalars form one key, the first in the upper half: 1 and 2 give 0x100000002. A
    // register that was not written reads as 0, because operator[] creates it.
    const uint64_t key = (uint64_t(a) << 32) | b;
    if (c.args.selector == 148) {
        uint32_t value = 0;
        if (!ScalarU32(c, 2, &value)) {
            return kIOReturnBadArgument;
        }
        configRegisters_[key] = value;
        return kIOReturnSuccess;
    }
    Reply(c, {configRegisters_[key]});
    return kIOReturnSuccess;
}

IOReturn Card::FPGARegister(Ctx& c) {
    int32_t reg = 0;
    if (!ScalarS32(c, 0, &reg)) {
        return kIOReturnBadArgument;
    }
    if (c.args.selector == 150) {
        uint32_t value = 0;
        if (!ScalarU32(c, 1, &value)) {
            return kIOReturnBadArgument;
        }
        // The signed number is widened to 64 bits before it becomes the key. The read below does
        // the same, so a negative register finds its own value again.
        fpgaRegisters_[uint64_t(int64_t(reg))] = value;
        return kIOReturnSuccess;
    }
    Reply(c, {fpgaRegisters_[uint64_t(int64_t(reg))]});
    return kIOReturnSuccess;
}

IOReturn Card::BridgeByte(Ctx& c) {
    uint32_t offset = 0;
    if (!ScalarU32(c, 0, &offset)) {
        return kIOReturnBadArgument;
    }
    if (offset >= bridgeSpace_.size()) {
        return kIOReturnBadArgument;
    }
    Reply(c, {bridgeSpace_[offset]});
    return kIOReturnSuccess;
}

IOReturn Card::DriverAttribute(Ctx& c) {
    uint32_t attribute = 0;
    if (!ScalarU32(c, 0, &attribute)) {
        return kIOReturnBadArgument;
    }
    // Selector 194 stores the full 64-bit value with no range check; 195 reads it back and answers
    // 0 for an attribute that was not set.
    if (c.args.selector == 194) {
        attributes_[attribute] = c.args.scalarIn[1];
        return kIOReturnSuccess;
    }
    auto it = attributes_.find(attribute);
    Reply(c, {it == attributes_.end() ? 0 : it->second});
    return kIOReturnSuccess;
}

// ---- Keying --------------------------------------------------------------------------------

IOReturn Card::Keying(Ctx& c) {
    const uint32_t s = c.args.selector;
    if (s == 158) {
        // Switching the keyer off leaves level, mix and ramp settings alone, so they still apply
        // when 157 switches it on again.
        blend_.on = false;
        return kIOReturnSuccess;
    }
    // The method table must not accept more than four scalars for these selectors, since the loop
    // fills this array by the caller's count.
    uint32_t v[4] = {};
    for (uint32_t i = 0; i < c.args.scalarInCount; ++i) {
        if (!ScalarU32(c, i, &v[i])) {
            return kIOReturnBadArgument;
        }
    }
    const HardwareDescriptionRec d = DescriptionRecord();
    switch (s) {
        case 157:
            if (v[0] > 1) {
                return kIOReturnBadArgument;
            }
            // Mode 1 is external keying and 0 internal; each needs its own hardware flag.
            if (!(d.hardwareFlags &
                  (v[0] == 1 ? HardwareFlagExternalKeyer : HardwareFlagInternalKeyer))) {
                return kIOReturnUnsupported;
            }
            blend_.on = true;
            blend_.mode = v[0];
            break;
        case 159:
            blend_.level = v[0];
            break;
        case 160:
        case 161:
            blend_.rampUp = s == 160;
            blend_.transition = v[0];
            // A ramp of no length takes effect here at once. Others move with AdvanceBlend, one
            // step for each output interrupt.
            if (v[0] == 0) {
                blend_.mix = blend_.rampUp ? kMixFull : 0;
            }
            break;
        case 162:
            blend_.autoBlend = v[3] != 0;
            blend_.autoTransition = v[0];
            blend_.autoOn = v[1];
            blend_.autoOff = v[2];
            // A new timed blend starts again at the ramp up but keeps the current mix, so the
            // first ramp may be shorter than the rest.
            autoPhase_ = 0;
            autoCount_ = 0;
            break;
    }
    return kIOReturnSuccess;
}

// Moves the mix one step; Tick calls it once per output interrupt while the keyer is on.
void Card::AdvanceBlend() {
    auto ramp = [&](bool up, uint32_t transition) {
        // Rounded up so that the ramp ends within the given number of frames: 65536 over 30 frames
        // gives 2185 a step, which passes full scale on the 30th and is clipped. Rounding down
        // would need a 31st.
        const uint32_t step = transition == 0 ? kMixFull : (kMixFull + transition - 1) / transition;
        // Going down, the mix is compared with the step first, because it is unsigned and would
        // wrap below 0.
        blend_.mix = up ? std::min(kMixFull, blend_.mix + step)
                        : (blend_.mix > step ? blend_.mix - step : 0);
    };
    if (blend_.autoBlend) {
        // Up, hold on, down, hold off: the timed blend the keyer starts.
        switch (autoPhase_) {
            case 0:
                ramp(true, blend_.autoTransition);
                if (blend_.mix == kMixFull) {
                    autoPhase_ = 1;
                    autoCount_ = 0;
                }
                break;
            case 1:
                // Counts before comparing, so the hold lasts autoOn interrupts, and one interrupt
                // even when autoOn is 0.
                if (++autoCount_ >= blend_.autoOn) {
                    autoPhase_ = 2;
                }
                break;
            case 2:
                ramp(false, blend_.autoTransition);
                if (blend_.mix == 0) {
                    autoPhase_ = 3;
                    autoCount_ = 0;
                }
                break;
            default:
                if (++autoCount_ >= blend_.autoOff) {
                    autoPhase_ = 0;
                }
                break;
        }
        return;
    }
    ramp(blend_.rampUp, blend_.transition);
}

IOReturn Card::Multicamera(Ctx& c) {
    if (c.args.selector == 164) {
        Reply(c, {multicam_[2]});
        return kIOReturnSuccess;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t v = 0;
        if (!ScalarU32(c, i, &v)) {
            return kIOReturnBadArgument;
        }
        if (i == 2 && v > 0xFF) {
            Violate(c, "scalar 2 is not a zero-extended byte");
            return kIOReturnBadArgument;
        }
        multicam_[i] = v;
    }
    return kIOReturnSuccess;
}

IOReturn Card::APINotification(Ctx& c) {
    // Selector 193 adds a record and 192 takes the oldest. At 64 records the oldest is lost to
    // make room, and an empty list answers with a zeroed record, not an error.
    if (c.args.selector == 193) {
        APINotificationRec rec;
        std::memcpy(&rec, c.args.structIn, sizeof rec);
        if (apiNotifications_.size() >= kMaxAPINotifications) {
            apiNotifications_.pop_front();
        }
        apiNotifications_.push_back(rec);
        // Tells both kinds of listener: calls in WaitForEvents and notification sinks. Neither
        // gets the record itself; a client fetches it with 192.
        RaiseEvents(kEventAPINotification);
        QueueEvent(&c, kDeviceEventAPINotification, nullptr, 0);
        return kIOReturnSuccess;
    }
    APINotificationRec rec{};
    if (!apiNotifications_.empty()) {
        rec = apiNotifications_.front();
        apiNotifications_.pop_front();
    }
    ReplyStruct(c, &rec, sizeof rec);
    return kIOReturnSuccess;
}

// The entry in Handlers for selectors that nothing else claims.
IOReturn Card::Unsupported(Ctx&) {
    return kIOReturnUnsupported;
}

IOReturn Card::Nothing(Ctx&) {
    return kIOReturnSuccess;
}

// Method 188: a card on the PCI bus has no USB link to slow down; the request is only noted.
IOReturn Card::ForceUSB2(Ctx&) {
    settings_[188] = {1};
    return kIOReturnSuccess;
}

// ---- Ticker ----------------------------------------------------------------------------------

uint64_t Card::FramePeriodNs() const {
    if (!outputOn_ && !inputOn_) {
        return 20000000;  // audio alone: an interrupt every 20 ms
    }
    const DisplayModeDescription& mode =
        gQuillmarshModeDescriptions[outputOn_ ? outputMode_ : inputMode_];
    // A frame of 1001 units at scale 30000 lasts 33366666 ns. When output and input both run, the
    // output mode sets the pace for both.
    return uint64_t(mode.frameDuration) * 1000000000u / mode.timeScale;
}

// Must be called with m_ held, which keeps two callers from creating two threads. The thread is
// made once and sleeps when there is nothing to do.
void Card::EnsureTicker() {
    if (!ticker_.joinable() && !stopTicker_) {
        ticker_ = std::thread([this] { TickerLoop(); });
    }
}

void Card::TickerLoop() {
    using Clock = std::chrono::steady_clock;
    // Held for the whole loop except while sleeping and while sending notifications.
    std::unique_lock lk(m_);
    bool running = false;
    Clock::time_point next;
    while (!stopTicker_) {
        if ((!outputOn_ && !inputOn_ && !audioOutOn_ && !audioInOn_) || unplugged_) {
            // With nothing running there is no deadline, only the wait for tickerWake_, so code
            // that turns something on must notify it. Clearing the flag makes the next start count
            // a full period from that moment.
            running = false;
            tickerWake_.wait(lk);
            continue;
        }
        const auto period = std::chrono::nanoseconds(FramePeriodNs());
        if (!running) {
            running = true;
            next = Clock::now() + period;
        }
        if (tickerWake_.wait_until(lk, next) != std::cv_status::timeout) {
            continue;  // woken: look at the state again, the deadline stands
        }
        // The wait released m_, so the output may have been turned off or the card told to stop in
        // the meantime.
        if ((!outputOn_ && !inputOn_ && !audioOutOn_ && !audioInOn_) || stopTicker_) {
            continue;
        }
        Outbox outbox;
        Tick(outbox);
        // Counted from the last deadline, not from now, so small delays do not add up and the
        // average rate stays right.
        next += period;
        const auto now = Clock::now();
        if (now > next + 4 * period) {
            next = now + period;  // fell far behind (a stopped debugger): do not race to catch up
        }
        // Sinks run without m_, as in Call. The loop tests the state again after relocking.
        lk.unlock();
        outbox.Send();
        lk.lock();
    }
}

// Does the work of one interrupt with m_ held: audio, then input, then output. Notifications are
// left in the Outbox for the ticker to send.
void Card::Tick(Outbox& outbox) {
    if (audioOutOn_ || audioInOn_) {
        TickAudio(FramePeriodNs());
    }
    if (inputOn_) {
        TickInput();
    }
    if (!outputOn_) {
        return;
    }
    ++interrupts_;
    // Published before RaiseEvents below, so a client woken by this interrupt finds the new
    // counter on the page. The page carries the low 32 bits of the count.
    PublishOutputInterrupt(statusPage_.data(), uint32_t(interrupts_), MonotonicNs());
    uint32_t events = kEventVideoOutputInterrupt;

    if (playbackRunning_) {
        // This count tells later whether any frame completed in this tick, played, late or
        // unreadable.
        const size_t before = completed_.size();
        // Frames whose time is over complete in time order; the frame whose time has come is
        // read from its buffer and shown.
        while (!queue_.empty() && queue_.front().end <= position_) {
            const QueuedFrame& f = queue_.front();
            // A frame that was on screen counts as played; one whose time passed before a tick
            // could show it is dropped late. With a position that moves by 1000, a frame from 1000
            // to 2000 is shown at 1000 and completes at 2000.
            completed_.push_back({f.rec.frameID, f.shown ? kFramePlayed : kFrameDroppedLate});
            queue_.pop_front();
        }
        for (auto it = queue_.begin(); it != queue_.end() && it->start <= position_;) {
            // The queue is sorted by start, so an expired frame can sit behind a longer one still
            // on screen. It is passed over here and completes once it reaches the front.
            if (it->end <= position_ || it->shown) {
                ++it;
                continue;
            }
            StoredFrame frame;
            if (!ReadPicture(it->rec, &frame)) {
                // An unreadable buffer ends the frame at once, and the loop tries the next one due
                // in this same tick.
                completed_.push_back({it->rec.frameID, kFrameUnreadable});
                it = queue_.erase(it);
                continue;
            }
            it->shown = true;
            currentFrameID_ = it->rec.frameID;
            Show(std::move(frame));
            // At most one frame goes on screen in a tick.
            break;
        }
        if (completed_.size() != before) {
            events |= kEventPlaybackFrameCompleted;
        }
        // Moves on after showing, so the frame shown was the one due at the old position.
        position_ += gQuillmarshModeDescriptions[outputMode_].frameDuration;
        if (stopAt_ && position_ >= *stopAt_) {
            // This raises its own completion event for the frames it flushes; the count taken
            // above does not include them.
            StopPlayback(kFrameFlushed);
            QueueEventLocked(outbox, kDeviceEventPlaybackStopped, nullptr, 0);
        }
    }
    if (blend_.on) {
        AdvanceBlend();
    }
    // A configured dump follows the output at most four times a second.
    if (dumpDirty_ && MonotonicNs() - lastDumpNs_ >= 250000000u) {
        SaveDumpLocked();
    }
    // Comes last so that waiters wake to the finished state of this tick.
    RaiseEvents(events);
}

// Needs m_ held, and keeps it while the file is written. Writes if a frame was shown since the
// last dump or if no dump was made yet, which lastDumpNs_ of 0 stands for.
void Card::SaveDumpLocked() {
    if (!config_.dumpPath.empty() && shown_ && (dumpDirty_ || lastDumpNs_ == 0)) {
        WriteFrameDump(*shown_, config_.dumpPath);
        dumpDirty_ = false;
        lastDumpNs_ = MonotonicNs();
    }
}

// ---- Test side -------------------------------------------------------------------------------

std::vector<CallRecord> Card::Calls() const {
    // Returns a copy, so a test can go through the log while clients keep calling.
    std::lock_guard lk(m_);
    return calls_;
}

void Card::ClearCalls() {
    std::lock_guard lk(m_);
    calls_.clear();
}

std::vector<Violation> Card::Violations() const {
    std::lock_guard lk(m_);
    return violations_;
}

void Card::ClearViolations() {
    std::lock_guard lk(m_);
    violations_.clear();
}

// Replaces an earlier script for the selector. A positive times counts down in Call; 0 or less
// keeps the script until ClearScripts. The handler does not run while a script is in force, so the
// card's state stays as it was.
void Card::ScriptReply(uint32_t selector, ScriptedReply reply) {
    std::lock_guard lk(m_);
    scripts_[selector] = std::move(reply);
}

void Card::ClearScripts() {
    std::lock_guard lk(m_);
    scripts_.clear();
}

// A status of 0 removes the fault, because Open takes 0 to mean none.
void Card::FailOpen(IOReturn status, int times) {
    std::lock_guard lk(m_);
    openFault_ = {status, times};
}

void Card::FailMap(uint32_t memoryType, IOReturn status, int times) {
    std::lock_guard lk(m_);
    mapFaults_[memoryType] = {status, times};
}

void Card::ClearFaults() {
    std::lock_guard lk(m_);
    openFault_ = {};
    mapFaults_.clear();
}

// Acts as if the card were pulled out: streams stop and queued frames vanish with no completion
// entry or event. Connections stay registered, but their calls answer kIOReturnNoDevice, and
// blocked ones wake to the same answer unless their condition is already met.
void Card::Unplug() {
    {
        std::lock_guard lk(m_);
        if (unplugged_) {
            return;
        }
        unplugged_ = true;
        outputOn_ = false;
        playbackRunning_ = false;
        queue_.clear();
        inputOn_ = false;
        provided_.clear();
        audioOutOn_ = audioInOn_ = false;
        for (Connection* connection : connections_) {
            // Sinks are dropped here, so later events reach nobody.
            connection->sink_ = nullptr;
        }
        SaveDumpLocked();
        changed_.notify_all();
    }
    tickerWake_.notify_all();
}

bool Card::IsUnplugged() const {
    std::lock_guard lk(m_);
    return unplugged_;
}

// Lets a test wait until a client is really blocked in WaitForEvents before raising an event,
// which would otherwise be lost. Calls in WaitPreview are not counted.
size_t Card::EventWaiters() const {
    std::lock_guard lk(m_);
    return waiters_.size();
}

// Taken under one lock, so the fields belong to the same moment and not to two different ticks.
OutputState Card::Output() const {
    std::lock_guard lk(m_);
    OutputState s;
    s.on = outputOn_;
    s.displayMode = outputMode_;
    s.flags = outputFlags_;
    s.interrupts = interrupts_;
    s.playbackRunning = playbackRunning_;
    s.playbackPosition = position_;
    s.queuedFrames = uint32_t(queue_.size());
    s.completedFrames = uint32_t(completed_.size());
    return s;
}

BlendState Card::Blend() const {
    std::lock_guard lk(m_);
    return blend_;
}

// Empty until a first frame is shown. The last frame stays available after the output is turned
// off.
std::optional<StoredFrame> Card::LastOutputFrame() const {
    std::lock_guard lk(m_);
    return shown_;
}

// Looked up by the setter's selector. An empty result means it was not set; defaults are not
// filled in as they are for a client.
std::vector<uint64_t> Card::Setting(uint32_t setSelector) const {
    std::lock_guard lk(m_);
    auto it = settings_.find(setSelector);
    return it == settings_.end() ? std::vector<uint64_t>{} : it->second;
}

// Sends an event of the test's choice to the connections with a sink, after releasing m_ as Call
// does.
void Card::SendDeviceEvent(uint32_t type, uint32_t argument) {
    Outbox outbox;
    {
        std::lock_guard lk(m_);
        QueueEventLocked(outbox, type, &argument, sizeof argument);
    }
    outbox.Send();
}

// Waits for count further interrupts from now, not for a total, and returns false when the time
// runs out first. A negative timeout waits without limit, which does not end if the output stays
// off.
bool Card::WaitForInterrupts(uint64_t count, int timeoutMs) const {
    std::unique_lock lk(m_);
    const uint64_t target = interrupts_ + count;
    const auto reached = [&] { return interrupts_ >= target; };
    if (timeoutMs < 0) {
        changed_.wait(lk, reached);
        return true;
    }
    return changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), reached);
}

// ---- Dispatch --------------------------------------------------------------------------------

const std::array<Card::Handler, kCardMethodCount>& Card::Handlers() {
    // Built once on first use; C++ makes other threads wait until it is ready. The order matters:
    // Unsupported fills the table, the settings table overwrites its own selectors, and the
    // entries below overwrite both.
    static const std::array<Handler, kCardMethodCount> table = [] {
        std::array<Handler, kCardMethodCount> t{};
        t.fill(&Card::Unsupported);
        for (uint32_t s = 0; s < kCardMethodCount; ++s) {
            if (FindSetting(s) != nullptr) {
                t[s] = &Card::SettingMethod;
            }
        }
        t[0] = &Card::DeviceInfo;
        t[1] = &Card::AudioChannels;
        t[2] = &Card::SubDeviceInfo;
        t[3] = &Card::Description;
        t[4] = &Card::SerialDescription;
        t[5] = &Card::HardwareUsable;
        t[6] = &Card::Reinitialise;
        t[7] = &Card::PersistentIdentifier;
        t[8] = &Card::FirmwareVersion;
        t[9] = &Card::BusyState;
        t[10] = &Card::WaitForEvents;
        t[11] = &Card::AbortWait;
        t[12] = &Card::OutputOn;
        t[13] = &Card::OutputOff;
        t[14] = &Card::ScheduleFrame;
        t[15] = &Card::DrawNowCount;
        t[16] = &Card::DrawNowGet;
        t[17] = &Card::DrawNowComplete;
        t[18] = &Card::DrawFrameNow;
        t[19] = t[20] = &Card::StartPlayback;
        t[21] = &Card::StopPlaybackMethod;
        t[22] = &Card::CompletedFrames;
        t[23] = &Card::PlaybackRunning;
        t[24] = &Card::ScheduledFrameTime;
        t[27] = &Card::PreviewEvent;
        t[28] = &Card::WaitPreview;
        t[29] = &Card::ScheduledFrameID;
        t[30] = t[31] = &Card::DefaultOutputMode;
        t[32] = t[33] = &Card::InputOnOff;
        t[34] = t[35] = &Card::InputMode;
        t[36] = &Card::InputBufferSize;
        t[37] = &Card::ProvideInputFrame;
        t[38] = &Card::ReleaseSecondField;
        t[39] = &Card::CompletedInputFrame;
        t[40] = &Card::FlushedInputFrames;
        t[41] = t[42] = t[43] = t[44] = &Card::InputQueue;
        t[45] = &Card::InputTimestamp;
        t[46] = &Card::SupportsInputMode;
        t[47] = &Card::Nothing;
        // Selector 53 is left out here, so it goes to SettingMethod if the settings table has it
        // and to Unsupported if not.
        t[48] = t[49] = t[50] = t[51] = t[52] = t[54] = &Card::AudioOutput;
        t[55] = t[56] = t[57] = t[58] = t[59] = &Card::AudioInput;
        t[182] = t[183] = &Card::AudioDeviceID;
        for (uint32_t s = 138; s <= 144; ++s) {
            t[s] = &Card::Serial;
        }
        t[152] = t[153] = t[154] = &Card::Identification;
        t[186] = t[187] = &Card::OEMProm;
        t[188] = &Card::ForceUSB2;
        // These have to come after the settings loop, so that they win should the settings table
        // list the same selectors.
        t[65] = t[123] = &Card::MatchSetting;
        t[111] = t[113] = t[115] = &Card::WriteLookupTable;
        t[112] = t[114] = t[116] = &Card::ReadLookupTable;
        t[147] = t[148] = &Card::ConfigurationRegister;
        t[149] = t[150] = &Card::FPGARegister;
        t[155] = &Card::BridgeByte;
        for (uint32_t s = 157; s <= 162; ++s) {
            t[s] = &Card::Keying;
        }
        t[163] = t[164] = &Card::Multicamera;
        t[165] = &Card::Nothing;
        t[192] = t[193] = &Card::APINotification;
        t[194] = t[195] = &Card::DriverAttribute;
        return t;
    }();
    return table;
}

}  // namespace PellorinSim
