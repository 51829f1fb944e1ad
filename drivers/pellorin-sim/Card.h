// One virtual card: its state, its ticker and the driver methods that act on them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "DriverMemory.h"
#include "hardware/CardMethods.h"
#include "hardware/DriverRecords.h"
#include "hardware/HardwareDescription.h"
#include "hardware/OutputFrame.h"
#include "pellorin-sim/PellorinSim.h"

namespace PellorinSim {

// The arguments of one method call as the user-client layer hands them over. Output counts
// and sizes are the caller's capacity on entry and what the card answered on return (the
// layer never copies more than the capacity).
struct MethodArgs {
    uint32_t selector = 0;
    const uint64_t* scalarIn = nullptr;
    uint32_t scalarInCount = 0;
    const void* structIn = nullptr;
    uint64_t structInSize = 0;
    uint64_t* scalarOut = nullptr;
    uint32_t scalarOutCount = 0;
    void* structOut = nullptr;
    uint64_t structOutSize = 0;
};

// Delivers one device-event message (its body after the message header) to a connection's
// notification port.
using EventSink = std::function<void(uint32_t type, const void* body, size_t size)>;

class Card;

// One open user-client connection.
class Connection {
public:
    explicit Connection(std::shared_ptr<Card> card) : card_(std::move(card)) {}
    Card& card() { return *card_; }

private:
    friend class Card;
    std::shared_ptr<Card> card_;
    EventSink sink_;  // guarded by the card's mutex
    bool closed_ = false;
};

class Card : public std::enable_shared_from_this<Card> {
public:
    explicit Card(CardConfig config);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Makes the status page and the draw-now buffers; false when memory cannot be had.
    bool Init();
    const CardConfig& config() const { return config_; }

    // The driver side of a connection.
    IOReturn Open(uint32_t type, std::shared_ptr<Connection>* out);
    IOReturn Call(Connection& connection, MethodArgs& args);
    // The memory's descriptor (the card's) and size.
    IOReturn MemoryForType(Connection& connection, uint32_t type, int* fd, uint64_t* size);
    IOReturn SetNotificationSink(Connection& connection, EventSink sink);
    void Close(Connection& connection);

    // Test side.
    std::vector<CallRecord> Calls() const;
    void ClearCalls();
    std::vector<Violation> Violations() const;
    void ClearViolations();
    void ScriptReply(uint32_t selector, ScriptedReply reply);
    void ClearScripts();
    void FailOpen(IOReturn status, int times);
    void FailMap(uint32_t memoryType, IOReturn status, int times);
    void ClearFaults();
    void Unplug();
    bool IsUnplugged() const;
    size_t EventWaiters() const;
    OutputState Output() const;
    BlendState Blend() const;
    std::optional<StoredFrame> LastOutputFrame() const;
    std::vector<uint64_t> Setting(uint32_t setSelector) const;
    void SendDeviceEvent(uint32_t type, uint32_t argument);
    bool WaitForInterrupts(uint64_t count, int timeoutMs = -1) const;
    void ScriptInputFrame(const InputFrameScript& script);
    std::vector<uint64_t> HeldSecondFields() const;

private:
    struct Outbox;
    struct Ctx;
    struct QueuedFrame {
        QuillmarshOutputFrameParamRec rec;
        uint64_t start = 0;  // in the display mode's time scale
        uint64_t end = 0;
        bool shown = false;
        Connection* owner = nullptr;
    };
    struct Waiter {
        uint32_t mask = 0;
        uint32_t happened = 0;
        bool aborted = false;
        Connection* connection = nullptr;
    };
    struct Fault {
        IOReturn status = 0;
        int times = 0;  // 0: until cleared
    };
    struct LookupTable {
        bool enabled = false;
        std::vector<uint8_t> bytes;
    };

    using Handler = IOReturn (Card::*)(Ctx&);
    static const std::array<Handler, kCardMethodCount>& Handlers();

