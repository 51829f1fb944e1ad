// Video output of the virtual card: on and off, the status page, draw-now and frames shown at
// once.
#include "OutputArea.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Card.h"
#include "FrameDump.h"
#include "hardware/CardDriver.h"
#include "hardware/DisplayModes.h"
#include "hardware/PixelFormats.h"
#include "sim-memory/CallerMemory.h"

namespace qmh::pellorinsim {
namespace {

// Runs the output side of the card: a mode is turned on, pictures arrive through drawFrameNow, a
// draw-now buffer or scheduled playback, and show keeps the latest one for the dump. Sizes and
// format rules come from the mode in outputMode_, so checkOutputFrame and drawNowGet refuse while
// output is off. init must run first, since it creates the status page that interrupt writes and
// the buffers that drawNowGet lends out. One buffer is lent at a time, marked by drawNowPending_;
// turning output off or changing its mode takes the loan back.
constexpr size_t kStatusPageSize = 4096;

uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The card shows every pixel format the system knows.
bool knownOutputFormat(uint32_t format) {
    return qmh::pixelformats::find(format) != nullptr;
}

// Names a format for a violation text. Codes from 0x10000 up are read as four characters, high
// byte first, so 0x76323130 gives 'v210'; smaller codes print as numbers, so 32 gives 32.
std::string formatName(uint32_t format) {
    char text[32];
    if (format >= 0x10000) {
        std::snprintf(text, sizeof text, "'%c%c%c%c'", char(format >> 24), char(format >> 16),
                      char(format >> 8), char(format));
    } else {
        std::snprintf(text, sizeof text, "%u", format);
    }
    return text;
}

template <typename T>
void atomicStore(uint8_t* base, size_t offset, T value) {
    std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset))
        .store(value, std::memory_order_release);
}

// Publishes an output interrupt on the status page. Readers take the counter, the time stamp and
// the value, then the counter again, and accept the set when the two counter reads agree; they
// cannot tell a counter that is being rewritten from one that is not. So a set is torn-free only
// if no moment exists at which the counter and the fields disagree: the counter and the time
// stamp change in one 16-byte store (with the signature, which stays 187), and the value word,
// outside that store, never changes (see Init).
void publishOutputInterrupt(uint8_t* page, uint32_t counter, uint64_t timestamp) {
    // The counter takes the upper half: counter 5 adds 5 << 32, which a little-endian machine
    // keeps in bytes 4 to 7, next to the signature in bytes 0 to 3.
    const uint64_t low = uint64_t(kStatusPageSignature) | uint64_t(counter) << 32;
#if defined(__x86_64__)
    auto* block = reinterpret_cast<unsigned __int128*>(page);
    // These two reads may come from different moments, which does not matter: they are a first
    // guess at the old contents. When the guess is wrong, cmpxchg16b stores nothing and loads the
    // current 16 bytes into seenLow and seenHigh, so the next round compares against fresh values.
    // The instruction needs the block aligned to 16 bytes.
    uint64_t seenLow = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(page)).load();
    uint64_t seenHigh = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(page + 8)).load();
    bool stored = false;
    do {
        asm volatile("lock cmpxchg16b %[block]"
                     : "=@ccz"(stored), [block] "+m"(*block), "+a"(seenLow), "+d"(seenHigh)
                     : "b"(low), "c"(timestamp)
                     : "memory");
    } while (!stored);
#else
    // No 16-byte store: the time stamp first, the counter last. A reader that takes both counter
    // reads between these two stores gets the new time stamp with the old counter.
    atomicStore<uint64_t>(page, 8, timestamp);
    atomicStore<uint64_t>(page, 0, low);
#endif
}

}  // namespace

using S = CardSelector;

OutputArea::OutputArea(Card& card) : CardPart(card) {}

bool OutputArea::init(uint32_t pageValue) {
    // Programs read the status page; only the card writes it.
    if (!statusPage_.create("pellorin-status", kStatusPageSize, DriverMemory::Access::kReadOnly)) {
        return false;
    }
    atomicStore<uint32_t>(statusPage_.data(), 0, kStatusPageSignature);
    // The value published with each interrupt: fixed, so that it cannot tear from the counter.
    atomicStore<uint32_t>(statusPage_.data(), 16, pageValue);
    uint64_t size = config_.drawNowBufferSize;
    // Without a configured size, each buffer is made for the largest supported mode at 4 bytes a
    // pixel; 1920 x 1080 takes 8294400 bytes.
    if (size == 0) {
        const uint64_t modes =
            config_.supportedDisplayModes != 0 ? config_.supportedDisplayModes : kSDAndHDModes;
        for (uint32_t m = 0; m < kDisplayModeUnrecognised; ++m) {
            if (modes & (uint64_t(1) << m)) {
                const auto& d = gQuillmarshModeDescriptions[m];
                size = std::max<uint64_t>(size, uint64_t(d.width) * d.height * 4);
            }
        }
        size = std::max<uint64_t>(size, 4096);
    }
    for (uint32_t i = 0; i < config_.drawNowBufferCount; ++i) {
        auto buffer = std::make_unique<DriverMemory>();
        if (!buffer->create("pellorin-drawnow", size)) {
            return false;
        }
        drawNowBuffers_.push_back(std::move(buffer));
    }
    return true;
}

