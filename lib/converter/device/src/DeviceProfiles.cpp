// Profiles of the box's settings: created from the box, applied back, key by key in the order
// of the rows below.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "DeviceSupport.h"
#include "converter/VantrelwoodProfileManager.h"

namespace {

constexpr char kCsDl[] = "CsDl";  // the one label stored without an index

// Labels of the gains, each followed by index 0.
constexpr const char* kAnalogInGains[] = {"AnalogAudioInputGainCh1", "AnalogAudioInputGainCh2",
                                          "AnalogAudioInputGainCh3", "AnalogAudioInputGainCh4"};
constexpr const char* kAnalogOutGains[] = {"AnalogAudioOutputGainCh1", "AnalogAudioOutputGainCh2",
                                           "AnalogAudioOutputGainCh3", "AnalogAudioOutputGainCh4"};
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
long hundredths(double x) {
    return static_cast<long>(std::trunc(x * 100));
}

const char* outputBase(uint32_t type) {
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

const char* inputBase(uint32_t type) {
    switch (type) {
        case kPortType_XlrAudio:
            return "ADstXlr";
        case kPortType_AesAudio:
            return "ADstAes";
    }
    return nullptr;
}

// An array the device handed out, freed when the row ends.
using Ports = HandedPorts;

// One profile of one device: its values stored and loaded by label, each answering whether it
// succeeded, and the result of applying it.
class Profile {
public:
    Profile(VantrelwoodDevice& device, VantrelwoodProfileManager& store, const std::string& name)
        : store_(store), name_(name), model_(device.getVantrelwoodModel()) {}

    bool store(const char* base, uint32_t index, long value) {
        return store_.storeValueToProfile(model_, name_, store_.label(base, index), value);
    }
    bool load(const char* base, uint32_t index, long* value) {
        return store_.loadValueFromProfile(model_, name_, store_.label(base, index), value);
    }
    // The one label kept without an index.
    bool storeUnindexed(const char* label, long value) {
        return store_.storeValueToProfile(model_, name_, label, value);
    }
    bool loadUnindexed(const char* label, long* value) {
        return store_.loadValueFromProfile(model_, name_, label, value);
    }
    template <size_t N>
    bool storeHundredths(const char* const (&bases)[N], const double (&values)[N]) {
        for (size_t i = 0; i < N; ++i) {
            if (!store(bases[i], 0, hundredths(values[i]))) {
                return false;
            }
        }
        return true;
    }
    // Every value is loaded before any is used.
    template <size_t N>
    bool loadHundredths(const char* const (&bases)[N], double (&values)[N]) {
        for (size_t i = 0; i < N; ++i) {
            long value = 0;
            if (!load(bases[i], 0, &value)) {
                return false;
            }
            values[i] = double(value) / 100.0;
        }
        return true;
    }

    // A setter's answer joins the result; a failed setter does not end the application, so
    // this answers true.
    bool applied(bool ok) {
        allApplied_ = allApplied_ && ok;
        return true;
    }
    bool allApplied() const { return allApplied_; }

private:
    VantrelwoodProfileManager& store_;
    const std::string& name_;
    const uint64_t model_;
    bool allApplied_ = true;
};

// One row of the key table: read from the box and stored, or loaded and applied to the box.
// Either answers false when the operation stops there: a failed read of the box, a store that
// fails, a missing value, a record of an unexpected type.
struct Row {
    std::function<bool(Profile&)> store;
    std::function<bool(Profile&)> apply;
};

// One value under the label `base` with index 0: read with `get` into a number, applied from
// one with `set`.
template <class T, class Get, class Set>
Row valueRow(const char* base, Get get, Set set) {
    return {[base, get](Profile& p) {
                T value{};
                return get(&value) && p.store(base, 0, long(value));
            },
            [base, set](Profile& p) {
                long value = 0;
                return p.load(base, 0, &value) && p.applied(set(value));
            }};
}

// A video record's value: the record of that type and direction read with `get`, given the
// loaded value for `set`.
Row videoRow(VantrelwoodDevice& d, const char* base, uint32_t type, uint32_t direction,
             bool (VantrelwoodDevice::*get)(_VantrelwoodPort*),
             bool (VantrelwoodDevice::*set)(_VantrelwoodPort*)) {
    return valueRow<uint32_t>(
        base,
        [&d, type, direction, get](uint32_t* value) {
            _VantrelwoodPort port = {type, direction, 0, 0};
            const bool ok = (d.*get)(&port);
            *value = port.value;
            return ok;
        },
        [&d, type, direction, set](long value) {
            _VantrelwoodPort port = {type, direction, 0, uint32_t(value)};
            return (d.*set)(&port);
        });
}

// The NTSC levels of a composite record of that direction: 1 for SMPTE levels.
Row ntscLevelsRow(VantrelwoodDevice& d, const char* base, uint32_t direction) {
    return valueRow<bool>(
        base,
        [&d, direction](bool* smpte) {
            _VantrelwoodPort port = {kPortType_AnalogVideoComposite, direction, 0, 0};
            return d.getNtscLevels(&port, smpte);
        },
        [&d, direction](long value) {
            _VantrelwoodPort port = {kPortType_AnalogVideoComposite, direction, 0, 0};
            return d.setNtscLevels(&port, value != 0);
        });
}

// N gains kept as hundredths under their labels: read with one call of `get` (N pointers),
// applied with one call of `set` (N values) once all are loaded.
template <size_t N>
Row gainsRow(VantrelwoodDevice& d, const char* const (&bases)[N], auto get, auto set) {
    const auto each = []<class F>(F f) {
        return [&]<size_t... I>(std::index_sequence<I...>) {
            return f(I...);
        }
        (std::make_index_sequence<N>());
    };
    return {[&d, &bases, get, each](Profile& p) {
                double values[N] = {};
                return each([&](auto... i) { return (d.*get)(&values[i]...); }) &&
                       p.storeHundredths(bases, values);
            },
            [&d, &bases, set, each](Profile& p) {
                double values[N] = {};
                return p.loadHundredths(bases, values) &&
                       p.applied(each([&](auto... i) { return (d.*set)(values[i]...); }));
            }};
}

// An AES gain, kept only when the box counts ports of that driver type.
Row aesGainRow(VantrelwoodDevice& d, uint32_t driverPortType, const char* base,
               bool (VantrelwoodDevice::*get)(double*), bool (VantrelwoodDevice::*set)(double)) {
    const Row gain = valueRow<long>(
        base,
        [&d, get](long* stored) {
            double value = 0;
            const bool ok = (d.*get)(&value);
            *stored = hundredths(value);
            return ok;
        },
        [&d, set](long stored) { return (d.*set)(double(stored) / 100.0); });
    const auto ifPorts = [&d, driverPortType](const std::function<bool(Profile&)>& step) {
        return [&d, driverPortType, step](Profile& p) {
            uint32_t n = 0;
            return d.getCountOfPortType(driverPortType, &n) && (n == 0 || step(p));
        };
    };
    return {ifPorts(gain.store), ifPorts(gain.apply)};
}

// The audio records of one direction the device hands out, each kept under its type's label
// and its index; each must be of a type the row names and of the row's direction.
Row audioPortsRow(VantrelwoodDevice& d, uint32_t direction) {
    const auto baseOf = direction == kPortDirection_Out ? outputBase : inputBase;
    // On failure the device has freed what it handed out.
    const auto handOut = [&d, direction](Ports* ports, uint32_t* n) {
        _VantrelwoodPort* handed = nullptr;
        *n = 0;
        if (!(direction == kPortDirection_Out ? d.getAudioOutSrc(&handed, n)
                                              : d.getAudioInDst(&handed, n))) {
            return false;
        }
        ports->reset(handed);
        return true;
    };
    const auto expected = [baseOf, direction](const _VantrelwoodPort& port) {
        return port.direction == direction ? baseOf(port.type) : nullptr;
    };
    return {[handOut, expected](Profile& p) {
                Ports ports;
                uint32_t n = 0;
                if (!handOut(&ports, &n)) {
                    return false;
                }
                for (uint32_t i = 0; i < n; ++i) {
                    const char* base = expected(ports[i]);
                    if (base == nullptr || !p.store(base, ports[i].index, ports[i].value)) {
                        return false;
                    }
                }
                return true;
            },
            [&d, direction, handOut, expected](Profile& p) {
                Ports ports;
                uint32_t n = 0;
                if (!handOut(&ports, &n)) {
                    return false;
                }
                for (uint32_t i = 0; i < n; ++i) {
                    _VantrelwoodPort& port = ports[i];
                    const char* base = expected(port);
                    long value = 0;
                    if (base == nullptr || !p.load(base, port.index, &value)) {
                        return false;
                    }
                    port.value = uint32_t(value);
                    bool conflict = false;
                    p.applied(direction == kPortDirection_Out
                                  ? d.setAudioOutSrc(&port, 1)
                                  : d.setAudioInDst(&port, &conflict, true));
                }
                return true;
            }};
}

// The key table, in the order its rows are stored and applied.
std::vector<Row> keyTable(VantrelwoodDevice& d) {
    using D = VantrelwoodDevice;
    return {
        videoRow(d, "VSrcAdcI", kPortType_AnalogVideo, kPortDirection_In, &D::getAnalogVideoInPort,
                 &D::setAnalogVideoInPort),
        {[&d](Profile& p) {
             // Defined even when the getter succeeds without giving a value.
             uint32_t colourspace = 1;
             return d.getDuallinkInputColourspace(&colourspace) &&
                    p.storeUnindexed(kCsDl, colourspace);
         },
         [&d](Profile& p) {
             long colourspace = 0;
             return p.loadUnindexed(kCsDl, &colourspace) &&
                    p.applied(d.setDuallinkInputColourspace(uint32_t(colourspace)));
         }},
        videoRow(d, "VSrcAdcO", kPortType_AnalogVideo, kPortDirection_Out, &D::getAnalogVideoOutSrc,
                 &D::setAnalogVideoOutSrc),
        videoRow(d, "VSrcDacO", kPortType_SdiVideo, kPortDirection_Out, &D::getSdiVideoOutSrc,
                 &D::setSdiVideoOutSrc),
        audioPortsRow(d, kPortDirection_Out),
        audioPortsRow(d, kPortDirection_In),
        gainsRow(d, kAnalogInGains, &D::getAnalogAudioInputGain, &D::setAnalogAudioInputGain),
        gainsRow(d, kAnalogOutGains, &D::getAnalogAudioOutputGain, &D::setAnalogAudioOutputGain),
        aesGainRow(d, kAesInputs, "AesAudioInputGain", &D::getAESAudioInputGain,
                   &D::setAESAudioInputGain),
        aesGainRow(d, kAesOutputs, "AesAudioOutputGain", &D::getAESAudioOutputGain,
                   &D::setAESAudioOutputGain),
        gainsRow(d, kCompositeIn, &D::getAnalogCompositeInGain, &D::setAnalogCompositeInGain),
        gainsRow(d, kSVideoIn, &D::getAnalogSVideoInGain, &D::setAnalogSVideoInGain),
        gainsRow(d, kComponentIn, &D::getAnalogComponentInGain, &D::setAnalogComponentInGain),
        gainsRow(d, kCompositeOut, &D::getAnalogCompositeOutGain, &D::setAnalogCompositeOutGain),
        gainsRow(d, kComponentOut, &D::getAnalogComponentOutGain, &D::setAnalogComponentOutGain),
        valueRow<double>(
            "VLvlNtscSetup", [&d](double* setup) { return d.getNtscSetup(setup); },
            [&d](long stored) { return d.setNtscSetup(stored == kStoredSetup ? kSetupIre : 0.0); }),
        ntscLevelsRow(d, "VLvlNtscSmpteO", kPortDirection_Out),
        ntscLevelsRow(d, "VLvlNtscSmpteI", kPortDirection_In),
    };
}

// Runs one side of every row in order; false at the first that stops, the rows after it not
// run.
bool runRows(VantrelwoodDevice& d, Profile& p, std::function<bool(Profile&)> Row::*side) {
    const std::vector<Row> rows = keyTable(d);
    return std::all_of(rows.begin(), rows.end(), [&](const Row& row) { return (row.*side)(p); });
}

}  // namespace

bool VantrelwoodDevice::createProfileOfSettings(const std::string& name) {
    VantrelwoodProfileManager& store = *mProfileManager;
    if (store.profileExists(mModel, name)) {
        return false;
    }
    Profile p(*this, store, name);
    // A profile without the model's own keys is no profile either.
    if (!runRows(*this, p, &Row::store) || !serialiseHardwareState(name)) {
        store.deleteProfile(mModel, name);
        return false;
    }
    mCurrentProfile = name;
    store.setLastUsedProfile(mModel, name);
    if (mOwner != nullptr) {
        mOwner->deviceSettingsChanged();
    }
    return true;
}

bool VantrelwoodDevice::initialiseFromProfile(const std::string& name) {
    VantrelwoodProfileManager& store = *mProfileManager;
    if (!store.profileExists(mModel, name)) {
        return false;
    }
    stopUsingProfile();
    Profile p(*this, store, name);
    // The model's own keys come last; a missing one or a failed set makes the answer false as
    // for the rows before (the models' key readers answer false for nothing else).
    const bool whole = runRows(*this, p, &Row::apply) && deserialiseHardwareState(name);
    // Applied in part or whole, the profile is the box's now.
    mCurrentProfile = name;
    store.setLastUsedProfile(mModel, name);
    if (mOwner != nullptr) {
        mOwner->deviceSettingsChanged();
    }
    return whole && p.allApplied();
}
