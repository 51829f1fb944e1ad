// Profiles of the box's settings: created from the box, applied back, key by key in the order
// of the rows below.
#include <cmath>
#include <memory>

#include "DeviceSupport.h"
#include "converter/VantrelwoodProfileManager.h"

namespace {

constexpr char kCsDl[] = "CsDl";  // the one label stored without an index

// Labels of the gains, each followed by index 0.
constexpr const char* kAnalogInGains[] = {"AnalogAudioInputGainCh1", "AnalogAudioInputGainCh2",
                                          "AnalogAudioInputGainCh3", "AnalogAudioInputGainCh4"};
constexpr const char* kAnalogOutGains[] = {"AnalogAudioOutputGainCh1", "AnalogAudioOutputGainCh2",
                                           "AnalogAudioOutputGainCh3", "AnalogAudioOutputGainCh4"};
// The number of labels must equal the size of the array of gains passed along with them:
// storeHundredths and loadHundredths take both with one N, so a mismatch does not compile.
constexpr const char* kCompositeIn[] = {"VGainAdcCompositeI", "VGainAdcCompositeChromaI"};
constexpr const char* kSVideoIn[] = {"VGainAdcSVideoI", "VGainAdcSVideoChromaI"};
constexpr const char* kComponentIn[] = {"VGainAdcComponentYI", "VGainAdcComponentUI",
                                        "VGainAdcComponentVI"};
constexpr const char* kCompositeOut[] = {"VGainAdcCompositeO", "VGainAdcCompositeChromaO"};
constexpr const char* kComponentOut[] = {"VGainAdcComponentYO", "VGainAdcComponentUO",
                                         "VGainAdcComponentVO"};

// Driver port types counted for the AES gains.
constexpr uint32_t kAesInputs = 3;
constexpr uint32_t kAesOutputs = 4;

// The set-up is stored truncated: 7 stands for 7.5 IRE.
constexpr long kStoredSetup = 7;
constexpr double kSetupIre = 7.5;

// Doubles are stored as hundredths, truncated toward zero.
long Hundredths(double x) {
    // 1.239 becomes 123 and -1.239 becomes -123. Binary fractions can lose a step: 0.29 * 100 is
    // just under 29, so 28 is stored and 0.28 comes back.
    return static_cast<long>(std::trunc(x * 100));
}

// Gives the label that, with a port's index, names its key. Creating and applying both use it, so
// the two agree on the key; nullptr means a type that has none, and the callers stop on it.
const char* OutputBase(uint32_t type) {
    switch (type) {
        case kPortType_XlrAudio:
            return "ASrcXlr";
        case kPortType_RcaAudio:
            return "ASrcRca";
        case kPortType_AesAudio:
            return "ASrcAes";
    }
    return nullptr;
}

// Inputs have keys for XLR and AES only; an RCA port among them gives nullptr and ends the run.
const char* InputBase(uint32_t type) {
    switch (type) {
        case kPortType_XlrAudio:
            return "ADstXlr";
        case kPortType_AesAudio:
            return "ADstAes";
    }
    return nullptr;
}

// An array the device handed out, freed when the row ends.
using Ports = std::unique_ptr<_VantrelwoodPort[]>;

// Ties a device, a profile store and one profile name together, and turns each failed call into a
// ProfileStop. The two methods below can so be written as plain lists of steps with one catch at
// the end. It keeps references, so the device, the store and the name must outlive it.
class Profile {
public:
    Profile(VantrelwoodDevice& device, VantrelwoodProfileManager& store, const std::string& name)
        : device_(device), store_(store), name_(name), model_(device.getVantrelwoodModel()) {}

