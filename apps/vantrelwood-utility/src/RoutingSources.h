// The source bits of the routing popups that the view refresh and the routing actions both
// read: which sources are down-converted, which are digital, and where the DVI output
// takes its picture from.
#pragma once

#include <cstdint>

namespace qmh::vantrelwood {

inline constexpr uint32_t kDownconvertedSources = 64 | 128 | 256;
inline constexpr uint32_t kDigitalSdiSources = 8 | 16 | 32 | 64 | 128 | 256 | 512 | 1024 | 2048;
inline constexpr uint32_t kAnalogOutDownConvert = 64;
inline constexpr uint32_t kDviFromAnalog = 1;
inline constexpr uint32_t kDviFromSdi = 2;

}  // namespace qmh::vantrelwood
