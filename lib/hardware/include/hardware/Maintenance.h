// Service and less common connectors: DVI output, idle output and frame buffer, identification
// memory and OEM PROM, bridge configuration space, the serial port, driver attributes, bypass,
// USB and DMA clean-up. Each takes the open card first; a null instance or one without a proxy
// gives kIOReturnBadArgument with nothing sent (kIOReturnDeviceError for a null instance in the
// driver-attribute calls).
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/DriverRecords.h"
#include "hardware/OsVersion.h"
#include "hardware/PellorinInstance.h"

extern "C" {

IOReturn FreePersistentDMATransactionsInTask(PellorinInstanceRec* instance);
IOReturn GetBypassState(PellorinInstanceRec* instance, uint32_t* state);
IOReturn SetBypassState(PellorinInstanceRec* instance, uint32_t state);

// The serial port moves at most kSerialMaxTransfer (64) bytes a call; longer requests are cut.
// Lengths of 0 count as missing (kIOReturnBadArgument, nothing sent).
IOReturn SerialOpen(PellorinInstanceRec* instance, uint32_t value);
IOReturn SerialClose(PellorinInstanceRec* instance);
// On success *delivered is the number of bytes the driver put in `buffer`.
IOReturn SerialRead(PellorinInstanceRec* instance, void* buffer, uint32_t wanted,
                    uint32_t* delivered);
// `answer` receives the driver's 4-byte answer.
IOReturn SerialWrite(PellorinInstanceRec* instance, const void* data, uint32_t length,
                     void* answer);
// On success *delivered = min(driver's count, maximum, 64) bytes are copied into `buffer` and
// *value is the interrupt value reported with them (0 when nothing was delivered).
IOReturn SerialReadWithInterrupt(PellorinInstanceRec* instance, void* buffer, uint32_t maximum,
                                 uint32_t* delivered, uint32_t* value);
IOReturn SerialWriteWithInterrupt(PellorinInstanceRec* instance, const void* data, uint32_t length,
                                  void* answer, uint32_t value);
IOReturn SerialGetInterruptCount(PellorinInstanceRec* instance, uint32_t* count);
IOReturn SerialSetRxTxSwapState(PellorinInstanceRec* instance, bool swapped);
IOReturn SerialGetRxTxSwapState(PellorinInstanceRec* instance, bool* swapped);

IOReturn VerifyPellorinDeviceIdentificationEEPROMisProgrammed(PellorinInstanceRec* instance);
// Sends the record (a, c, b, d).
IOReturn ProgramPellorinDeviceIdentificationEEPROM(PellorinInstanceRec* instance, uintptr_t a,
                                                   uint32_t b, uint32_t c, uint32_t d);
IOReturn GetPellorinDeviceIdentificationEEPROMProgrammingStatus(PellorinInstanceRec* instance,
                                                                uint32_t* status, bool* first,
                                                                bool* second);
// On success *value is the byte read, zero-extended.
IOReturn ReadBridgeConfigurationSpaceByte(PellorinInstanceRec* instance, uint32_t offset,
                                          uint32_t* value);

}  // extern "C"

// These two keep C++ symbols that carry their parameter types.
IOReturn DownloadDVIOutputGammaTablesToEEPROM(PellorinInstanceRec* instance);
IOReturn GetDVIOutputGammaTablesEEPROMDownloadStatus(PellorinInstanceRec* instance,
                                                     uint32_t* status);

extern "C" {
IOReturn GetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool* blueOnly);
IOReturn SetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool blueOnly);
IOReturn GetDVIOutputInterlaceSimulation(PellorinInstanceRec* instance, bool* simulate);
IOReturn SetDVIOutputInterlaceSimulation(PellorinInstanceRec* instance, bool simulate);
IOReturn GetDVIOutputForceEDIDOverride(PellorinInstanceRec* instance, bool* enabled,
                                       uint32_t* value);
IOReturn SetDVIOutputForceEDIDOverride(PellorinInstanceRec* instance, bool enable, uint32_t value);
IOReturn GetDVIOutputScaleIllegalYUV(PellorinInstanceRec* instance, bool* scale);
IOReturn SetDVIOutputScaleIllegalYUV(PellorinInstanceRec* instance, bool scale);
IOReturn GetDVIOutputSDScaling(PellorinInstanceRec* instance, uint32_t* scaling);
IOReturn SetDVIOutputSDScaling(PellorinInstanceRec* instance, uint32_t scaling);
IOReturn GetDVIOutputScaleToFitScreen(PellorinInstanceRec* instance, bool* scale);
IOReturn SetDVIOutputScaleToFitScreen(PellorinInstanceRec* instance, bool scale);
IOReturn GetPellorinIdleVideoOutputOperation(PellorinInstanceRec* instance, uint32_t* operation);
IOReturn SetPellorinIdleVideoOutputOperation(PellorinInstanceRec* instance, uint32_t operation);
IOReturn IsPellorinFrameBufferAttached(PellorinInstanceRec* instance, bool* attached);

IOReturn WriteOEMPromSegment(PellorinInstanceRec* instance, const OEMPromSegmentRec* segment);
// The driver's answer replaces the segment.
IOReturn ReadOEMPromSegment(PellorinInstanceRec* instance, OEMPromSegmentRec* segment);

IOReturn ForceDeviceToUSB2(PellorinInstanceRec* instance);
IOReturn GetDeviceUSBConnectionProperties(PellorinInstanceRec* instance, uint32_t* properties);

// The switchers' registers are not reachable through this library: always
// kIOReturnUnsupported, nothing sent.
IOReturn ReadOrvoSwitchersRegister(PellorinInstanceRec* instance, uint32_t reg, uint32_t* value);
IOReturn WriteOrvoSwitchersRegister(PellorinInstanceRec* instance, uint32_t reg, uint32_t value);

IOReturn SetDriverAttribute(PellorinInstanceRec* instance, uint32_t attribute, uint64_t value);
// On success *value is the whole 64-bit answer.
IOReturn GetDriverAttribute(PellorinInstanceRec* instance, uint32_t attribute, uint64_t* value);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
