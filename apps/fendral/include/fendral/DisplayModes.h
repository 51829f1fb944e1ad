// The output standards Fendral offers. The row index is an output standard's identity: the tag
// of its menu item and the argument of the output and image-loading calls.
#pragma once

#include <array>
#include <cstdint>

namespace qmh::fendral {

struct FendralDisplayMode {
    char name[32];
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;    // frames a second, 16.16 (interlaced rows: the frame rate)
    uint32_t displayMode;  // the card's display-mode number
};

inline constexpr int kFendralDisplayModeCount = 13;
// NOLINTNEXTLINE(readability-identifier-naming)
extern const std::array<FendralDisplayMode, kFendralDisplayModeCount> fendralDisplayModes;

// Frames of `seconds` at a 16.16 rate: rounded to nearest, ties to even, low 32 bits kept.
uint32_t framesForSeconds(uint32_t seconds, int32_t frameRate);

}  // namespace qmh::fendral
