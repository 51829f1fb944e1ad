// Keying, blending and the multicamera mix of the virtual card.
#include "KeyerArea.h"

#include <algorithm>

#include "Card.h"

namespace qmh::pellorinsim {
namespace {

// Keeps the keyer's blend state and the multicamera scalars, and moves the blend mix one step per
// tick. Driver calls check and store settings; a ramp of length zero also sets the mix at once,
// while other movement happens in advanceBlend. There the automatic cycle, while enabled, takes
// the place of the manual ramp. Both work on the same mix, which the ramps clamp to 0 and
// kMixFull, so a switch between them carries on from the level reached.
constexpr uint32_t kMixFull = 65536;

}  // namespace

using S = CardSelector;

KeyerArea::KeyerArea(Card& card) : CardPart(card) {}

void KeyerArea::addRoutes(Routes& r) {
    for (S s : {S::SetAlphaBlendModeOn, S::SetAlphaBlendModeOff, S::SetGlobalAlphaLevel,
                S::PerformBlendRampUp, S::PerformBlendRampDown, S::SetAutoBlendSettings}) {
        r.on(s, this, &KeyerArea::keying);
    }
    r.on(S::SetMulticameraMixParameters, this, &KeyerArea::multicamera);
    r.on(S::StopMulticameraAutoTransition, this, &KeyerArea::multicamera);
}

void KeyerArea::tick() {
    advanceBlend();
}

IOReturn KeyerArea::keying(Ctx& c) {
    const S s = c.selector;
    // Off is answered before the scalars are read and clears just the flag; mode, level and mix
    // keep their values.
    if (s == S::SetAlphaBlendModeOff) {
        blend_.on = false;
        return kIOReturnSuccess;
    }
    uint32_t v[4] = {};
    for (uint32_t i = 0; i < c.args.scalarInCount; ++i) {
        if (!scalarU32(c, i, &v[i])) {
            return kIOReturnBadArgument;
        }
    }
    const HardwareDescriptionRec d = descriptionRecord();
    switch (s) {
        case S::SetAlphaBlendModeOn:
            if (v[0] > 1) {
                return kIOReturnBadArgument;
            }
            // Mode 1 needs the external keyer flag and mode 0 the internal one. The test comes
            // before blend_ is touched, so a refused call changes nothing.
            if (!(d.hardwareFlags &
                  (v[0] == 1 ? HardwareFlagExternalKeyer : HardwareFlagInternalKeyer))) {
                return kIOReturnUnsupported;
            }
            blend_.on = true;
            blend_.mode = v[0];
            break;
        case S::SetGlobalAlphaLevel:
            blend_.level = v[0];
            break;
        case S::PerformBlendRampUp:
        case S::PerformBlendRampDown:
            blend_.rampUp = s == S::PerformBlendRampUp;
            blend_.transition = v[0];
            if (v[0] == 0) {
                blend_.mix = blend_.rampUp ? kMixFull : 0;
            }
            break;
        case S::SetAutoBlendSettings:
            blend_.autoBlend = v[3] != 0;
            blend_.autoTransition = v[0];
            blend_.autoOn = v[1];
            blend_.autoOff = v[2];
            autoPhase_ = 0;
            autoCount_ = 0;
            break;
        default:
            break;
    }
    return kIOReturnSuccess;
}

void KeyerArea::advanceBlend() {
    auto ramp = [&](bool up, uint32_t transition) {
        // Rounded up so that the ramp ends within the given number of ticks: for 30 the step is
        // 65565 / 30 = 2185, and 30 steps make 65550, clamped to 65536. Rounded down, 2184 would
        // need a 31st tick.
        const uint32_t step = transition == 0 ? kMixFull : (kMixFull + transition - 1) / transition;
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
                // The count rises before the test, so an autoOn of 3 holds for three ticks and an
                // autoOn of 0 still takes one.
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

IOReturn KeyerArea::multicamera(Ctx& c) {
    if (c.selector == S::StopMulticameraAutoTransition) {
        reply(c, {multicam_[2]});
        return kIOReturnSuccess;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t v = 0;
        if (!scalarU32(c, i, &v)) {
            return kIOReturnBadArgument;
        }
        if (i == 2 && v > 0xFF) {
            violate(c, "scalar 2 is not a zero-extended byte");
            return kIOReturnBadArgument;
        }
        multicam_[i] = v;
    }
    return kIOReturnSuccess;
}

}  // namespace qmh::pellorinsim
