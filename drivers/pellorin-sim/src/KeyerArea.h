// Keying, blending and the multicamera mix.
#pragma once

#include <cstdint>
#include <vector>

#include "CardPart.h"

namespace PellorinSim {

class KeyerArea : CardPart {
public:
    explicit KeyerArea(Card& card);
    void Register(Routes& routes);

    const BlendState& blend() const { return blend_; }
    // One output interrupt: the blend moves on.
    void Tick();

private:
    IOReturn Keying(Ctx& c);
    IOReturn Multicamera(Ctx& c);
    void AdvanceBlend();

    BlendState blend_;
    uint32_t autoPhase_ = 0, autoCount_ = 0;
    std::vector<uint64_t> multicam_ = {0, 0, 0, 0};
};

}  // namespace PellorinSim
