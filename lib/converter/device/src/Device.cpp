// The device object: construction, bring-up, name, firmware queries and audio port numbering.
#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceSupport.h"

namespace {

// The label the base box keeps: 16 UTF-16 units; a name fills at most 15 of them.
constexpr uint32_t kLabelBytes = 32;
// readName cuts the label at the first of either unit. writeName pads with zeros, so a name it
// stored always ends at a zero unit.
constexpr char16_t kLabelEnd[] = {0x0000, 0xFFFF};

// Device port numbers of the base box.
constexpr uint32_t kXlrOutFirst = 32;
constexpr uint32_t kRcaOut = 34;
constexpr uint32_t kAesOutFirst = 35;
constexpr uint32_t kXlrInFirst = 0;
constexpr uint32_t kAesInFirst = 2;
constexpr uint32_t kXlrPorts = 2;
constexpr uint32_t kAesPorts = 4;
constexpr uint32_t kEmbedderSourceLimit = 8;  // valid sources lie below
// Sources 6 and 7 are valid for the embedder yet count as silence; getEmbeddingPortSilence hands
// out 7.
constexpr uint32_t kHighestSoundingSource = 5;
constexpr uint32_t kSilenceSource = 7;

constexpr uint32_t kInputColourspaceRgb = 0x2;

}  // namespace

VantrelwoodDevice::VantrelwoodDevice(VantrelwoodInstanceRec* instance,
                                     VantrelwoodProfileManager* profiles,
                                     VantrelwoodDeviceOwner* owner)
    : mInstance(instance), mProfileManager(profiles), mOwner(owner), mDefaultName(u"Vantrelwood") {
    // Silence until the box is read, so no pair looks embedded by accident.
    std::fill(std::begin(mEmbedderSources), std::end(mEmbedderSources), kNoSdiPair);
    // The application read the id before it chose the class.
    Vantrelwood_GetModelID(mInstance, &mModel);
}

VantrelwoodDevice::~VantrelwoodDevice() = default;

// The usable flag stays false until the last check has passed, so an early end never leaves a
// stale true from an earlier bring-up.
bool VantrelwoodDevice::initialiseHardware() {
    mHardwareUsable = false;
    if (mModel == kModelID_Vantrelwood || mModel == kModelID_Lumo) {
        // Only the RGB selection survives; a failed read leaves the box alone.
        uint32_t colourspace = 0;
        if (Vantrelwood_GetInputColourspaceSettings(mInstance, &colourspace)) {
            // A word of 0x3 goes back as 0x2 and a word of 0x5 as 0. The result of the write is
            // not looked at, so a refused write does not stop the bring-up.
            Vantrelwood_SetInputColourspaceSettings(mInstance, colourspace & kInputColourspaceRgb);
        }
    }
    // This call is virtual: the model's own override decides here whether the box is usable.
    const bool usable = validateDownconverterMode();
    mHardwareUsable = usable;
    return usable;
}

bool VantrelwoodDevice::initialiseReadingMisc(uint32_t* misc) {
    // The qualified name keeps this call from being virtual. An overriding initialiseHardware
    // calls this method, and a virtual call would lead back into that override without end.
    if (!VantrelwoodDevice::initialiseHardware()) {
        return false;
    }
    if (!Vantrelwood_GetMiscSettings(mInstance, misc)) {
        // The base bring-up has already set the flag to true, so a failed read has to take it
        // back.
        mHardwareUsable = false;
        return false;
    }
    return true;
}

bool VantrelwoodDevice::isHardwareUsable() {
    return mHardwareUsable;
}

bool VantrelwoodDevice::reinitialiseHardware() {
    return false;
}

std::u16string VantrelwoodDevice::getName() {
    return readName(kLabelBytes);
}

bool VantrelwoodDevice::setName(const std::u16string& name) {
    return writeName(name, kLabelBytes);
}

std::u16string VantrelwoodDevice::readName(uint32_t labelBytes) {
    if (mName) {
        return *mName;
    }
    // Zero-filled: a box that hands back fewer bytes leaves no stale memory in the name.
    std::vector<uint8_t> buffer(labelBytes, 0);
    std::u16string name = mDefaultName;
    // A failed read is no error to the caller: the default name set above stands.
    if (Vantrelwood_GetLabel(mInstance, buffer.data(), labelBytes)) {
        std::vector<char16_t> units(labelBytes / 2);
        std::memcpy(units.data(), buffer.data(), units.size() * sizeof(char16_t));
        // For 32 bytes this searches 16 units; a label of A, B, 0 gives an end at index 2 and the
        // name AB.
        const auto end = std::find_first_of(units.begin(), units.end(), std::begin(kLabelEnd),
                                            std::end(kLabelEnd));
        // No end marker, or an empty label: the default name.
        if (end != units.end() && end != units.begin()) {
            name.assign(units.begin(), end);
        }
    }
    // The default name is kept too, so after a failed read the box is not asked again; writeName
    // replaces the kept name.
    mName = name;
    return name;
}