void OutputArea::addRoutes(Routes& r) {
    r.on(S::VideoOutputOn, this, &OutputArea::outputOn);
    r.on(S::VideoOutputOff, this, &OutputArea::outputOff);
    r.on(S::GetDrawFrameNowSyncFrameCount, this, &OutputArea::drawNowCount);
    r.on(S::GetDrawFrameNowSyncFrame, this, &OutputArea::drawNowGet);
    r.on(S::CompleteDrawFrameNowSyncFrame, this, &OutputArea::drawNowComplete);
    r.on(S::DrawFrameNow, this, &OutputArea::drawFrameNow);
    r.on(S::WaitForVideoOutputPreviewEvent, this, &OutputArea::waitPreview);
    r.on(S::GetDefaultVideoOutputMode, this, &OutputArea::defaultOutputMode);
    r.on(S::SetDefaultVideoOutputMode, this, &OutputArea::defaultOutputMode);
}

void OutputArea::fill(OutputState& s) const {
    s.on = outputOn_;
    s.displayMode = outputMode_;
    s.flags = outputFlags_;
    s.interrupts = interrupts_;
}

const DriverMemory* OutputArea::memory(uint32_t type) const {
    if (type == kStatusPageMemoryType) {
        return &statusPage_;
    }
    if (type >= kDrawFrameNowBufferMemoryTypeBase &&
        type - kDrawFrameNowBufferMemoryTypeBase < drawNowBuffers_.size()) {
        return drawNowBuffers_[type - kDrawFrameNowBufferMemoryTypeBase].get();
    }
    return nullptr;
}

void OutputArea::interrupt() {
    ++interrupts_;
    publishOutputInterrupt(statusPage_.data(), uint32_t(interrupts_), monotonicNs());
}

void OutputArea::saveDumpIfDue() {
    // A configured dump follows the output at most four times a second.
    if (dumpDirty_ && monotonicNs() - lastDumpNs_ >= 250000000u) {
        saveDumpLocked();
    }
}

void OutputArea::forget(Connection& connection) {
    // Just the connection holding the buffer gives up the loan. Without this, a program that goes
    // away before completing would leave drawNowGet answering busy to the others.
    if (drawNowOwner_ == &connection) {
        drawNowPending_ = -1;
        drawNowOwner_ = nullptr;
    }
}

void OutputArea::unplug() {
    outputOn_ = false;
}

IOReturn OutputArea::outputOn(Ctx& c) {
    uint32_t mode = 0, flags = 0;
    if (!scalarU32(c, 0, &mode) || !scalarU32(c, 1, &flags)) {
        return kIOReturnBadArgument;
    }
    if (!modeSupported(mode)) {
        return kIOReturnUnsupportedMode;
    }
    if (outputOn_ && mode != outputMode_) {
        // A buffer handed out for the old picture size may be too small for the new one.
        drawNowPending_ = -1;
        // Queued frame times are in the old mode's time scale, so they cannot stay either; halt
        // hands the frames back with released events.
        card_.playback.halt(c.outbox);
    }
    const bool wasOn = outputOn_;
    outputOn_ = true;
    outputMode_ = mode;
    outputFlags_ = flags;
    // Programs hear of the start just when output was off; a second call that changes mode or
    // flags takes effect without this event.
    if (!wasOn) {
        queueEvent(&c, kDeviceEventOutputStarted, &mode, sizeof mode);
    }
    ensureTicker();
    tickerWake_.notify_all();
    return kIOReturnSuccess;
}

IOReturn OutputArea::outputOff(Ctx& c) {
    if (!outputOn_) {
        return kIOReturnSuccess;
    }
    // Cleared before changed_ is notified, so that a waitPreview woken by it finds output off and
    // can end as aborted.
    outputOn_ = false;
    drawNowPending_ = -1;
    card_.playback.halt(c.outbox);
    queueEvent(&c, kDeviceEventOutputStopped, nullptr, 0);
    saveDumpLocked();
    changed_.notify_all();
    tickerWake_.notify_all();
    return kIOReturnSuccess;
}

