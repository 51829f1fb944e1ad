/*
 * Converts a gain between decibels and a linear hardware value in which 128 stands for 0 dB,
 * clamping the input in both directions.
 */
#include "converter/BoxGain.h"

#include <algorithm>
#include <cmath>

namespace qmh::converter {
namespace {

constexpr double kUnity = 128.0;

}  // namespace

int ConvertAudioGainToHardwareValue(double dB) {
    // NaN would make the conversion to int undefined.
    if (std::isnan(dB)) {
        return kBoxGainLowest;
    }
    const double limited = std::clamp(dB, -kBoxGainLimitDb, kBoxGainLimitDb);
    // Truncation drops the fraction: -6 dB gives 128 * 0.5012 = 64.15, hence 64.
    return int(std::trunc(kUnity * std::pow(10.0, limited / 20.0)));
}

double ConvertHardwareValueToAudioGain(int value) {
    const int limited = std::clamp(value, kBoxGainLowest, kBoxGainHighest);
    return 20.0 * std::log10(limited / kUnity);
}

}  // namespace qmh::converter