    // The one place where this class throws. What follows a check can rely on the call having
    // succeeded.
    void check(bool ok) const {
        if (!ok) {
            throw qmh::converter::ProfileStop{};
        }
    }
    void store(const std::string& label, long value) {
        check(store_.storeValueToProfile(model_, name_, label, value));
    }
    void store(const char* base, uint32_t index, long value) {
        store(store_.label(base, index), value);
    }
    long load(const std::string& label) {
        // The 0 is never returned for a missing key, since check throws first.
        long value = 0;
        check(store_.loadValueFromProfile(model_, name_, label, &value));
        return value;
    }
    long load(const char* base, uint32_t index) { return load(store_.label(base, index)); }
    template <size_t N>
    void storeHundredths(const char* const (&bases)[N], const double (&values)[N]) {
        for (size_t i = 0; i < N; ++i) {
            store(bases[i], 0, Hundredths(values[i]));
        }
    }
    template <size_t N>
    void loadHundredths(const char* const (&bases)[N], double (&values)[N]) {
        for (size_t i = 0; i < N; ++i) {
            // Brings hundredths back to a double: 123 becomes 1.23.
            values[i] = double(load(bases[i], 0)) / 100.0;
        }
    }
    uint32_t count(uint32_t driverPortType) {
        uint32_t n = 0;
        check(device_.getCountOfPortType(driverPortType, &n));
        return n;
    }
    Ports outputs(uint32_t* n) {
        _VantrelwoodPort* ports = nullptr;
        *n = 0;
        check(device_.getAudioOutSrc(&ports, n));
        // The caller now owns the array, and delete[] frees it even when a later check throws.
        return Ports(ports);
    }
    Ports inputs(uint32_t* n) {
        _VantrelwoodPort* ports = nullptr;
        check(device_.getAudioInDst(&ports, n));
        return Ports(ports);
    }

private:
    VantrelwoodDevice& device_;
    VantrelwoodProfileManager& store_;
    const std::string& name_;
    // Read once from the device when the object is made, so all keys of a run go to the same
    // model.
    const uint64_t model_;
};

// Index and value start at 0. The getters below fill in the value, and when a profile is applied
// it is set before the port is used.
_VantrelwoodPort Port(uint32_t type, uint32_t direction) {
    return {type, direction, 0, 0};
}

}  // namespace

