// One connected box as the utility uses it: bring-up, name, routing, levels, gains and
// profiles, read from and written to the box through the driver functions. The base class
// serves the base box; the model classes derive from it.
//
// Setters read the box first and write only what differs; every write drops the current
// profile and tells the owner. Getters of video routing repair an inconsistent box through
// the matching setter, so they may write too. Operations answer false when a driver call
// fails or a value lies outside their vocabulary; a port record of the wrong type or
// direction stops the program.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "converter/VantrelwoodDriver.h"

// Port types of a port record.
inline constexpr uint32_t kPortType_AnalogVideo = 0;
inline constexpr uint32_t kPortType_AnalogVideoComposite = 2;
inline constexpr uint32_t kPortType_SdiVideo = 3;
inline constexpr uint32_t kPortType_DviVideo = 4;
inline constexpr uint32_t kPortType_XlrAudio = 5;
inline constexpr uint32_t kPortType_RcaAudio = 6;
inline constexpr uint32_t kPortType_AesAudio = 7;

inline constexpr uint32_t kPortDirection_In = 0;
inline constexpr uint32_t kPortDirection_Out = 1;

// One input or output of a box. `value`: for a video port one bit, 1 << the row of the string
// table naming the choice; for an audio port an SDI channel pair 0-7, or 255 for none.
struct _VantrelwoodPort {
    uint32_t type;
    uint32_t direction;
    uint32_t index;
    uint32_t value;
};

// An array of records a device handed out, owned by the caller.
using HandedPorts = std::unique_ptr<_VantrelwoodPort[]>;

// An audio port record's value for no SDI pair.
inline constexpr uint32_t kNoSdiPair = 255;
inline constexpr uint32_t kSdiPairCount = 8;

// Told after every write that changed the box's settings, and when a profile is applied or
// created.
class VantrelwoodDeviceOwner {
public:
    virtual void deviceSettingsChanged() = 0;

protected:
    ~VantrelwoodDeviceOwner() = default;
};

class VantrelwoodProfileManager;

class VantrelwoodDevice {
public:
    // Reads the model id; writes nothing to the box. Neither pointer is owned; `owner` may be
    // null.
    VantrelwoodDevice(VantrelwoodInstanceRec* instance, VantrelwoodProfileManager* profiles,
                      VantrelwoodDeviceOwner* owner);
    virtual ~VantrelwoodDevice();
    VantrelwoodDevice(const VantrelwoodDevice&) = delete;
    VantrelwoodDevice& operator=(const VantrelwoodDevice&) = delete;

    virtual bool initialiseHardware();
    virtual bool isHardwareUsable();
    virtual bool reinitialiseHardware();
    // The label's UTF-16 units, or the default name; cached after the first read.
    virtual std::u16string getName();
    // Up to 15 units. Keeps the current profile.
    virtual bool setName(const std::u16string& name);
    virtual bool serialiseHardwareState(const std::string& profile);
    virtual bool deserialiseHardwareState(const std::string& profile);

