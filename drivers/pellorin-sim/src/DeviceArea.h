// Identification and maintenance: what the card says about itself, its registers, driver
// attributes, identification memory and OEM PROM segments.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "CardPart.h"
#include "hardware/DriverRecords.h"

namespace PellorinSim {

class DeviceArea : CardPart {
public:
    explicit DeviceArea(Card& card);
    void Register(Routes& routes);
    uint32_t PersistentIdentifierValue() const;

private:
    IOReturn DeviceInfo(Ctx& c);
    IOReturn AudioChannels(Ctx& c);
    IOReturn SubDeviceInfo(Ctx& c);
    IOReturn Description(Ctx& c);
    IOReturn SerialDescription(Ctx& c);
    IOReturn HardwareUsable(Ctx& c);
    IOReturn Reinitialise(Ctx& c);
    IOReturn PersistentIdentifier(Ctx& c);
    IOReturn FirmwareVersion(Ctx& c);
    IOReturn BusyState(Ctx& c);
    IOReturn ConfigurationRegister(Ctx& c);
    IOReturn FPGARegister(Ctx& c);
    IOReturn BridgeByte(Ctx& c);
    IOReturn DriverAttribute(Ctx& c);
    IOReturn Identification(Ctx& c);
    IOReturn OEMProm(Ctx& c);
    IOReturn ForceUSB2(Ctx& c);
    IOReturn Nothing(Ctx& c);

    std::map<uint64_t, uint64_t> configRegisters_, fpgaRegisters_, attributes_;
    std::array<uint8_t, 256> bridgeSpace_{};
    uint32_t reinitialisations_ = 0;
    bool eepromProgrammed_ = true;
    EEPROMProgrammingRec eeprom_{};
    std::map<uint32_t, OEMPromSegmentRec> promSegments_;
};

}  // namespace PellorinSim
