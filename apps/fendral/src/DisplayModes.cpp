/*
 * Holds the output standards that the menu, the image fitting and the card calls look up by row,
 * and turns seconds into a frame count at a 16.16 rate.
 */
#include "fendral/DisplayModes.h"

#include <cfenv>
#include <cmath>

namespace qmh::fendral {

const std::array<FendralDisplayMode, kFendralDisplayModeCount> fendralDisplayModes = {{
    {"NTSC", 720, 486, 0x001DF852, 0},
    {"PAL", 720, 576, 0x00190000, 2},
    {"HD 1080p 23.976", 1920, 1080, 0x0017F9DB, 5},
    {"HD 1080p 24", 1920, 1080, 0x00180000, 7},
    {"HD 1080i 50", 1920, 1080, 0x00190000, 11},
    {"HD 1080i 59.94", 1920, 1080, 0x001DF852, 12},
    {"HD 1080i 60", 1920, 1080, 0x001E0000, 13},
    {"HD 1080p 50", 1920, 1080, 0x00320000, 14},
    {"HD 1080p 59.94", 1920, 1080, 0x003BF0A4, 15},
    {"HD 1080p 60", 1920, 1080, 0x003C0000, 16},
    {"HD 720p 50", 1280, 720, 0x00320000, 17},
    {"HD 720p 59.94", 1280, 720, 0x003BF0A4, 18},
    {"HD 720p 60", 1280, 720, 0x003C0000, 19},
}};

// Five seconds at 0x001DF852, about 29.97 frames a second, make 149.85, which gives 150.
uint32_t framesForSeconds(uint32_t seconds, int32_t frameRate) {
    // nearbyint rounds in the current mode, nearest with ties to even unless changed.
    const double frames = std::nearbyint(double(seconds) * double(frameRate) / 65536.0);
    // By way of int64_t, since converting a double straight to uint32_t is undefined when the
    // value doesn't fit.
    return uint32_t(uint64_t(int64_t(frames)));
}

}  // namespace qmh::fendral