    // Helpers that run with the mutex held.
    bool Validate(Ctx& c);
    void Violate(Ctx& c, std::string what);
    bool ScalarU32(Ctx& c, uint32_t index, uint32_t* out);
    bool ScalarS32(Ctx& c, uint32_t index, int32_t* out);
    bool ScalarBool(Ctx& c, uint32_t index, bool* out);
    void Reply(Ctx& c, std::initializer_list<uint64_t> values);
    void ReplyStruct(Ctx& c, const void* data, size_t size);
    void RaiseEvents(uint32_t bits);
    void QueueEvent(Ctx* c, uint32_t type, const void* argument, size_t size);
    void QueueEventLocked(Outbox& outbox, uint32_t type, const void* argument, size_t size);
    IOReturn CheckOutputFrame(Ctx& c, const QuillmarshOutputFrameParamRec& rec, bool scheduled);
    bool ReadPicture(const QuillmarshOutputFrameParamRec& rec, StoredFrame* out);
    void Show(StoredFrame frame);
    void StopPlayback(uint8_t result);
    void FlushQueueWithEvents(Outbox& outbox, Connection* only);
    void EnsureTicker();
    void TickerLoop();
    void Tick(Outbox& outbox);
    void AdvanceBlend();
    uint64_t FramePeriodNs() const;
    HardwareDescriptionRec DescriptionRecord() const;
    // A display mode of the table that the card's description lists.
    bool ModeSupported(uint32_t mode) const;
    uint32_t PersistentIdentifierValue() const;
    void SaveDumpLocked();
    IOReturn BlockingWait(Ctx& c, const std::function<bool()>& done);

    // The driver methods.
    IOReturn DeviceInfo(Ctx& c);
    IOReturn AudioChannels(Ctx& c);
    IOReturn SubDeviceInfo(Ctx& c);
    IOReturn Description(Ctx& c);
    IOReturn SerialDescription(Ctx& c);
    IOReturn HardwareUsable(Ctx& c);
    IOReturn Reinitialise(Ctx& c);
    IOReturn PersistentIdentifier(Ctx& c);
    IOReturn FirmwareVersion(Ctx& c);
    IOReturn BusyState(Ctx& c);
    IOReturn WaitForEvents(Ctx& c);
    IOReturn AbortWait(Ctx& c);
    IOReturn OutputOn(Ctx& c);
    IOReturn OutputOff(Ctx& c);
    IOReturn ScheduleFrame(Ctx& c);
    IOReturn DrawNowCount(Ctx& c);
    IOReturn DrawNowGet(Ctx& c);
    IOReturn DrawNowComplete(Ctx& c);
    IOReturn DrawFrameNow(Ctx& c);
    IOReturn StartPlayback(Ctx& c);
    IOReturn StopPlaybackMethod(Ctx& c);
    IOReturn CompletedFrames(Ctx& c);
    IOReturn PlaybackRunning(Ctx& c);
    IOReturn ScheduledFrameTime(Ctx& c);
    IOReturn PreviewEvent(Ctx& c);
    IOReturn WaitPreview(Ctx& c);
    IOReturn ScheduledFrameID(Ctx& c);
    IOReturn DefaultOutputMode(Ctx& c);
    IOReturn SettingMethod(Ctx& c);
    IOReturn MatchSetting(Ctx& c);
    IOReturn WriteLookupTable(Ctx& c);
    IOReturn ReadLookupTable(Ctx& c);
    IOReturn ConfigurationRegister(Ctx& c);
    IOReturn FPGARegister(Ctx& c);
    IOReturn BridgeByte(Ctx& c);
    IOReturn Keying(Ctx& c);
    IOReturn Multicamera(Ctx& c);
    IOReturn APINotification(Ctx& c);
    IOReturn DriverAttribute(Ctx& c);
    IOReturn InputOnOff(Ctx& c);
    IOReturn InputMode(Ctx& c);
    IOReturn InputBufferSize(Ctx& c);
    IOReturn ProvideInputFrame(Ctx& c);
    IOReturn CompletedInputFrame(Ctx& c);
    IOReturn FlushedInputFrames(Ctx& c);
    IOReturn InputQueue(Ctx& c);
    IOReturn InputTimestamp(Ctx& c);
    IOReturn SupportsInputMode(Ctx& c);
    IOReturn Serial(Ctx& c);
    IOReturn AudioOutput(Ctx& c);
    IOReturn AudioInput(Ctx& c);
    IOReturn AudioDeviceID(Ctx& c);
    IOReturn Identification(Ctx& c);
    IOReturn OEMProm(Ctx& c);
    IOReturn Unsupported(Ctx& c);
    IOReturn Nothing(Ctx& c);
    IOReturn ForceUSB2(Ctx& c);
    IOReturn ReleaseSecondField(Ctx& c);

