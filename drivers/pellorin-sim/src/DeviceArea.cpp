// Identification and maintenance methods of the virtual card.
#include "DeviceArea.h"

#include <cstdio>
#include <cstring>

#include "Card.h"

namespace qmh::pellorinsim {
namespace {

// Segment numbers 0 to 15 are accepted, which also bounds how many records promSegments_ can hold.
constexpr uint32_t kPromSegments = 16;

}  // namespace

using S = CardSelector;

// Each bridge byte holds its own offset, so offset 0x2A reads back 0x2A. The space has 256 bytes,
// so the cast to a byte never wraps.
DeviceArea::DeviceArea(Card& card) : CardPart(card) {
    for (size_t i = 0; i < bridgeSpace_.size(); ++i) {
        bridgeSpace_[i] = uint8_t(i);
    }
}

// Several selectors share one handler, which tells them apart by c.selector. Routing another
// selector to such a handler therefore needs a look at its branches, because it may fall into the
// read or the default case.
void DeviceArea::addRoutes(Routes& r) {
    r.on(S::GetDeviceInfo, this, &DeviceArea::deviceInfo);
    r.on(S::GetNumSupportedAudioChannels, this, &DeviceArea::audioChannels);
    r.on(S::GetSubDeviceInfo, this, &DeviceArea::subDeviceInfo);
    r.on(S::GetDeviceHardwareDescription, this, &DeviceArea::description);
    r.on(S::GetDeviceSerialPortDescription, this, &DeviceArea::serialDescription);
    r.on(S::IsHardwareUsable, this, &DeviceArea::hardwareUsable);
    r.on(S::ReinitialiseHardware, this, &DeviceArea::reinitialise);
    r.on(S::GetDevicePersistentIdentifier, this, &DeviceArea::persistentIdentifier);
    r.on(S::GetFirmwareVersion, this, &DeviceArea::firmwareVersion);
    r.on(S::GetDeviceBusyState, this, &DeviceArea::busyState);
    r.on(S::FreePersistentDMATransactionsInTask, this, &DeviceArea::nothing);
    r.on(S::ReadConfigurationRegister, this, &DeviceArea::configurationRegister);
    r.on(S::WriteConfigurationRegister, this, &DeviceArea::configurationRegister);
    r.on(S::ReadFPGARegister, this, &DeviceArea::fpgaRegister);
    r.on(S::WriteFPGARegister, this, &DeviceArea::fpgaRegister);
    r.on(S::VerifyEEPROMisProgrammed, this, &DeviceArea::identification);
    r.on(S::ProgramEEPROM, this, &DeviceArea::identification);
    r.on(S::GetDeviceIdentificationEEPROMProgrammingStatus, this, &DeviceArea::identification);
    r.on(S::ReadBridgeConfigurationSpaceByte, this, &DeviceArea::bridgeByte);
    r.on(S::DownloadDVIOutputGammaTablesToEEPROM, this, &DeviceArea::nothing);
    r.on(S::WriteOEMPromSegment, this, &DeviceArea::oemProm);
    r.on(S::ReadOEMPromSegment, this, &DeviceArea::oemProm);
    r.on(S::ForceDeviceToUSB2, this, &DeviceArea::forceUsb2);
    r.on(S::SetDriverAttribute, this, &DeviceArea::driverAttribute);
    r.on(S::GetDriverAttribute, this, &DeviceArea::driverAttribute);
}

IOReturn DeviceArea::deviceInfo(Ctx& c) {
    reply(c, {config_.deviceInfo, config_.deviceId});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::audioChannels(Ctx& c) {
    reply(c, {config_.audioChannels});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::subDeviceInfo(Ctx& c) {
    reply(c, {0, 0, 0});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::description(Ctx& c) {
    replyStruct(c, card_.description().data(), card_.description().size());
    return kIOReturnSuccess;
}

IOReturn DeviceArea::serialDescription(Ctx& c) {
    // The buffer starts zeroed and is sent at its full fixed size, so the bytes after the text are
    // zeros. snprintf cuts a text that is too long and still ends it with a zero.
    char text[kSerialPortDescriptionSize] = {};
    std::snprintf(text, sizeof text, "Pellorin virtual card %d serial port",
                  config_.instanceNumber);
    replyStruct(c, text, sizeof text);
    return kIOReturnSuccess;
}

IOReturn DeviceArea::hardwareUsable(Ctx& c) {
    reply(c, {1});
    return kIOReturnSuccess;
}

// Scalar 0 chooses a full reinitialisation, which also resets the card's stored settings. Either
// kind is counted, and this method leaves the registers, attributes and PROM segments held here as
// they are.
IOReturn DeviceArea::reinitialise(Ctx& c) {
    bool full = false;
    if (!scalarBool(c, 0, &full)) {
        return kIOReturnBadArgument;
    }
    ++reinitialisations_;
    if (full) {
        card_.settings.reset();
    }
    return kIOReturnSuccess;
}

// A configured identifier wins, and 0 means that none was configured. The fallback puts the low 16
// bits of the instance number under a fixed upper half: instance 3 gives 0x50530003. Instances
// that differ only above those 16 bits share an identifier.
uint32_t DeviceArea::persistentIdentifierValue() const {
    return config_.persistentIdentifier != 0
               ? config_.persistentIdentifier
               : 0x50530000u | (uint32_t(config_.instanceNumber) & 0xFFFF);
}

IOReturn DeviceArea::persistentIdentifier(Ctx& c) {
    reply(c, {persistentIdentifierValue()});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::firmwareVersion(Ctx& c) {
    reply(c, {0x00010002, 0x00000100});
    return kIOReturnSuccess;
}

// The reply is a set of bits: 1 for output, 2 for input, 4 for playback. Output and playback
// together answer 5, and an idle card answers 0.
IOReturn DeviceArea::busyState(Ctx& c) {
    reply(c, {uint64_t(card_.output.on() ? 1 : 0) | (card_.input.on() ? 2 : 0) |
              (card_.playback.running() ? 4 : 0)});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::configurationRegister(Ctx& c) {
    uint32_t a = 0, b = 0;
    if (!scalarU32(c, 0, &a) || !scalarU32(c, 1, &b)) {
        return kIOReturnBadArgument;
    }
    // The two scalars form one map key, the first in the upper half: 1 and 0x10 give 0x100000010.
    // Reads and writes share this line, so they always agree on the key.
    const uint64_t key = (uint64_t(a) << 32) | b;
    if (c.selector == S::WriteConfigurationRegister) {
        uint32_t value = 0;
        if (!scalarU32(c, 2, &value)) {
            return kIOReturnBadArgument;
        }
        configRegisters_[key] = value;
        return kIOReturnSuccess;
    }
    // operator[] adds a missing register with the value 0, so one that was never written reads as
    // 0.
    reply(c, {configRegisters_[key]});
    return kIOReturnSuccess;
}

// The register number is signed and is sign-extended to make the map key, so register -1 becomes
// 0xFFFFFFFFFFFFFFFF. The write and the read must convert it the same way, or a written value
// would not be found again.
IOReturn DeviceArea::fpgaRegister(Ctx& c) {
    int32_t reg = 0;
    if (!scalarS32(c, 0, &reg)) {
        return kIOReturnBadArgument;
    }
    if (c.selector == S::WriteFPGARegister) {
        uint32_t value = 0;
        if (!scalarU32(c, 1, &value)) {
            return kIOReturnBadArgument;
        }
        fpgaRegisters_[uint64_t(int64_t(reg))] = value;
        return kIOReturnSuccess;
    }
    reply(c, {fpgaRegisters_[uint64_t(int64_t(reg))]});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::bridgeByte(Ctx& c) {
    uint32_t offset = 0;
    if (!scalarU32(c, 0, &offset)) {
        return kIOReturnBadArgument;
    }
    // The offset is unsigned, so this one comparison covers the whole range: 255 is the last byte
    // served and 256 is refused.
    if (offset >= bridgeSpace_.size()) {
        return kIOReturnBadArgument;
    }
    reply(c, {bridgeSpace_[offset]});
    return kIOReturnSuccess;
}

IOReturn DeviceArea::driverAttribute(Ctx& c) {
    uint32_t attribute = 0;
    if (!scalarU32(c, 0, &attribute)) {
        return kIOReturnBadArgument;
    }
    if (c.selector == S::SetDriverAttribute) {
        attributes_[attribute] = c.args.scalarIn[1];
        return kIOReturnSuccess;
    }
    // Looking the attribute up with find answers 0 for one that was never set, without adding an
    // entry for it.
    auto it = attributes_.find(attribute);
    reply(c, {it == attributes_.end() ? 0 : it->second});
    return kIOReturnSuccess;
}

// Verify, program, and report (status, programmed, verified).
IOReturn DeviceArea::identification(Ctx& c) {
    switch (c.selector) {
        case S::VerifyEEPROMisProgrammed:
            // Verifying only looks at the flag and replies no values; the status alone carries the
            // answer.
            return eepromProgrammed_ ? kIOReturnSuccess : kIOReturnNotReady;
        case S::ProgramEEPROM:
            std::memcpy(&eeprom_, c.args.structIn, sizeof eeprom_);
            eepromProgrammed_ = true;
            return kIOReturnSuccess;
        // The status query. Programmed and verified both come from the same flag, so after
        // programming the reply is 0, 1, 1.
        default:
            reply(c, {0, eepromProgrammed_ ? 1u : 0u, eepromProgrammed_ ? 1u : 0u});
            return kIOReturnSuccess;
    }
}

// OEM PROM segments: the segment number in the record's first word, 44 bytes of data after.
IOReturn DeviceArea::oemProm(Ctx& c) {
    OEMPromSegmentRec rec;
    std::memcpy(&rec, c.args.structIn, sizeof rec);
    uint32_t index = 0;
    // The number is copied out rather than read through a cast pointer, so the byte array needs no
    // particular alignment.
    std::memcpy(&index, rec.bytes, 4);
    if (index >= kPromSegments) {
        return kIOReturnBadArgument;
    }
    if (c.selector == S::WriteOEMPromSegment) {
        // The whole record is kept, its number word included, and replaces what an earlier write
        // left in that segment.
        promSegments_[index] = rec;
        return kIOReturnSuccess;
    }
    OEMPromSegmentRec answer{};
    if (auto it = promSegments_.find(index); it != promSegments_.end()) {
        answer = it->second;
    }
    // A segment that was never written has no record, so its answer is zeros with the number
    // stamped in here: segment 5 answers the word 5 and then zeros. For a stored record this
    // writes the number it already has.
    std::memcpy(answer.bytes, &index, 4);
    replyStruct(c, &answer, sizeof answer);
    return kIOReturnSuccess;
}

// For requests that have nothing to act on here: they succeed without reading arguments, changing
// state or replying values.
IOReturn DeviceArea::nothing(Ctx&) {
    return kIOReturnSuccess;
}

// ForceDeviceToUSB2: a card on the PCI bus has no USB link to slow down; the request is only noted.
IOReturn DeviceArea::forceUsb2(Ctx&) {
    card_.settings.store(S::ForceDeviceToUSB2, {1});
    return kIOReturnSuccess;
}

}  // namespace qmh::pellorinsim
