// Audio gains: decibels and the card's hardware gain, a signed linear factor in 1/128 steps
// (128 is unity, 0 dB).
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

inline constexpr int32_t kUnityHardwareGain = 128;

extern "C" {

// 10^(dB / 20) x 128, truncated toward zero. A factor too large for the hardware value
// (from about +144.49 dB, and +infinity) saturates at INT32_MAX; NaN gives 0.
int32_t ConvertAudioGainToHardwareValue(double gainInDecibels);

// 20 x log10(value / 128); a value of 0 gives 0.0 dB and a negative value NaN.
double ConvertHardwareValueToAudioGain(int32_t hardwareGain);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
