// Keying, blending and the multicamera mix.
#pragma once

#include <cstdint>
#include <vector>

#include "CardPart.h"

namespace qmh::pellorinsim {

class KeyerArea : CardPart {
public:
    explicit KeyerArea(Card& card);
    void addRoutes(Routes& routes);

    const BlendState& blend() const { return blend_; }
    // One output interrupt: the blend moves on.
    void tick();

private:
    IOReturn keying(Ctx& c);
    IOReturn multicamera(Ctx& c);
    void advanceBlend();

    BlendState blend_;
    uint32_t autoPhase_ = 0, autoCount_ = 0;
    std::vector<uint64_t> multicam_ = {0, 0, 0, 0};
};

}  // namespace qmh::pellorinsim
