// The box's audio gain arithmetic: decibels limited to ±12 dB and hardware values limited to
// 32..511, 128 being 0 dB. The card library exports C functions of the same names with
// arithmetic of its own; these keep C++ linkage in their namespace so both link together.
#pragma once

namespace qmh::converter {

inline constexpr double kBoxGainLimitDb = 12.0;
inline constexpr int kBoxGainLowest = 32;
inline constexpr int kBoxGainHighest = 511;

// trunc(128 x 10^(dB / 20)) of the gain clamped to ±12 dB: -12 dB gives 32, 0 dB 128,
// +12 dB 509. NaN gives 32, the lowest value.
// NOLINTNEXTLINE(readability-identifier-naming)
int ConvertAudioGainToHardwareValue(double dB);

// 20 x log10(value / 128) of the value clamped to 32..511.
// NOLINTNEXTLINE(readability-identifier-naming)
double ConvertHardwareValueToAudioGain(int value);

}  // namespace qmh::converter
