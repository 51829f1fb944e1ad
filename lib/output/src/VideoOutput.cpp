// Output start and stop: which mode the card is set to for a requested mode, which software
// conversion frames then need, and what the card takes in RGB.
#include "output/VideoOutput.h"

#include <deque>
#include <new>

#include "OutputBuffers.h"
#include "hardware/DisplayModes.h"
#include "hardware/HardwareUserlandAccess.h"
#include "hardware/SignalSettings.h"

namespace qmh::output {
namespace {

// Frame rates are 16.16 fixed point: 0x00190000 is 25 and 0x0017F9DB is 23 + 63963/65536, about
// 23.976. The first three are compared for equality, so they must match the mode table's values
// bit for bit.
constexpr uint32_t kRate23976 = 0x0017F9DB;
constexpr uint32_t kRate2997 = 0x001DF852;
constexpr uint32_t kRate25 = 0x00190000;
constexpr uint32_t kRate50 = 0x00320000;
constexpr uint32_t kNoRate = 1;  // the rate fields' value when no scaling applies

// Card settings below this are the software conversions; from it on the card's own.
constexpr uint32_t kFirstHardwareConversionSetting = 1000;
// Settings from 5 to 999 match no case in chooseOutput: no conversion is picked for them, but the
// rate step after the switch still runs.
enum ConversionSetting : uint32_t {
    kSettingLetterbox = 1,
    kSettingAnamorphic = 2,
    kSetting720pTo1080i = 3,
    kSettingCentreCut = 4,
};

// The row of a mode; modes past the table read as the unrecognised mode.
const DisplayModeDescription& row(uint32_t mode) {
    return gQuillmarshModeDescriptions[mode < kDisplayModeCount ? mode : kDisplayModeUnrecognised];
}

uint32_t rateOf(uint32_t mode) {
    return row(mode).frameRate;
}

// Bit n of the card's mask stands for mode n. The bound comes first because a shift by the mask's
// width or more is undefined, so a larger mode counts as not listed.
bool cardLists(const PellorinInstanceRec* instance, uint32_t mode) {
    return mode < 64 && (instance->hardwareDescription.supportedDisplayModes >> mode & 1) != 0;
}

// Letterbox or anamorphic picture on the standard of `target`.
uint32_t downconversionKind(uint32_t target, bool anamorphic) {
    const bool pal = rateOf(target) == kRate25;
    if (anamorphic) {
        return pal ? kOutputConversionPalAnamorphic : kOutputConversionNtscAnamorphic;
    }
    return pal ? kOutputConversionPalLetterbox : kOutputConversionNtscLetterbox;
}

}  // namespace

// What VideoOutputOn sends for a requested mode and keeps for the frames.
struct OutputChoice {
    uint32_t target;
    uint32_t flags;
    uint32_t kind;
    // Both rates stay kNoRate unless a software setting was read and the rates are not the 23.976
    // to 29.97 pair, which the card is told about through a flag instead.
    uint32_t targetFrameRate;
    uint32_t requestedFrameRate;
};

// Decides in two stages. A software setting on the card is tried first and, if it fits the mode,
// is final. Otherwise the requested mode is kept if the card can take it, then a centre-cut
// substitute is tried, then a letterbox one. VideoOutputOn and VideoOutputModeIsSupported both
// rest on this choice.
OutputChoice chooseOutput(PellorinInstanceRec* instance, uint32_t mode, uint32_t flags) {
    OutputChoice c{mode, flags, kOutputConversionNone, kNoRate, kNoRate};
    bool chosen = false;
    uint32_t setting = 0;
    // A failed read, 0 or a value from 1000 up skips this stage, and so does the caller's flag,
    // which also bars the letterbox fallback further down.
    if (!(flags & VideoOutputFlagNoDownconversion) &&
        GetVideoOutputDownconversionMode(instance, &setting) == kIOReturnSuccess && setting >= 1 &&
        setting < kFirstHardwareConversionSetting) {
        uint32_t substitute = 0;
        switch (setting) {
            case kSettingLetterbox:
            case kSettingAnamorphic:
                // The lookup returns 0 for success. For a mode without a substitute, chosen stays
                // false and the second stage decides.
                if (GetDownconvertedModeForVideoOutputMode(mode, &substitute) == 0) {
                    c.target = substitute;
                    c.kind = downconversionKind(substitute, setting == kSettingAnamorphic);
                    chosen = true;
                }
                break;
            case kSetting720pTo1080i:
                if (GetCrossconvertedModeForVideoOutputMode(mode, &substitute) == 0) {
                    c.target = substitute;
                    c.kind = kOutputConversion720pTo1080i;
                    chosen = true;
                }
                break;
            case kSettingCentreCut:
                // The target stays the requested mode, so only the kind tells that frames need
                // work; VideoOutputOn leaves converting at 0 here.
                if (mode == 0 || mode == 2) {
                    c.kind = kOutputConversionSdCentreCut;
                    chosen = true;
                }
                break;
            default:
                break;
        }
        // Runs even when no case above matched; the target is then still the requested mode and
        // both rates come out equal.
        if (rateOf(mode) == kRate23976 && rateOf(c.target) == kRate2997) {
            c.flags |= VideoOutputFlag23976To2997;
        } else {
            c.targetFrameRate = rateOf(c.target);
            c.requestedFrameRate = rateOf(mode);
        }
    }
    if (chosen) {
        return c;  // the card's setting decides, whatever the card lists
    }
    uint32_t substitute = 0;
    // Mode 7 also passes on a card that lists 13, and mode 5 on one that lists 12; the target
    // stays the requested mode, not the listed one.
    if (cardLists(instance, mode) || (mode == 7 && cardLists(instance, 13)) ||
        (mode == 5 && cardLists(instance, 12))) {
        c.target = mode;
    } else if (GetCentreCutModeForVideoOutputMode(mode, &substitute) == 0) {
        c.target = substitute;
        c.kind = kOutputConversionNone;
    } else if (!(flags & VideoOutputFlagNoDownconversion) &&
               GetDownconvertedModeForVideoOutputMode(mode, &substitute) == 0) {
        c.target = substitute;
        c.kind = downconversionKind(substitute, false);
    }
    return c;
}

namespace {

void releaseOnClose(PellorinInstanceRec* instance) {
    InstanceLock lock(instance);
    releaseHeldOutputState(instance);
    instance->releaseOutputState = nullptr;
}

}  // namespace
}  // namespace qmh::output

