#include "hardware/AudioGain.h"

#include <cmath>
#include <limits>

int32_t ConvertAudioGainToHardwareValue(double gainInDecibels) {
    const double value = std::pow(10.0, gainInDecibels / 20.0) * 128.0;
    if (std::isnan(value)) {
        return 0;
    }
    // The factor is never negative; past the top the cast would be undefined.
    if (value >= 2147483648.0) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

double ConvertHardwareValueToAudioGain(int32_t hardwareGain) {
    if (hardwareGain == 0) {
        return 0.0;
    }
    return 20.0 * std::log10(hardwareGain * 0.0078125);
}
