// The Halvern family's lookup table, de-embedder alignment, LED, temperature and fan.
#include <cmath>
#include <vector>

#include "DeviceSupport.h"
#include "GammaFile.h"
#include "HalvernFamily.h"
#include "converter/VantrelwoodDeviceHalvern.h"

using namespace qmh::converter;

namespace {

// De-embedder alignment of output port 32, bits 4-5.
constexpr uint32_t kAlignmentPort = 32;
constexpr uint32_t kAlignmentShift = 4;
constexpr uint32_t kAlignmentMask = 0x3;

// Largest ten-bit value, used both as the limit for a component when writing and as the mask that
// extracts one when reading.
constexpr uint32_t kComponentLimit = 1023;

// The LED's curve.
constexpr double kLn127 = 4.844187086458591;
// Top of the level range and of the stored byte. The curve maps level 1 to 0 and level 127 to 127.
constexpr int kLedTop = 127;

// A limit belongs to the band above it: 47.9 gives 0, 48.0 gives 1, 60.0 gives 2 and 70.0 gives 3.
uint32_t levelOf(double celsius) {
    return celsius < 48.0 ? 0 : celsius < 60.0 ? 1 : celsius < 70.0 ? 2 : 3;
}

}  // namespace

// The caller's three arrays must each have room for kBoxGammaTableWords entries. They are filled
// only after the whole table has been read.
bool VantrelwoodDeviceHalvern::readGammaTables(uint16_t* red, uint16_t* green, uint16_t* blue) {
    if (!rules_.dviOptions || red == nullptr || green == nullptr || blue == nullptr) {
        return false;
    }
    std::vector<uint32_t> words(kBoxGammaTableWords);
    if (!Vantrelwood_ReadGammaTable(mInstance, words.data())) {
        return false;
    }
    for (uint32_t i = 0; i < kBoxGammaTableWords; ++i) {
        // Red sits in bits 20-29, green in 10-19 and blue in 0-9, so 0x3FF00000 is full red with
        // no green or blue.
        red[i] = uint16_t((words[i] >> 20) & kComponentLimit);
        green[i] = uint16_t((words[i] >> 10) & kComponentLimit);
        blue[i] = uint16_t(words[i] & kComponentLimit);
    }
    return true;
}

// With a path the table goes to a file as text and the box is left alone; without one it goes to
// the box, and save then makes a second call. Asking for both a path and a save is refused.
bool VantrelwoodDeviceHalvern::writeGammaTables(const uint16_t* red, const uint16_t* green,
                                                const uint16_t* blue, bool save, const char* path) {
    if (!rules_.dviOptions || (path != nullptr && save) || red == nullptr || green == nullptr ||
        blue == nullptr) {
        return false;
    }
    // The whole table is packed and checked first, so one bad entry means neither the file nor the
    // box is written.
    std::vector<uint32_t> words(kBoxGammaTableWords);
    for (uint32_t i = 0; i < kBoxGammaTableWords; ++i) {
        // A wider value would spill into its neighbour.
        if (red[i] > kComponentLimit || green[i] > kComponentLimit || blue[i] > kComponentLimit) {
            return false;
        }
        words[i] = uint32_t(red[i]) << 20 | uint32_t(green[i]) << 10 | blue[i];
    }
    if (path != nullptr) {
        return writeFileWhole(path, gammaTableText(words.data()));
    }
    if (!Vantrelwood_WriteGammaTable(mInstance, words.data())) {
        return false;
    }
    return !save || Vantrelwood_SaveGammaTable(mInstance);
}

bool VantrelwoodDeviceHalvern::getAudioDeembedderAlignment(uint32_t* alignment) {
    uint32_t word = 0;
    if (!rules_.dviOptions ||
        !Vantrelwood_GetAudioDeembedderSource(mInstance, kAlignmentPort, &word)) {
        return false;
    }
    // A word of 0x10 gives field value 1 and so an alignment of 2; field value 0 gives an
    // alignment of 1.
    const uint32_t bits = (word >> kAlignmentShift) & kAlignmentMask;
    *alignment = bits == 1 ? 2 : 1;
    return bits <= 1 || setAudioDeembedderAlignment(1);
}

bool VantrelwoodDeviceHalvern::setAudioDeembedderAlignment(uint32_t) {
    return true;
}

bool VantrelwoodDeviceHalvern::getLedBrightness(uint8_t* level) {
    if (rules_.ledStoredAsLevel) {
        *level = mLedBrightness;
        return true;
    }
    // Reverses the curve of setLedBrightness, but truncation both ways loses a little: level 64 is
    // stored as 17 and reads back as 61.
    const double curve = 128.0 - std::exp((kLedTop - mLedBrightness) * kLn127 / kLedTop);
    *level = uint8_t(std::trunc(std::clamp(curve, 1.0, double(kLedTop))));
    return true;
}

bool VantrelwoodDeviceHalvern::setLedBrightness(uint8_t level) {
    // Level 0 becomes 1 and anything above 127 becomes 127, which keeps the argument of the
    // logarithm below at 1 or more.
    level = std::clamp<uint8_t>(level, 1, kLedTop);
    if (rules_.ledStoredAsLevel) {
        mLedBrightness = level;
    } else {
        const double b = kLedTop + kLedTop * std::log(128.0 - level) / -kLn127;
        mLedBrightness = uint8_t(std::clamp(std::trunc(b), 0.0, double(kLedTop)));
    }
    // The call carries both LED settings, so the remembered flashing state has to go along with a
    // new brightness.
    return Vantrelwood_SetLedSettings(mInstance, mLedBrightness, mLedFlashing);
}

bool VantrelwoodDeviceHalvern::getLedFlashing() {
    return mLedFlashing != 0;
}

bool VantrelwoodDeviceHalvern::setLedFlashing(bool flashing) {
    mLedFlashing = flashing ? 1 : 0;
    return Vantrelwood_SetLedSettings(mInstance, mLedBrightness, mLedFlashing);
}

bool VantrelwoodDeviceHalvern::getThermalStatus(uint32_t* temperature, bool celsius,
                                                uint32_t* level) {
    uint32_t word = 0;
    uint32_t second = 0;
    if (rules_.thermal == ThermalReading::kNone ||
        !Vantrelwood_GetThermalStatus(mInstance, &word, &second)) {
        return false;
    }
    double c = 0;
    if (rules_.thermal == ThermalReading::kCelsiusByte) {
        // The low byte is signed: 0xFB is -5 °C, which the limit below then raises to 0.
        c = double(int8_t(word & 0xFF));
    } else {
        // A word of 650 gives about 46.76 °C, reported as 46, or as 116 in Fahrenheit, with level
        // 0. The level comes from the Celsius value before truncation, whichever scale is asked
        // for.
        c = word * 503.975 / 1024 - 273.15;
    }
    // Below freezing reads as 0 °C on either scale.
    c = std::max(c, 0.0);
    *temperature = uint32_t(std::trunc(celsius ? c : c * 1.8 + 32));
    *level = levelOf(c);
    return true;
}

bool VantrelwoodDeviceHalvern::getLowSpeedFanOperation(bool* lowSpeed) {
    return Vantrelwood_GetLowSpeedFanOperation(mInstance, lowSpeed);
}

bool VantrelwoodDeviceHalvern::setLowSpeedFanOperation(bool lowSpeed) {
    return Vantrelwood_SetLowSpeedFanOperation(mInstance, lowSpeed);
}