// Reads the settings from the box and stores each under its label. The result is all or nothing:
// the first failed read or store ends the run, and the profile is deleted.
bool VantrelwoodDevice::createProfileOfSettings(const std::string& name) {
    VantrelwoodProfileManager& store = *mProfileManager;
    // An existing profile is never overwritten. This test must also come before the try block,
    // whose handler would otherwise delete the older profile.
    if (store.profileExists(mModel, name)) {
        return false;
    }
    Profile p(*this, store, name);
    try {
        _VantrelwoodPort port = Port(kPortType_AnalogVideo, kPortDirection_In);
        p.check(getAnalogVideoInPort(&port));
        p.store("VSrcAdcI", 0, port.value);

        // Defined even when the getter succeeds without giving a value.
        uint32_t colourspace = 1;
        p.check(getDuallinkInputColourspace(&colourspace));
        // With two arguments this picks the overload that takes a finished label, so no index is
        // added.
        p.store(kCsDl, colourspace);

        port = Port(kPortType_AnalogVideo, kPortDirection_Out);
        p.check(getAnalogVideoOutSrc(&port));
        p.store("VSrcAdcO", 0, port.value);

        port = Port(kPortType_SdiVideo, kPortDirection_Out);
        p.check(getSdiVideoOutSrc(&port));
        p.store("VSrcDacO", 0, port.value);

        uint32_t n = 0;
        Ports outputs = p.outputs(&n);
        for (uint32_t i = 0; i < n; ++i) {
            const char* base = OutputBase(outputs[i].type);
            p.check(base != nullptr && outputs[i].direction == kPortDirection_Out);
            // The key uses the port's own index, not its place in the array, so the order in which
            // the device lists its ports does not matter.
            p.store(base, outputs[i].index, outputs[i].value);
        }
        Ports inputs = p.inputs(&n);
        for (uint32_t i = 0; i < n; ++i) {
            const char* base = InputBase(inputs[i].type);
            p.check(base != nullptr && inputs[i].direction == kPortDirection_In);
            p.store(base, inputs[i].index, inputs[i].value);
        }

        // One array serves the input, output and AES gains in turn. Each group must be stored
        // before the next getter overwrites it.
        double gains[4] = {};
        p.check(getAnalogAudioInputGain(&gains[0], &gains[1], &gains[2], &gains[3]));
        p.storeHundredths(kAnalogInGains, gains);
        p.check(getAnalogAudioOutputGain(&gains[0], &gains[1], &gains[2], &gains[3]));
        p.storeHundredths(kAnalogOutGains, gains);
        // A box without AES inputs gets no key for their gain. initialiseFromProfile makes the
        // same test, or it would look for a key that was never stored and stop.
        if (p.count(kAesInputs) > 0) {
            p.check(getAESAudioInputGain(&gains[0]));
            p.store("AesAudioInputGain", 0, Hundredths(gains[0]));
        }
        if (p.count(kAesOutputs) > 0) {
            p.check(getAESAudioOutputGain(&gains[0]));
            p.store("AesAudioOutputGain", 0, Hundredths(gains[0]));
        }

        double two[2] = {};
        double three[3] = {};
        p.check(getAnalogCompositeInGain(&two[0], &two[1]));
        p.storeHundredths(kCompositeIn, two);
        p.check(getAnalogSVideoInGain(&two[0], &two[1]));
        p.storeHundredths(kSVideoIn, two);
        p.check(getAnalogComponentInGain(&three[0], &three[1], &three[2]));
        p.storeHundredths(kComponentIn, three);
        p.check(getAnalogCompositeOutGain(&two[0], &two[1]));
        p.storeHundredths(kCompositeOut, two);
        p.check(getAnalogComponentOutGain(&three[0], &three[1], &three[2]));
        p.storeHundredths(kComponentOut, three);

        double setup = 0;
        p.check(getNtscSetup(&setup));
        // Stored in whole units, not in hundredths like the gains: a set-up of 7.5 is kept as 7.
        p.store("VLvlNtscSetup", 0, long(setup));
        bool smpte = false;
        port = Port(kPortType_AnalogVideoComposite, kPortDirection_Out);
        p.check(getNtscLevels(&port, &smpte));
        p.store("VLvlNtscSmpteO", 0, smpte ? 1 : 0);
        port = Port(kPortType_AnalogVideoComposite, kPortDirection_In);
        p.check(getNtscLevels(&port, &smpte));
        p.store("VLvlNtscSmpteI", 0, smpte ? 1 : 0);

        // A profile without the model's own keys is no profile either.
        p.check(serialiseHardwareState(name));
    } catch (const qmh::converter::ProfileStop&) {
        // Removes the keys stored before the failure. The current and last used profile are set
        // only further down, so they still name the earlier one.
        store.deleteProfile(mModel, name);
        return false;
    }
    mCurrentProfile = name;
    store.setLastUsedProfile(mModel, name);
    // A device may have no owner; then nobody is told.
    if (mOwner != nullptr) {
        mOwner->deviceSettingsChanged();
    }
    return true;
}