// Shared by drawFrameNow and scheduleFrame. Address, size and row byte errors are reported through
// violate; a frame that the running mode or the hardware flags do not allow is just refused. The
// caller's pixels are not touched here; readPicture copies them later and can still fail.
IOReturn OutputArea::checkOutputFrame(Ctx& c, const QuillmarshOutputFrameParamRec& rec,
                                      bool scheduled) {
    if (!outputOn_) {
        return kIOReturnNotReady;
    }
    char text[200];
    if (rec.frameBuffer == 0) {
        violate(c, "frame buffer address 0");
        return kIOReturnBadArgument;
    }
    if (rec.width == 0 || rec.height == 0) {
        violate(c, "frame of no pixels");
        return kIOReturnBadArgument;
    }
    if (!knownOutputFormat(rec.pixelFormat)) {
        return kIOReturnUnsupported;
    }
    const uint64_t need = rowBytesForFormat(rec.pixelFormat, rec.width);
    if (rec.rowBytes < need) {
        std::snprintf(text, sizeof text,
                      "row bytes %u below the %" PRIu64 " a line of %u pixels of %s takes",
                      rec.rowBytes, need, rec.width, formatName(rec.pixelFormat).c_str());
        violate(c, text);
        return kIOReturnBadArgument;
    }
    if (rec.activeRowBytes > rec.rowBytes) {
        std::snprintf(text, sizeof text, "active row bytes %u above row bytes %u",
                      rec.activeRowBytes, rec.rowBytes);
        violate(c, text);
        return kIOReturnBadArgument;
    }
    const DisplayModeDescription& mode = gQuillmarshModeDescriptions[outputMode_];
    if (rec.width > mode.width || rec.height > mode.height) {
        return kIOReturnBadArgument;
    }
    const HardwareDescriptionRec d = descriptionRecord();
    const uint32_t f = rec.pixelFormat;
    const bool rgb8 = f == qmhFormat8BitARGB || f == qmhFormat8BitBGRA;
    const bool rgbx = f == qmhFormat10BitRGBX || f == qmhFormat10BitRGBXLE ||
                      f == qmhFormat10BitRGBX_FULL || f == qmhFormat10BitRGBXLE_FULL;
    const bool sd = mode.width <= 720;
    bool allowed = true;
    if (f == qmhFormat10BitRGB) {
        allowed = (d.hardwareFlags & HardwareFlagR210Output) != 0;
    } else if (rgbx) {
        allowed = (d.hardwareFlags & HardwareFlagRGBXOutput) != 0;
    } else if (f == qmhFormat10BitYUVA) {
        allowed = sd;
    } else if (f == qmhFormat10BitYUV) {
        // Here the frame's own width counts, so with the flag set a picture 720 pixels wide still
        // passes in an HD mode.
        allowed = !(d.hardwareFlags & HardwareFlagV210As2vuyInHD) || rec.width <= 720;
    }
    if (rgb8) {
        // Each restriction is a hardware flag matched with a property of the mode. 4K works the
        // other way round: RGB is refused unless its flag is present. frameRate has 16 fraction
        // bits, so 50 << 16 = 3276800 stands for 50 frames a second, and a 1080 mode at 30
        // (1966080) escapes the last test.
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
    // Scheduled frames are converted with displayTimeScale as the divisor, so zero must stop here.
    // Frames shown at once do not use these fields.
    if (scheduled && (rec.displayTimeScale == 0 || rec.displayDuration == 0)) {
        return kIOReturnBadArgument;
    }
    return kIOReturnSuccess;
}

// Copies the picture with its row padding removed: if a line takes 5120 bytes and the caller's
// rows lie 5184 apart, the stored rows lie 5120 apart. Returns false when the caller's rows cannot
// be copied; the frame is then filled in part, and both callers drop it.
bool OutputArea::readPicture(const QuillmarshOutputFrameParamRec& rec, StoredFrame* out) {
    const uint64_t rowSize = rowBytesForFormat(rec.pixelFormat, rec.width);
    out->pixelFormat = rec.pixelFormat;
    out->width = rec.width;
    out->height = rec.height;
    out->rowBytes = uint32_t(rowSize);
    out->frameFlags = rec.frameFlags;
    out->frameID = rec.frameID;
    // With metadata alone, the pixel bytes stay empty and the caller's buffer is not read, so an
    // unreadable one goes unnoticed.
    if (config_.metadataOnly) {
        return true;
    }
    out->bytes.resize(rowSize * rec.height);
    return qmh::simmemory::copyRowsFromCaller(out->bytes.data(), rec.frameBuffer, rec.rowBytes,
                                              rowSize, rec.height);
}

void OutputArea::show(StoredFrame frame) {
    frame.sequence = ++framesShown_;
    shown_ = std::move(frame);
    dumpDirty_ = !config_.dumpPath.empty();
}

IOReturn OutputArea::drawFrameNow(Ctx& c) {
    QuillmarshOutputFrameParamRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    const IOReturn status = checkOutputFrame(c, rec, false);
    if (status != kIOReturnSuccess) {
        return status;
    }
    StoredFrame frame;
    if (!readPicture(rec, &frame)) {
        violate(c, "frame buffer not readable for its rows");
        return kIOReturnVMError;
    }
    show(std::move(frame));
    return kIOReturnSuccess;
}

IOReturn OutputArea::drawNowCount(Ctx& c) {
    reply(c, {drawNowBuffers_.size()});
    return kIOReturnSuccess;
}

IOReturn OutputArea::drawNowGet(Ctx& c) {
    uint32_t format = 0, flags = 0;
    if (!scalarU32(c, 0, &format) || !scalarU32(c, 1, &flags)) {
        return kIOReturnBadArgument;
    }
    if (!outputOn_) {
        return kIOReturnNotReady;
    }
    if (drawNowBuffers_.empty() || (format != qmhFormat8BitARGB && format != qmhFormat8BitBGRA &&
                                    format != qmhFormat10BitYUVA)) {
        return kIOReturnUnsupported;
    }
    if (drawNowPending_ >= 0) {
        return kIOReturnBusy;
    }
    const DisplayModeDescription& mode = gQuillmarshModeDescriptions[outputMode_];
    // A configured buffer size may be too small for the mode: buffers of 8294400 bytes cannot hold
    // 3840 x 2160 x 4 = 33177600. The buffers share one size, so the first speaks for them.
    if (uint64_t(mode.width) * mode.height * 4 > drawNowBuffers_[0]->size()) {
        return kIOReturnNoSpace;
    }
    // Buffers go round in turn, 0, 1, 2, 0 for three of them; refused calls do not use up a turn.
    // The matching memory type is kDrawFrameNowBufferMemoryTypeBase plus this index.
    const uint32_t index = drawNowNext_++ % drawNowBuffers_.size();
    drawNowPending_ = int(index);
    drawNowOwner_ = &c.connection;
    drawNowFormat_ = format;
    drawNowFlags_ = flags;
    reply(c, {index, mode.width, mode.height});
    return kIOReturnSuccess;
}

IOReturn OutputArea::drawNowComplete(Ctx& c) {
    bool abandon = false;
    if (!scalarBool(c, 0, &abandon)) {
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
        frame.bytes.assign(buffer.data(), buffer.data() + size_t(frame.rowBytes) * mode.height);
        show(std::move(frame));
    }
    return kIOReturnSuccess;
}

IOReturn OutputArea::waitPreview(Ctx& c) {
    if (!outputOn_) {
        return kIOReturnNotReady;
    }
    // The wait is for an interrupt after this count. If output goes off with no interrupt in
    // between, the wait ends too and the call answers aborted.
    const uint64_t start = interrupts_;
    const IOReturn status = blockingWait(c, [&] { return interrupts_ != start || !outputOn_; });
    if (status != kIOReturnSuccess) {
        return status;
    }
    return interrupts_ != start ? kIOReturnSuccess : kIOReturnAborted;
}

IOReturn OutputArea::defaultOutputMode(Ctx& c) {
    const HardwareDescriptionRec d = descriptionRecord();
    if (c.selector == CardSelector::SetDefaultVideoOutputMode) {
        uint32_t mode = 0;
        if (!scalarU32(c, 0, &mode)) {
            return kIOReturnBadArgument;
        }
        if (!modeSupported(mode)) {
            return kIOReturnUnsupportedMode;
        }
        card_.settings.store(CardSelector::SetDefaultVideoOutputMode, {mode});
        return kIOReturnSuccess;
    }
    const std::vector<uint64_t> stored =
        card_.settings.stored(CardSelector::SetDefaultVideoOutputMode);
    uint64_t mode = 0;
    if (!stored.empty()) {
        mode = stored[0];
    } else if (d.supportedDisplayModes != 0) {
        // With nothing stored, the lowest supported mode is the default: a mask of binary 1100
        // gives 2. An empty mask leaves 0, where countr_zero would have answered the full bit
        // width.
        mode = uint64_t(std::countr_zero(d.supportedDisplayModes));
    }
    reply(c, {mode});
    return kIOReturnSuccess;
}

// Writes without regard to the interval, which saveDumpIfDue checks; outputOff calls it directly
// so that the last picture is not held back by the wait.
void OutputArea::saveDumpLocked() {
    if (!config_.dumpPath.empty() && shown_ && (dumpDirty_ || lastDumpNs_ == 0)) {
        writeFrameDump(*shown_, config_.dumpPath);
        dumpDirty_ = false;
        lastDumpNs_ = monotonicNs();
    }
}

}  // namespace qmh::pellorinsim
