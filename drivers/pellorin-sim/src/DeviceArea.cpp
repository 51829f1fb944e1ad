// Identification and maintenance methods of the virtual card.
#include "DeviceArea.h"

#include <cstdio>
#include <cstring>

#include "Card.h"

namespace PellorinSim {
namespace {

constexpr uint32_t kPromSegments = 16;

}  // namespace

using S = CardSelector;

DeviceArea::DeviceArea(Card& card) : CardPart(card) {
    for (size_t i = 0; i < bridgeSpace_.size(); ++i) {
        bridgeSpace_[i] = uint8_t(i);
    }
}

void DeviceArea::Register(Routes& r) {
    r.On(S::GetDeviceInfo, this, &DeviceArea::DeviceInfo);
    r.On(S::GetNumSupportedAudioChannels, this, &DeviceArea::AudioChannels);
    r.On(S::GetSubDeviceInfo, this, &DeviceArea::SubDeviceInfo);
    r.On(S::GetDeviceHardwareDescription, this, &DeviceArea::Description);
    r.On(S::GetDeviceSerialPortDescription, this, &DeviceArea::SerialDescription);
    r.On(S::IsHardwareUsable, this, &DeviceArea::HardwareUsable);
    r.On(S::ReinitialiseHardware, this, &DeviceArea::Reinitialise);
    r.On(S::GetDevicePersistentIdentifier, this, &DeviceArea::PersistentIdentifier);
    r.On(S::GetFirmwareVersion, this, &DeviceArea::FirmwareVersion);
    r.On(S::GetDeviceBusyState, this, &DeviceArea::BusyState);
    r.On(S::FreePersistentDMATransactionsInTask, this, &DeviceArea::Nothing);
    r.On(S::ReadConfigurationRegister, this, &DeviceArea::ConfigurationRegister);
    r.On(S::WriteConfigurationRegister, this, &DeviceArea::ConfigurationRegister);
    r.On(S::ReadFPGARegister, this, &DeviceArea::FPGARegister);
    r.On(S::WriteFPGARegister, this, &DeviceArea::FPGARegister);
    r.On(S::VerifyEEPROMisProgrammed, this, &DeviceArea::Identification);
    r.On(S::ProgramEEPROM, this, &DeviceArea::Identification);
    r.On(S::GetDeviceIdentificationEEPROMProgrammingStatus, this, &DeviceArea::Identification);
    r.On(S::ReadBridgeConfigurationSpaceByte, this, &DeviceArea::BridgeByte);
    r.On(S::DownloadDVIOutputGammaTablesToEEPROM, this, &DeviceArea::Nothing);
    r.On(S::WriteOEMPromSegment, this, &DeviceArea::OEMProm);
    r.On(S::ReadOEMPromSegment, this, &DeviceArea::OEMProm);
    r.On(S::ForceDeviceToUSB2, this, &DeviceArea::ForceUSB2);
    r.On(S::SetDriverAttribute, this, &DeviceArea::DriverAttribute);
    r.On(S::GetDriverAttribute, this, &DeviceArea::DriverAttribute);
}

IOReturn DeviceArea::DeviceInfo(Ctx& c) {
    Reply(c, {config_.deviceInfo, config_.deviceId});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::AudioChannels(Ctx& c) {
    Reply(c, {config_.audioChannels});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::SubDeviceInfo(Ctx& c) {
    Reply(c, {0, 0, 0});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::Description(Ctx& c) {
    ReplyStruct(c, card_.description().data(), card_.description().size());
    return kIOReturnSuccess;
}

IOReturn DeviceArea::SerialDescription(Ctx& c) {
    char text[kSerialPortDescriptionSize] = {};
    std::snprintf(text, sizeof text, "Pellorin virtual card %d serial port",
                  config_.instanceNumber);
    ReplyStruct(c, text, sizeof text);
    return kIOReturnSuccess;
}

IOReturn DeviceArea::HardwareUsable(Ctx& c) {
    Reply(c, {1});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::Reinitialise(Ctx& c) {
    bool full = false;
    if (!ScalarBool(c, 0, &full)) {
        return kIOReturnBadArgument;
    }
    ++reinitialisations_;
    if (full) {
        card_.settings.Reset();
    }
    return kIOReturnSuccess;
}

uint32_t DeviceArea::PersistentIdentifierValue() const {
    return config_.persistentIdentifier != 0
               ? config_.persistentIdentifier
               : 0x50530000u | (uint32_t(config_.instanceNumber) & 0xFFFF);
}

IOReturn DeviceArea::PersistentIdentifier(Ctx& c) {
    Reply(c, {PersistentIdentifierValue()});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::FirmwareVersion(Ctx& c) {
    Reply(c, {0x00010002, 0x00000100});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::BusyState(Ctx& c) {
    Reply(c, {uint64_t(card_.output.on() ? 1 : 0) | (card_.input.on() ? 2 : 0) |
              (card_.playback.running() ? 4 : 0)});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::ConfigurationRegister(Ctx& c) {
    uint32_t a = 0, b = 0;
    if (!ScalarU32(c, 0, &a) || !ScalarU32(c, 1, &b)) {
        return kIOReturnBadArgument;
    }
    const uint64_t key = (uint64_t(a) << 32) | b;
    if (c.selector == S::WriteConfigurationRegister) {
        uint32_t value = 0;
        if (!ScalarU32(c, 2, &value)) {
            return kIOReturnBadArgument;
        }
        configRegisters_[key] = value;
        return kIOReturnSuccess;
    }
    Reply(c, {configRegisters_[key]});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::FPGARegister(Ctx& c) {
    int32_t reg = 0;
    if (!ScalarS32(c, 0, &reg)) {
        return kIOReturnBadArgument;
    }
    if (c.selector == S::WriteFPGARegister) {
        uint32_t value = 0;
        if (!ScalarU32(c, 1, &value)) {
            return kIOReturnBadArgument;
        }
        fpgaRegisters_[uint64_t(int64_t(reg))] = value;
        return kIOReturnSuccess;
    }
    Reply(c, {fpgaRegisters_[uint64_t(int64_t(reg))]});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::BridgeByte(Ctx& c) {
    uint32_t offset = 0;
    if (!ScalarU32(c, 0, &offset)) {
        return kIOReturnBadArgument;
    }
    if (offset >= bridgeSpace_.size()) {
        return kIOReturnBadArgument;
    }
    Reply(c, {bridgeSpace_[offset]});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::DriverAttribute(Ctx& c) {
    uint32_t attribute = 0;
    if (!ScalarU32(c, 0, &attribute)) {
        return kIOReturnBadArgument;
    }
    if (c.selector == S::SetDriverAttribute) {
        attributes_[attribute] = c.args.scalarIn[1];
        return kIOReturnSuccess;
    }
    auto it = attributes_.find(attribute);
    Reply(c, {it == attributes_.end() ? 0 : it->second});
    return kIOReturnSuccess;
}

// Verify, program, and report (status, programmed, verified).
IOReturn DeviceArea::Identification(Ctx& c) {
    switch (c.selector) {
        case S::VerifyEEPROMisProgrammed:
            return eepromProgrammed_ ? kIOReturnSuccess : kIOReturnNotReady;
        case S::ProgramEEPROM:
            std::memcpy(&eeprom_, c.args.structIn, sizeof eeprom_);
            eepromProgrammed_ = true;
            return kIOReturnSuccess;
        default:
            Reply(c, {0, eepromProgrammed_ ? 1u : 0u, eepromProgrammed_ ? 1u : 0u});
            return kIOReturnSuccess;
    }
}

// OEM PROM segments: the segment number in the record's first word, 44 bytes of data after.
IOReturn DeviceArea::OEMProm(Ctx& c) {
    OEMPromSegmentRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    uint32_t index = 0;
    std::memcpy(&index, rec.bytes, 4);
    if (index >= kPromSegments) {
        return kIOReturnBadArgument;
    }
    if (c.selector == S::WriteOEMPromSegment) {
        promSegments_[index] = rec;
        return kIOReturnSuccess;
    }
    OEMPromSegmentRec answer{};
    if (auto it = promSegments_.find(index); it != promSegments_.end()) {
        answer = it->second;
    }
    std::memcpy(answer.bytes, &index, 4);
    ReplyStruct(c, &answer, sizeof answer);
    return kIOReturnSuccess;
}

IOReturn DeviceArea::Nothing(Ctx&) {
    return kIOReturnSuccess;
}

// ForceDeviceToUSB2: a card on the PCI bus has no USB link to slow down; the request is only noted.
IOReturn DeviceArea::ForceUSB2(Ctx&) {
    card_.settings.Store(S::ForceDeviceToUSB2, {1});
    return kIOReturnSuccess;
}

}  // namespace PellorinSim
