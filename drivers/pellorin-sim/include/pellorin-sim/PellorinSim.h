// The virtual Pellorin card: a card driver in software behind platform/iokit.
//
// Programs get their cards from the environment (see parseCardOptions); tests publish cards with
// publishCard and use the returned handle to read the call log, assert that no call broke the
// contract, script replies, inject faults, look at the card's state and unplug it. Only cards
// tests publish keep a call log and take scripted replies and faults.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "iokit/Driver.h"
#include "iokit/IOKitLib.h"
#include "sim-core/CallLog.h"
#include "sim-core/TestHandle.h"

namespace qmh::pellorinsim {

// What a card is made of. Every field has the value of the default card.
struct CardConfig {
    int32_t instanceNumber = 0;
    bool publishInstanceNumber = true;   // false: the service carries no "PellorinInstanceNumber"
    uint32_t deviceId = 1;               // GetDeviceInfo, second value: the model table row
    uint32_t deviceInfo = 0;             // GetDeviceInfo, first value
    uint64_t supportedDisplayModes = 0;  // 0: every SD and HD mode (0 to 19)
    uint32_t hardwareFlags = 0x302;      // r210 output, internal and external keyer
    uint32_t hardwareFlags2 = 0;
    uint32_t hardwareFlags3 = 0;
    uint32_t drawNowBufferCount = 2;
    uint64_t drawNowBufferSize = 0;  // 0: the largest supported picture at 4 bytes a pixel
    uint32_t audioChannels = 16;
    uint32_t persistentIdentifier = 0;  // 0: derived from the instance number
    std::string dumpPath;      // where the shown output frame is saved (".png": as an image)
    std::string violationLog;  // where each call the contract does not allow is appended
    // Frames are checked but their pictures not read: the last output frame keeps the
    // record's fields with no bytes (for measuring the caller's side alone).
    bool metadataOnly = false;
};

// Audio channels the device list may give a card: a period of every channel is made at once.
inline constexpr uint32_t kMostAudioChannels = 64;

// Mode mask of every SD and HD display mode (0 to 19).
inline constexpr uint64_t kSDAndHDModes = (uint64_t(1) << 20) - 1;

// The card's 88-byte description (GetDeviceHardwareDescription) for a configuration.
std::array<uint8_t, 88> descriptionBytes(const CardConfig& config);

// Parses the options of one card as the device list gives them after "pellorin:", e.g.
// QMH_SIM_DEVICES="pellorin:instance=1:modes=sd:flags=0x100,pellorin". Options are separated by
// ':' (or ';'), each key=value (instance, device, info, modes, flags, flags2, flags3, drawnow,
// drawnowsize, audio (at most kMostAudioChannels), persistent, dump, violations) or the word
// "noinstance". Numbers are decimal
// or 0x-prefixed; modes also takes "sd", "hd" and "sd+hd"; a dump path holds no ':', ';' or ','.
// Cards without an instance number are numbered on from the highest so far. Unknown keys and
// bad numbers fail.
struct ParseResult {
    CardConfig card;
    bool instanceGiven = false;
    std::string error;  // empty on success
};
ParseResult parseCardOptions(std::string_view text);

// Event bits of WaitForNotificationEvents; a wait returns the bits of its mask that
// happened while it waited.
inline constexpr uint32_t kEventVideoOutputInterrupt = 0x1;
inline constexpr uint32_t kEventVideoInputInterrupt = 0x2;
inline constexpr uint32_t kEventPlaybackFrameCompleted = 0x4;
inline constexpr uint32_t kEventInputFrameCompleted = 0x8;
inline constexpr uint32_t kEventAudioOutputInterrupt = 0x10;
inline constexpr uint32_t kEventAudioInputInterrupt = 0x20;
inline constexpr uint32_t kEventSerialData = 0x40;
inline constexpr uint32_t kEventAPINotification = 0x80;

// Device-event message types sent to the notification port (u32 at byte 24; byte 28 onward
// the argument). 16 names a frame the card no longer uses; it is sent for every queued frame
// that leaves the card without being reported by GetCompletedPlaybackFrames or
// GetFlushedInputFrames (output off, close, unplug).
inline constexpr uint32_t kDeviceEventOutputStarted = 1;
inline constexpr uint32_t kDeviceEventOutputStopped = 2;
inline constexpr uint32_t kDeviceEventPlaybackStopped = 3;
inline constexpr uint32_t kDeviceEventAPINotification = 4;
inline constexpr uint32_t kDeviceEventFrameReleased = kDeviceEventFrameDone;
inline constexpr uint32_t kDeviceEventTest = 99;  // sent by SimCard::sendDeviceEvent

// Result byte of a completed playback entry (GetCompletedPlaybackFrames).
inline constexpr uint8_t kFramePlayed = 0;
inline constexpr uint8_t kFrameDroppedLate = 1;
inline constexpr uint8_t kFrameFlushed = 2;
inline constexpr uint8_t kFrameUnreadable = 3;

// The call log, violations, scripted replies and faults, as every simulated device has them.
using qmh::simcore::CallRecord;
using qmh::simcore::FaultUses;
using qmh::simcore::ScriptedReply;
using qmh::simcore::Violation;

// A picture the card holds: exactly the picture bytes of each line, lines packed at the row
// size the format needs (RowBytesForFormat).
struct StoredFrame {
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowBytes = 0;
    uint32_t frameFlags = 0;
    uint8_t frameID = 0;
    std::vector<uint8_t> bytes;
    uint64_t sequence = 0;  // counts every frame the output showed
};

struct OutputState {
    bool on = false;
    uint32_t displayMode = 0;
    uint32_t flags = 0;
    uint64_t interrupts = 0;  // output interrupts since the card was made
    bool playbackRunning = false;
    uint64_t playbackPosition = 0;  // in the display mode's time scale
    uint32_t queuedFrames = 0;
    uint32_t completedFrames = 0;  // waiting to be collected with GetCompletedPlaybackFrames
};

struct BlendState {
    bool on = false;
    uint32_t mode = 0;  // 1 external, 0 internal
    uint32_t level = 0;
    uint32_t mix = 0;  // 0 .. 65536: how far the key is faded in
    bool rampUp = false;
    uint32_t transition = 0;
    bool autoBlend = false;
    uint32_t autoTransition = 0, autoOn = 0, autoOff = 0;
};

// Record fields of a completed input frame beyond its picture, for tests that need frames as
// a card delivers them in pulldown and multicamera capture.
struct InputFrameScript {
    uint32_t frameFlags = 0;   // 0x10: the second field holds the odd lines
    bool secondField = false;  // the second field comes in a buffer of the card's, filled with
                               // the inverted pattern, held until its token comes back
    // Three line ranges below the picture, filled with the pattern like the picture.
    std::array<uint16_t, 3> segmentFirstWords{};
    std::array<uint16_t, 3> segmentLines{};
    std::array<uint16_t, 3> blackOutLines{};
    std::array<int16_t, 3> replicationSource = {-1, -1, -1};
};

class Card;

// Handle of one published card: the test API every simulated device has (call log,
// violations, scripted replies, faults of opens and calls) and the card's own. The card
// leaves the registry (is unplugged) when the handle is destroyed; connections still open
// then answer kIOReturnNoDevice.
class SimCard : public qmh::simcore::TestHandle<CardSelector> {
public:
    SimCard(std::shared_ptr<Card> card, std::shared_ptr<void> publication);
    ~SimCard();
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    const CardConfig& config() const;

