// Audio: 32-bit samples of the configured channels at 48 kHz; the output ring drains and the
// input ring fills at every interrupt.
#pragma once

#include <cstdint>
#include <deque>

#include "CardPart.h"

namespace qmh::pellorinsim {

class AudioArea : CardPart {
public:
    explicit AudioArea(Card& card);
    void addRoutes(Routes& routes);

    bool on() const { return audioOutOn_ || audioInOn_; }
    void tick(uint64_t periodNs);
    void unplug() { audioOutOn_ = audioInOn_ = false; }

private:
    IOReturn audioOutput(Ctx& c);
    IOReturn audioInput(Ctx& c);
    IOReturn audioDeviceID(Ctx& c);

    bool audioOutOn_ = false, audioInOn_ = false;
    std::deque<uint8_t> audioOut_, audioIn_;
    uint64_t audioPlayed_ = 0, audioCaptured_ = 0, audioInterrupts_ = 0;
    uint64_t audioSampleRemainder_ = 0;
};

}  // namespace qmh::pellorinsim