    const CardConfig config_;
    std::array<uint8_t, 88> description_{};

    mutable std::mutex m_;
    mutable std::condition_variable changed_;  // any state a blocking wait looks at

    bool unplugged_ = false;
    std::set<Connection*> connections_;

    // Test side.
    std::vector<CallRecord> calls_;
    std::vector<Violation> violations_;
    std::map<uint32_t, ScriptedReply> scripts_;
    Fault openFault_;
    std::map<uint32_t, Fault> mapFaults_;

    // Memory.
    DriverMemory statusPage_;
    std::vector<std::unique_ptr<DriverMemory>> drawNowBuffers_;
    uint32_t drawNowNext_ = 0;
    int drawNowPending_ = -1;
    Connection* drawNowOwner_ = nullptr;  // the connection the pending buffer was handed to
    uint32_t drawNowFormat_ = 0, drawNowFlags_ = 0;

    // Output.
    bool outputOn_ = false;
    uint32_t outputMode_ = 0, outputFlags_ = 0;
    uint64_t interrupts_ = 0;
    std::optional<StoredFrame> shown_;
    bool dumpDirty_ = false;
    uint64_t lastDumpNs_ = 0;
    uint64_t framesShown_ = 0;
    uint32_t previewEvent_ = 0;

    // Scheduled playback.
    std::deque<QueuedFrame> queue_;
    std::deque<CompletedPlaybackEntry> completed_;
    bool playbackRunning_ = false;
    uint64_t position_ = 0;
    uint64_t playbackValue_ = 0;
    std::optional<uint64_t> stopAt_;
    uint8_t currentFrameID_ = 0;

    // Blocking waits and settings.
    std::vector<Waiter*> waiters_;
    std::set<std::pair<Connection*, uint32_t>> pendingAborts_;  // aborts that came first
    std::map<uint32_t, std::vector<uint64_t>> settings_;        // by setter selector
    std::map<uint32_t, LookupTable> lookupTables_;              // by write selector
    std::map<uint64_t, uint64_t> configRegisters_, fpgaRegisters_, attributes_;
    std::array<uint8_t, 256> bridgeSpace_{};
    BlendState blend_;
    uint32_t autoPhase_ = 0, autoCount_ = 0;
    std::vector<uint64_t> multicam_ = {0, 0, 0, 0};
    std::deque<APINotificationRec> apiNotifications_;
    uint32_t reinitialisations_ = 0;

    // Video input: buffers given by the program, filled one per interrupt with a test pattern.
    struct InputFrame {
        ProvideInputFrameParamRec rec;
        Connection* owner = nullptr;
    };
    void TickInput();
    void FlushInput(bool report);
    bool inputOn_ = false;
    uint32_t inputMode_ = 0, inputFormat_ = 0, inputFlags_ = 0;
    uint64_t inputInterrupts_ = 0, inputTimestamp_ = 0;
    std::deque<InputFrame> provided_;
    std::deque<InputFrameScript> inputScripts_;
    // Second-field buffers handed out in completed frames, by release token, until method 38.
    std::map<uint64_t, std::vector<uint8_t>> heldSecondFields_;
    uint64_t nextReleaseToken_ = 0;
    std::deque<CompletedInputFrameRec> completedInput_;
    std::deque<uint8_t> flushedInput_;
    std::vector<uint32_t> resyncTokens_;

    // Audio: 32-bit samples of audioChannels channels at 48 kHz; the output ring drains and
    // the input ring fills at every interrupt.
    void TickAudio(uint64_t periodNs);
    bool audioOutOn_ = false, audioInOn_ = false;
    std::deque<uint8_t> audioOut_, audioIn_;
    uint64_t audioPlayed_ = 0, audioCaptured_ = 0, audioInterrupts_ = 0;
    uint64_t audioSampleRemainder_ = 0;

    // Serial port (a loopback), identification memory and OEM PROM segments.
    bool serialOpen_ = false;
    std::deque<std::pair<uint8_t, uint32_t>> serialData_;  // byte, interrupt value
    uint32_t serialInterrupts_ = 0;
    bool eepromProgrammed_ = true;
    EEPROMProgrammingRec eeprom_{};
    std::map<uint32_t, OEMPromSegmentRec> promSegments_;

    // Ticker.
    std::thread ticker_;
    bool stopTicker_ = false;
    std::condition_variable tickerWake_;
};

}  // namespace PellorinSim
