// Video input: buffers given by the program, filled one per interrupt with a test pattern.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "CardPart.h"
#include "hardware/DriverRecords.h"

namespace PellorinSim {

class InputArea : CardPart {
public:
    explicit InputArea(Card& card);
    void Register(Routes& routes);

    bool on() const { return inputOn_; }
    uint32_t mode() const { return inputMode_; }
    void Tick();
    void Script(const InputFrameScript& script) { inputScripts_.push_back(script); }
    std::vector<uint64_t> HeldSecondFields() const;
    void Forget(Connection& connection);
    void Unplug();

private:
    struct InputFrame {
        ProvideInputFrameParamRec rec;
        Connection* owner = nullptr;
    };

    IOReturn InputOnOff(Ctx& c);
    IOReturn InputMode(Ctx& c);
    IOReturn InputBufferSize(Ctx& c);
    IOReturn SupportsInputMode(Ctx& c);
    IOReturn ProvideInputFrame(Ctx& c);
    IOReturn CompletedInputFrame(Ctx& c);
    IOReturn FlushedInputFrames(Ctx& c);
    IOReturn InputQueue(Ctx& c);
    IOReturn InputTimestamp(Ctx& c);
    IOReturn ReleaseSecondField(Ctx& c);
    void FlushInput(bool report);

    bool inputOn_ = false;
    uint32_t inputMode_ = 0, inputFormat_ = 0, inputFlags_ = 0;
    uint64_t inputInterrupts_ = 0, inputTimestamp_ = 0;
    std::deque<InputFrame> provided_;
    std::deque<InputFrameScript> inputScripts_;
    // Second-field buffers handed out in completed frames, by release token, until the
    // program releases them.
    std::map<uint64_t, std::vector<uint8_t>> heldSecondFields_;
    uint64_t nextReleaseToken_ = 0;
    std::deque<CompletedInputFrameRec> completedInput_;
    std::deque<uint8_t> flushedInput_;
    std::vector<uint32_t> resyncTokens_;
};

}  // namespace PellorinSim