    // Routing.
    virtual bool getAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort);
    virtual bool setAnalogVideoOutSrc(_VantrelwoodPort* forAnalogPort);
    virtual bool getSdiVideoOutSrc(_VantrelwoodPort* forSdiPort);
    virtual bool setSdiVideoOutSrc(_VantrelwoodPort* forSdiPort);
    virtual bool getAnalogVideoInPort(_VantrelwoodPort* port);
    virtual bool setAnalogVideoInPort(_VantrelwoodPort* port);
    virtual bool getDuallinkInputColourspace(uint32_t* colourspace);
    virtual bool setDuallinkInputColourspace(uint32_t colourspace);

    // Levels.
    virtual bool getNtscLevels(_VantrelwoodPort* port, bool* smpte);
    virtual bool setNtscLevels(_VantrelwoodPort* port, bool smpte);
    virtual bool getNtscSetup(double* setup);
    virtual bool setNtscSetup(double setup);

    // Audio routing. getAudioOutSrc with *count 0 hands out a new array (array delete: the
    // caller keeps it in a HandedPorts); with a nonzero count it refreshes the caller's
    // records. getAudioInDst always hands out a new array. On false the caller owns nothing.
    virtual bool getAudioOutSrc(_VantrelwoodPort** ports, uint32_t* count);
    virtual bool setAudioOutSrc(_VantrelwoodPort* ports, uint32_t count);
    virtual bool getAudioInDst(_VantrelwoodPort** ports, uint32_t* count);
    virtual bool setAudioInDst(_VantrelwoodPort* port, bool* conflict, bool replace);

    // Firmware and FPGA.
    virtual bool fpgaIsProgrammed();
    virtual bool inCaptureCardMode();
    virtual bool firmwareIsSupported();
    virtual bool getFirmwareVersion(uint32_t* first, uint32_t* second);
    virtual bool getUsbProductId(uint32_t* id);
    virtual bool getCountOfPortType(uint32_t driverPortType, uint32_t* count);

    // Audio gains in dB.
    virtual bool getAnalogAudioInputGain(double* ch1, double* ch2, double* ch3, double* ch4);
    virtual bool getAnalogAudioOutputGain(double* ch1, double* ch2, double* ch3, double* ch4);
    virtual bool getAESAudioInputGain(double* gain);
    virtual bool getAESAudioOutputGain(double* gain);
    virtual bool getRCAAudioOutputGain(double* gain);
    virtual bool setAnalogAudioInputGain(double ch1, double ch2, double ch3, double ch4);
    virtual bool setAnalogAudioOutputGain(double ch1, double ch2, double ch3, double ch4);
    virtual bool setAESAudioInputGain(double gain);
    virtual bool setAESAudioOutputGain(double gain);
    virtual bool setRCAAudioOutputGain(double gain);

    // Video gains: fractions of full scale, -1.0 to +1.0.
    virtual bool getAnalogVideoInputAGCenabled(bool* enabled);
    virtual bool setAnalogVideoInputAGCenabled(bool enabled);
    virtual bool getAnalogComponentInGain(double* y, double* u, double* v);
    virtual bool setAnalogComponentInGain(double y, double u, double v);
    virtual bool getAnalogCompositeInGain(double* luma, double* chroma);
    virtual bool setAnalogCompositeInGain(double luma, double chroma);
    virtual bool getAnalogSVideoInGain(double* luma, double* chroma);
    virtual bool setAnalogSVideoInGain(double luma, double chroma);
    virtual bool getAnalogComponentOutGain(double* y, double* u, double* v);
    virtual bool setAnalogComponentOutGain(double y, double u, double v);
    virtual bool getAnalogCompositeOutGain(double* luma, double* chroma);
    virtual bool setAnalogCompositeOutGain(double luma, double chroma);

    // Audio port numbering: records to the driver's port numbers, embedder sources.
    virtual bool U2D_AudioOutPort(_VantrelwoodPort* port, uint32_t* devicePort, bool checkValue);
    virtual bool D2U_AudioOutPort(_VantrelwoodPort* port);
    virtual bool resetAudioOutPortIfInvalid(_VantrelwoodPort* port);
    virtual bool U2D_AudioInPort(_VantrelwoodPort* port, uint32_t* devicePort);
    virtual bool enableAudioEmbedder(bool on);
    virtual bool isEmbeddingPortValid(uint32_t source);
    virtual bool isEmbeddingPortSilence(uint32_t source);
    virtual bool getEmbeddingPortSilence(uint32_t* source);
    virtual bool validateDownconverterMode();

    VantrelwoodInstanceRec* getDriverInstance() const { return mInstance; }
    VantrelwoodModelID getVantrelwoodModel() const { return mModel; }
    const std::u16string& getDefaultName() const { return mDefaultName; }
    const std::string& getCurrentProfile() const { return mCurrentProfile; }
    // No profile is in use any more; the owner is told.
    void stopUsingProfile();
    bool createProfileOfSettings(const std::string& name);
    bool initialiseFromProfile(const std::string& name);

protected:
    // The name in a label of that many bytes: at most half of them less one units.
    std::u16string readName(uint32_t labelBytes);
    bool writeName(const std::u16string& name, uint32_t labelBytes);
    // The base bring-up, then the misc-settings word the models with one decide by; false when
    // either fails, and a word that cannot be read leaves the box unusable.
    bool initialiseReadingMisc(uint32_t* misc);
    // What every model's down-converter check shares: with the down-converter off, moves the SDI
    // output off its picture and the analog output to `analogWithout`; with it on, puts the SDI
    // output on it (anamorphic) unless it is already. `*on` says which; false on a failed call.
    bool alignOutputsWithDownconverter(uint32_t analogWithout, bool* on);

    VantrelwoodInstanceRec* mInstance;
    std::optional<std::u16string> mName;  // none until read or set
    bool mHardwareUsable = false;
    bool mInCaptureCardMode = false;
    VantrelwoodModelID mModel = 0;
    std::string mCurrentProfile;  // empty: none
    VantrelwoodProfileManager* mProfileManager;
    VantrelwoodDeviceOwner* mOwner;
    // The embedder source of each SDI pair as last read or written; silence until read.
    uint32_t mEmbedderSources[kSdiPairCount];
    std::u16string mDefaultName;
};
// NOLINTEND(readability-identifier-naming)