// Loads each key and applies it at once. The two kinds of failure differ: a setting the box
// refuses only makes the answer false and the rest still follow, while a missing key ends the run.
// Nothing is rolled back in either case.
bool VantrelwoodDevice::initialiseFromProfile(const std::string& name) {
    VantrelwoodProfileManager& store = *mProfileManager;
    if (!store.profileExists(mModel, name)) {
        return false;
    }
    // Comes after the existence test, so an unknown name leaves the profile in use alone.
    stopUsingProfile();
    bool result = true;
    // The setter has already run by the time its result arrives as the argument, so an earlier
    // failure does not skip later settings. One false keeps the answer false to the end.
    const auto applied = [&result](bool ok) { result = result && ok; };
    Profile p(*this, store, name);
    try {
        _VantrelwoodPort port = Port(kPortType_AnalogVideo, kPortDirection_In);
        port.value = uint32_t(p.load("VSrcAdcI", 0));
        applied(setAnalogVideoInPort(&port));

        applied(setDuallinkInputColourspace(uint32_t(p.load(kCsDl))));

        port = Port(kPortType_AnalogVideo, kPortDirection_Out);
        port.value = uint32_t(p.load("VSrcAdcO", 0));
        applied(setAnalogVideoOutSrc(&port));

        port = Port(kPortType_SdiVideo, kPortDirection_Out);
        port.value = uint32_t(p.load("VSrcDacO", 0));
        applied(setSdiVideoOutSrc(&port));

        uint32_t n = 0;
        {
            // The ports come from the box and only their values from the profile. A port the box
            // lists but the profile lacks ends the run.
            Ports outputs = p.outputs(&n);
            for (uint32_t i = 0; i < n; ++i) {
                const char* base = OutputBase(outputs[i].type);
                p.check(base != nullptr && outputs[i].direction == kPortDirection_Out);
                outputs[i].value = uint32_t(p.load(base, outputs[i].index));
                // Ports are set one by one, so a refused port does not hold back the others.
                applied(setAudioOutSrc(&outputs[i], 1));
            }
        }
        {
            Ports inputs = p.inputs(&n);
            for (uint32_t i = 0; i < n; ++i) {
                const char* base = InputBase(inputs[i].type);
                p.check(base != nullptr && inputs[i].direction == kPortDirection_In);
                inputs[i].value = uint32_t(p.load(base, inputs[i].index));
                // The call needs a place to report a conflict, but the value is not looked at;
                // only the result counts.
                bool conflict = false;
                applied(setAudioInDst(&inputs[i], &conflict, true));
            }
        }

        double gains[4] = {};
        p.loadHundredths(kAnalogInGains, gains);
        applied(setAnalogAudioInputGain(gains[0], gains[1], gains[2], gains[3]));
        p.loadHundredths(kAnalogOutGains, gains);
        applied(setAnalogAudioOutputGain(gains[0], gains[1], gains[2], gains[3]));
        // The same condition as in createProfileOfSettings: the key exists only if the box had AES
        // inputs when the profile was made.
        if (p.count(kAesInputs) > 0) {
            applied(setAESAudioInputGain(double(p.load("AesAudioInputGain", 0)) / 100.0));
        }
        if (p.count(kAesOutputs) > 0) {
            applied(setAESAudioOutputGain(double(p.load("AesAudioOutputGain", 0)) / 100.0));
        }

        double two[2] = {};
        double three[3] = {};
        p.loadHundredths(kCompositeIn, two);
        applied(setAnalogCompositeInGain(two[0], two[1]));
        p.loadHundredths(kSVideoIn, two);
        applied(setAnalogSVideoInGain(two[0], two[1]));
        p.loadHundredths(kComponentIn, three);
        applied(setAnalogComponentInGain(three[0], three[1], three[2]));
        p.loadHundredths(kCompositeOut, two);
        applied(setAnalogCompositeOutGain(two[0], two[1]));
        p.loadHundredths(kComponentOut, three);
        applied(setAnalogComponentOutGain(three[0], three[1], three[2]));

        // The stored number only selects between two set-ups: 7 gives 7.5, anything else gives 0.
        applied(setNtscSetup(p.load("VLvlNtscSetup", 0) == kStoredSetup ? kSetupIre : 0.0));
        port = Port(kPortType_AnalogVideoComposite, kPortDirection_Out);
        applied(setNtscLevels(&port, p.load("VLvlNtscSmpteO", 0) != 0));
        port = Port(kPortType_AnalogVideoComposite, kPortDirection_In);
        applied(setNtscLevels(&port, p.load("VLvlNtscSmpteI", 0) != 0));

        // The model's own keys; their result does not change the answer.
        deserialiseHardwareState(name);
    } catch (const qmh::converter::ProfileStop&) {
        // Reached by a missing key, an unexpected port or a stop in the model's own keys. The
        // settings applied before it stay in the box.
        result = false;
    }
    // Applied in part or whole, the profile is the box's now.
    mCurrentProfile = name;
    // Done even when the answer is false, unlike in createProfileOfSettings, where a failure
    // leaves the last used profile as it was.
    store.setLastUsedProfile(mModel, name);
    if (mOwner != nullptr) {
        mOwner->deviceSettingsChanged();
    }
    return result;
}