bool VantrelwoodDevice::writeName(const std::u16string& name, uint32_t labelBytes) {
    // One unit is held back for the end marker: with 32 bytes, 15 units pass and 16 are refused.
    // Without a marker readName would fall back to the default name.
    if (name.size() > labelBytes / 2 - 1) {
        return false;
    }
    std::vector<uint8_t> buffer(labelBytes, 0);
    std::memcpy(buffer.data(), name.data(), name.size() * sizeof(char16_t));
    if (!Vantrelwood_SetLabel(mInstance, buffer.data(), labelBytes)) {
        return false;
    }
    // The kept name changes only after the box has taken the label, so a failed write leaves
    // getName as it was.
    mName = name;
    return true;
}

bool VantrelwoodDevice::serialiseHardwareState(const std::string&) {
    return true;
}

bool VantrelwoodDevice::deserialiseHardwareState(const std::string&) {
    return true;
}

bool VantrelwoodDevice::fpgaIsProgrammed() {
    bool running = false;
    // A query that fails counts as an FPGA that is not running.
    return Vantrelwood_IsFPGARunning(mInstance, &running) && running;
}

bool VantrelwoodDevice::inCaptureCardMode() {
    return false;
}

bool VantrelwoodDevice::firmwareIsSupported() {
    uint32_t supported = 0;
    return Vantrelwood_GetFPGAVersion(mInstance, nullptr, nullptr, &supported) && supported != 0;
}

bool VantrelwoodDevice::getFirmwareVersion(uint32_t* first, uint32_t* second) {
    return Vantrelwood_GetFPGAVersion(mInstance, first, second, nullptr);
}

bool VantrelwoodDevice::getUsbProductId(uint32_t* id) {
    return Vantrelwood_GetUsbProductID(mInstance, id);
}

bool VantrelwoodDevice::getCountOfPortType(uint32_t driverPortType, uint32_t* count) {
    return Vantrelwood_GetCountOfPortType(mInstance, driverPortType, count);
}

// Turns a port type and index into the box's number: XLR 0-1 become 32-33, RCA 0 becomes 34, AES
// 0-3 become 35-38. Any other port gives false with devicePort untouched.
bool VantrelwoodDevice::U2D_AudioOutPort(_VantrelwoodPort* port, uint32_t* devicePort,
                                         bool checkValue) {
    if (port->direction != kPortDirection_Out) {
        return false;
    }
    if (port->type == kPortType_XlrAudio && port->index < kXlrPorts) {
        *devicePort = kXlrOutFirst + port->index;
    } else if (port->type == kPortType_RcaAudio && port->index == 0) {
        *devicePort = kRcaOut;
    } else if (port->type == kPortType_AesAudio && port->index < kAesPorts) {
        *devicePort = kAesOutFirst + port->index;
    } else {
        return false;
    }
    // With checkValue the value must be a pair index below kSdiPairCount or the "no pair" marker.
    // devicePort is already filled in when this check fails.
    return !checkValue || port->value < kSdiPairCount || port->value == kNoSdiPair;
}

bool VantrelwoodDevice::D2U_AudioOutPort(_VantrelwoodPort*) {
    return true;
}

// XLR inputs 0-1 become 0-1 and AES inputs 0-3 become 2-5. There is no RCA input, so that type is
// refused.
bool VantrelwoodDevice::U2D_AudioInPort(_VantrelwoodPort* port, uint32_t* devicePort) {
    if (port->direction != kPortDirection_In) {
        return false;
    }
    if (port->type == kPortType_XlrAudio && port->index < kXlrPorts) {
        *devicePort = kXlrInFirst + port->index;
    } else if (port->type == kPortType_AesAudio && port->index < kAesPorts) {
        *devicePort = kAesInFirst + port->index;
    } else {
        return false;
    }
    return true;
}

bool VantrelwoodDevice::enableAudioEmbedder(bool on) {
    return Vantrelwood_SetAudioEmbedderEnabled(mInstance, on);
}

bool VantrelwoodDevice::isEmbeddingPortValid(uint32_t source) {
    return source < kEmbedderSourceLimit;
}

// This does not test validity: 8 and above count as silence here although isEmbeddingPortValid
// refuses them.
bool VantrelwoodDevice::isEmbeddingPortSilence(uint32_t source) {
    return source > kHighestSoundingSource;
}

bool VantrelwoodDevice::getEmbeddingPortSilence(uint32_t* source) {
    *source = kSilenceSource;
    return true;
}

void VantrelwoodDevice::stopUsingProfile() {
    // The profile name is cleared before the owner is told, so an owner that asks for the current
    // profile during the call finds none.
    mCurrentProfile.clear();
    if (mOwner != nullptr) {
        mOwner->deviceSettingsChanged();
    }
}
