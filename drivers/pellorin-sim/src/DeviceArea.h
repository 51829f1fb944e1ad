// Identification and maintenance: what the card says about itself, its registers, driver
// attributes, identification memory and OEM PROM segments.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "CardPart.h"
#include "hardware/DriverRecords.h"

namespace qmh::pellorinsim {

// The state below has no lock of its own and relies on the card's lock being held while a handler
// runs. Private inheritance keeps the card's services out of the area's public interface.
class DeviceArea : CardPart {
public:
    explicit DeviceArea(Card& card);
    void addRoutes(Routes& routes);
    uint32_t persistentIdentifierValue() const;

private:
    IOReturn deviceInfo(Ctx& c);
    IOReturn audioChannels(Ctx& c);
    IOReturn subDeviceInfo(Ctx& c);
    IOReturn description(Ctx& c);
    IOReturn serialDescription(Ctx& c);
    IOReturn hardwareUsable(Ctx& c);
    IOReturn reinitialise(Ctx& c);
    IOReturn persistentIdentifier(Ctx& c);
    IOReturn firmwareVersion(Ctx& c);
    IOReturn busyState(Ctx& c);
    IOReturn configurationRegister(Ctx& c);
    IOReturn fpgaRegister(Ctx& c);
    IOReturn bridgeByte(Ctx& c);
    IOReturn driverAttribute(Ctx& c);
    IOReturn identification(Ctx& c);
    IOReturn oemProm(Ctx& c);
    IOReturn forceUsb2(Ctx& c);
    IOReturn nothing(Ctx& c);

    // Keys differ by map: a pair of words for configuration registers, a sign-extended number for
    // FPGA registers, and the plain number for attributes.
    std::map<uint64_t, uint64_t> configRegisters_, fpgaRegisters_, attributes_;
    std::array<uint8_t, 256> bridgeSpace_{};
    uint32_t reinitialisations_ = 0;
    // The card starts out programmed, so a verify succeeds before any ProgramEEPROM call.
    bool eepromProgrammed_ = true;
    EEPROMProgrammingRec eeprom_{};
    // Holds only the segments that were written, by number.
    std::map<uint32_t, OEMPromSegmentRec> promSegments_;
};

}  // namespace qmh::pellorinsim
