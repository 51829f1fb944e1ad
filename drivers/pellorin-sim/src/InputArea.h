// Video input: buffers given by the program, filled one per interrupt with a test pattern.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "CardPart.h"
#include "hardware/DriverRecords.h"

namespace qmh::pellorinsim {

class InputArea : CardPart {
public:
    explicit InputArea(Card& card);
    void addRoutes(Routes& routes);

    bool on() const { return inputOn_; }
    uint32_t mode() const { return inputMode_; }
    void tick();
    void script(const InputFrameScript& script) { inputScripts_.push_back(script); }
    std::vector<uint64_t> heldSecondFields() const;
    void forget(Connection& connection);
    void unplug();

private:
    struct InputFrame {
        ProvideInputFrameParamRec rec;
        Connection* owner = nullptr;
    };

    IOReturn inputOnOff(Ctx& c);
    IOReturn inputMode(Ctx& c);
    IOReturn inputBufferSize(Ctx& c);
    IOReturn supportsInputMode(Ctx& c);
    IOReturn provideInputFrame(Ctx& c);
    IOReturn completedInputFrame(Ctx& c);
    IOReturn flushedInputFrames(Ctx& c);
    IOReturn inputQueue(Ctx& c);
    IOReturn inputTimestamp(Ctx& c);
    IOReturn releaseSecondField(Ctx& c);
    // Every frame leaves the card: reported as flushed to its connection, except those of
    // `silent` (the connection that turned input off, which no longer uses them).
    void flushInput(Connection* silent);
    void discard(const std::deque<CompletedInputFrameRec>& frames);

    bool inputOn_ = false;
    uint32_t inputMode_ = 0, inputFormat_ = 0, inputFlags_ = 0;
    uint64_t inputInterrupts_ = 0, inputTimestamp_ = 0;
    std::deque<InputFrame> provided_;
    std::deque<InputFrameScript> inputScripts_;
    // Second-field buffers handed out in completed frames, by release token, until the
    // program releases them.
    std::map<uint64_t, std::vector<uint8_t>> heldSecondFields_;
    uint64_t nextReleaseToken_ = 0;
    // Completed and flushed frames, by the connection that provided them.
    std::map<Connection*, std::deque<CompletedInputFrameRec>> completedInput_;
    std::map<Connection*, std::deque<uint8_t>> flushedInput_;
    std::vector<uint32_t> resyncTokens_;
};

}  // namespace qmh::pellorinsim