using qmh::output::chooseOutput;
using qmh::output::OutputChoice;

extern "C" {

// Returns 0 and fills *out when there is a substitute, 1 with *out untouched when there is none;
// the two lookups below answer the same way.
int GetDownconvertedModeForVideoOutputMode(uint32_t mode, uint32_t* out) {
    switch (mode) {
        case 5:
        case 12:
        case 18:
            *out = 0;
            return 0;
        case 11:
        case 17:
            *out = 2;
            return 0;
        default:
            return 1;
    }
}

int GetCrossconvertedModeForVideoOutputMode(uint32_t mode, uint32_t* out) {
    if (mode >= 17 && mode <= 19) {
        *out = mode - 6;
        return 0;
    }
    return 1;
}

int GetCentreCutModeForVideoOutputMode(uint32_t mode, uint32_t* out) {
    static constexpr uint32_t kCentreCut[] = {5, 7, 8};  // of 20, 21, 22
    if (mode >= 20 && mode <= 22) {
        *out = kCentreCut[mode - 20];
        return 0;
    }
    return 1;
}

uint32_t VideoOutputModeIsSupported(PellorinInstanceRec* instance, uint32_t mode, uint32_t flags,
                                    uint32_t* needsConversion) {
    if (needsConversion != nullptr) {
        *needsConversion = 0;
    }
    if (instance == nullptr) {
        return 0;
    }
    const OutputChoice c = chooseOutput(instance, mode, flags);
    if (!qmh::output::cardLists(instance, c.target)) {
        return 0;
    }
    // Compares modes, not kinds: mode 20 on a card that lists 5 but not 20 gives 1, while a centre
    // cut set on the card keeps the mode and gives 0.
    if (needsConversion != nullptr) {
        *needsConversion = c.target != mode ? 1 : 0;
    }
    return 1;
}

namespace {

// Whether the card takes 8-bit RGB and 'r210' frames in `mode`.
void rgbCapability(const PellorinInstanceRec* instance, uint32_t mode, uint32_t* rgbOK,
                   uint32_t* r210OK) {
    const DisplayModeDescription& row = qmh::output::row(mode);
    const HardwareDescriptionRec& card = instance->hardwareDescription;
    const uint32_t f = card.hardwareFlags;
    const bool wide = row.width > 720;
    // Conditions a and e bar 8-bit RGB only; 'r210' needs its own card flag and is stopped by b, c
    // and d. In a 720-wide mode a card can therefore refuse ARGB and still take 'r210'.
    const bool a = wide && (f & HardwareFlagNoRGBAboveSD);
    const bool b = (f & HardwareFlagNoRGB1080HighRate) && row.height == 1080 &&
                   row.frameRate >= qmh::output::kRate50;
    const bool c = (f & HardwareFlagNoRGBDoubleHeight) && (row.flags & ModeFlagDoubleHeight);
    const bool d = (row.flags & ModeFlag4K) && !(card.hardwareFlags3 & HardwareFlagRGBIn4K);
    const bool e = !wide && (card.hardwareFlags2 & HardwareFlagNoRGBInSD);
    *rgbOK = !(a || b || c || d || e) ? 1 : 0;
    *r210OK = (f & HardwareFlagR210Output) && !(b || c || d) ? 1 : 0;
}

}  // namespace

IOReturn VideoOutputOn(PellorinInstanceRec* instance, uint32_t mode, uint32_t flags,
                       OutputFrameAllocator allocator, OutputFrameReleaser releaser, long refCon,
                       uint32_t* modeSet) {
    if (instance == nullptr) {
        return kIOReturnBadArgument;
    }
    const OutputChoice c = chooseOutput(instance, mode, flags);
    // Made before the card is asked, so that a start never half succeeds.
    auto* ids = new (std::nothrow) std::deque<uint8_t>();
    if (ids == nullptr) {
        return kOutputStatusFailed;
    }
    qmh::output::InstanceLock lock(instance);
    // The card is switched before any field changes, so a refused start leaves the previous
    // output's state as it was.
    const IOReturn status = HardwareVideoOutputOn(instance, c.target, c.flags);
    if (status != kIOReturnSuccess) {
        delete ids;
        return status;
    }
    // What the previous start holds goes back through the releaser it came from.
    qmh::output::releaseHeldOutputState(instance);
    const DisplayModeDescription& row = qmh::output::row(c.target);
    instance->outputWidth = row.width;
    instance->outputHeight = row.height;
    instance->outputConversionKind = c.kind;
    instance->converting = c.target != mode ? 1 : 0;
    instance->targetFrameRate = c.targetFrameRate;
    instance->requestedFrameRate = c.requestedFrameRate;
    rgbCapability(instance, c.target, &instance->rgbOutputOK, &instance->r210OutputOK);
    // The allocator decides for all three: a releaser or refCon passed with a null allocator is
    // ignored, and the default pair gets the instance as its refCon.
    if (allocator != nullptr) {
        instance->allocator = allocator;
        instance->releaser = releaser;
        instance->refcon = refCon;
    } else {
        instance->allocator = qmh::output::DefaultOutputAllocator;
        instance->releaser = qmh::output::DefaultOutputReleaser;
        instance->refcon = long(reinterpret_cast<intptr_t>(instance));
    }
    instance->frameIdQueue = ids;
    instance->releaseOutputState = qmh::output::releaseOnClose;
    if (modeSet != nullptr) {
        *modeSet = c.target;
    }
    return kIOReturnSuccess;
}

IOReturn VideoOutputOff(PellorinInstanceRec* instance) {
    if (instance == nullptr) {
        return kOutputStatusFailed;
    }
    qmh::output::InstanceLock lock(instance);
    const IOReturn status = HardwareVideoOutputOff(instance);
    // Held state is given back only once the card has stopped; after a failed stop it is kept.
    if (status == kIOReturnSuccess) {
        qmh::output::releaseHeldOutputState(instance);
    }
    return status;
}

}  // extern "C"