    // Maps of the memory type fail with the status as `uses` says (see failSelector);
    // clearFaults ends them too.
    void failMap(uint32_t memoryType, IOReturn status, FaultUses uses = {});
    // The next call of the selector waits at its start, the card's lock free for other calls,
    // until releaseHeldCall(); it is then answered with `status` without touching the card's
    // state (kIOReturnSuccess: the card answers it as usual).
    void holdNextCall(CardSelector selector, IOReturn status);
    bool callHeld() const;  // a held call waits now
    void releaseHeldCall();

    // Terminates the service: waits are released, output stops, later calls answer
    // kIOReturnNoDevice (0xE00002C0).
    void unplug();
    // Calls blocked in the event wait now: a test knows when a waiter is in place.
    size_t eventWaiters() const;

    OutputState output() const;
    BlendState blend() const;
    std::optional<StoredFrame> lastOutputFrame() const;
    // Raw dump: a text header line "QMHFRAME <format> <width> <height> <rowbytes>\n" (format
    // as four characters or a number) followed by height x rowbytes bytes; a path ending in
    // ".png" gets an RGB PNG image for 32, 'BGRA', '2vuy', 'v210' and 'r210' frames.
    bool saveLastOutputFrame(const std::string& path) const;
    // Last values written through a setter selector (empty when never written).
    std::vector<uint64_t> setting(CardSelector setter) const;
    void sendDeviceEvent(uint32_t type, uint32_t argument);
    // Blocks until `count` more output interrupts happened or the timeout passed (negative:
    // no limit, for tests that wait for what they observe).
    bool waitForInterrupts(uint64_t count, int timeoutMs = -1) const;
    // The next completed input frames get these fields, one script a frame, in order. The
    // frame buffer must then hold the picture and the segments' lines.
    void scriptInputFrame(const InputFrameScript& script);
    // Release tokens of the second-field buffers the card still holds.
    std::vector<uint64_t> heldSecondFields() const;

private:
    std::shared_ptr<Card> card_;
    std::shared_ptr<void> publication_;
};

// Publishes a card in the service registry (class "com_quillmarsh_design_iokit_PellorinDriver")
// and returns its handle; null when its memory cannot be had.
std::shared_ptr<SimCard> publishCard(const CardConfig& config);

// The first published card service, with one reference for the caller (0 when none).
io_service_t firstCardService();

// The virtual card driver for qmh::iokit::setUpDevices: "pellorin" in the device list, one
// card by default.
qmh::iokit::SimulatedDriver driver();

// The cards published from the device list by the program's set-up (none before it).
std::vector<std::shared_ptr<SimCard>> configuredCards();

}  // namespace qmh::pellorinsim
