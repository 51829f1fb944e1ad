// The Ostrell and the two models built on it: the Halvern family without lookup table or DVI
// options, with an HDMI input, whole-word colour spaces, its own analog input choice, NTSC
// levels and video gain encodings, and a temperature sensor. Zavi2 and Trennel derive from it
// and differ only in how capture-card mode is found.
#pragma once

#include "converter/VantrelwoodDeviceHalvern.h"

class VantrelwoodDeviceOstrell : public VantrelwoodDeviceHalvern {
public:
    VantrelwoodDeviceOstrell(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                             VantrelwoodDeviceOwner* owner);

    bool initialiseHardware() override;
    bool getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) override;
    bool setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort) override;
    bool getAnalogVideoInPort(_VantrelwoodPort* port) override;
    bool setAnalogVideoInPort(_VantrelwoodPort* port) override;
    bool getDuallinkInputColourspace(uint32_t* colourspace) override;
    bool setDuallinkInputColourspace(uint32_t colourspace) override;
    // One flag for both directions.
    bool getNtscLevels(_VantrelwoodPort* port, bool* smpte) override;
    bool setNtscLevels(_VantrelwoodPort* port, bool smpte) override;
    bool getNtscSetup(double* setup) override;
    bool setNtscSetup(double setup) override;
    bool getAnalogComponentInGain(double* y, double* u, double* v) override;
    bool setAnalogComponentInGain(double y, double u, double v) override;
    bool getAnalogCompositeInGain(double* luma, double* chroma) override;
    bool setAnalogCompositeInGain(double luma, double chroma) override;
    bool getAnalogSVideoInGain(double* luma, double* chroma) override;
    bool setAnalogSVideoInGain(double luma, double chroma) override;
    bool getAnalogComponentOutGain(double* y, double* u, double* v) override;
    bool setAnalogComponentOutGain(double y, double u, double v) override;
    // The box has no composite output gains: 0.0 and 0.0, nothing written.
    bool getAnalogCompositeOutGain(double* luma, double* chroma) override;
    bool setAnalogCompositeOutGain(double luma, double chroma) override;

protected:
    VantrelwoodDeviceOstrell(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                             VantrelwoodDeviceOwner* owner,
                             const qmh::converter::FamilyRules& rules);
};
