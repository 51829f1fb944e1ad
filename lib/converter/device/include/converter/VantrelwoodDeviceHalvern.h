// The high-definition box and the family built on it: DVI output and its options, the output
// lookup table (in the box or in a text file), LED, temperature, fan, FPGA wait and
// re-initialisation, a 31-unit name and the model's own profile keys.
//
// What differs between the family's models that is only data (vocabularies, audio port
// numbering, embedder rules, which extras exist, how capture-card mode is found) lives in one
// table row per model; the derived classes override what they do differently.
#pragma once

#include <cstdint>

#include "converter/VantrelwoodDevice.h"

namespace qmh::converter {
struct FamilyRules;
}

class VantrelwoodDeviceHalvern : public VantrelwoodDevice {
public:
    VantrelwoodDeviceHalvern(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                             VantrelwoodDeviceOwner* owner);

    // DVI output source: 1 from the analog input, 2 from the SDI input.
    virtual bool getDviVideoOutSrc(_VantrelwoodPort* forDviPort);
    virtual bool setDviVideoOutSrc(_VantrelwoodPort* forDviPort);
    // The lookup table as three arrays of 1024 10-bit values. With a path the table goes to
    // that text file (written whole or not at all) and the box is not touched; save keeps it
    // in the box over a power cycle and cannot go with a path. A value above 1023: false,
    // nothing written.
    virtual bool readGammaTables(uint16_t* red, uint16_t* green, uint16_t* blue);
    virtual bool writeGammaTables(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                                  bool save, const char* path);
    virtual bool getDviBlueOnlyMode(bool* on);
    virtual bool setDviBlueOnlyMode(bool on);
    virtual bool getDviInterlaceSimulationMode(bool* on);
    virtual bool setDviInterlaceSimulationMode(bool on);
    // Ratio 1, 2, 4, 8 or 16.
    virtual bool getDviForcedPulldownRatio(bool* on, uint32_t* ratio);
    virtual bool setDviForcedPulldownRatio(bool on, uint32_t ratio);
    virtual bool getDviScaleToFitScreen(bool* on);
    virtual bool setDviScaleToFitScreen(bool on);
    // Mode 1, 2 or 4.
    virtual bool getDviScalingSdMode(uint32_t* mode);
    virtual bool setDviScalingSdMode(uint32_t mode);
    // Position 1, 2, 4, 8 or 16.
    virtual bool getDviOutputPosition(uint32_t* position);
    virtual bool setDviOutputPosition(uint32_t position);
    virtual bool getDviHD24Interpretation(bool* on);
    virtual bool setDviHD24Interpretation(bool on);
    virtual bool getViewIllegalYuvValues(bool* on);
    virtual bool setViewIllegalYuvValues(bool on);
    // Alignment 1 or 2; the setter does nothing.
    virtual bool getAudioDeembedderAlignment(uint32_t* alignment);
    virtual bool setAudioDeembedderAlignment(uint32_t alignment);
    // Polls for up to 9 s through PlatformAbstraction::sleepMs.
    virtual bool waitUntilFpgaRunning();
    // Level 1-127 on a logarithmic curve over the box's byte.
    virtual bool getLedBrightness(uint8_t* level);
    virtual bool setLedBrightness(uint8_t level);
    virtual bool getLedFlashing();
    virtual bool setLedFlashing(bool flashing);
    // Temperature in Celsius or Fahrenheit; level 0-3, from cool to too hot.
    virtual bool getThermalStatus(uint32_t* temperature, bool celsius, uint32_t* level);
    virtual bool getLowSpeedFanOperation(bool* lowSpeed);
    virtual bool setLowSpeedFanOperation(bool lowSpeed);

    bool initialiseHardware() override;
    bool isHardwareUsable() override;
    bool reinitialiseHardware() override;
    // Up to 31 units.
    std::u16string getName() override;
    bool setName(const std::u16string& name) override;
    bool serialiseHardwareState(const std::string& profile) override;
    bool deserialiseHardwareState(const std::string& profile) override;
    bool getAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) override;
    bool setAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort) override;
    bool getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) override;
    bool setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) override;
    bool getDuallinkInputColourspace(uint32_t* colourspace) override;
    bool setDuallinkInputColourspace(uint32_t colourspace) override;
    bool inCaptureCardMode() override;
    bool U2D_AudioOutPort(_VantrelwoodPort* port, uint32_t* devicePort, bool checkValue) override;
    bool D2U_AudioOutPort(_VantrelwoodPort* port) override;
    bool resetAudioOutPortIfInvalid(_VantrelwoodPort* port) override;
    bool U2D_AudioInPort(_VantrelwoodPort* port, uint32_t* devicePort) override;
    bool isEmbeddingPortValid(uint32_t source) override;
    bool isEmbeddingPortSilence(uint32_t source) override;
    bool getEmbeddingPortSilence(uint32_t* source) override;
    bool validateDownconverterMode() override;

protected:
    VantrelwoodDeviceHalvern(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                             VantrelwoodDeviceOwner* owner,
                             const qmh::converter::FamilyRules& rules);
    // Bring-up of the models that do not wait for the FPGA: base bring-up, one FPGA poll,
    // the LED settings read.
    bool bringUpWithoutWaiting();
    // The box's LED settings into the fields; false, fields untouched, when unread.
    bool readLedSettings();

    const qmh::converter::FamilyRules& rules_;
    // NOLINTNEXTLINE(readability-identifier-naming)
    uint8_t mLedBrightness = 0;  // the box's byte, 0-127; 0 until read
    // NOLINTNEXTLINE(readability-identifier-naming)
    int32_t mLedFlashing = 0;
};
