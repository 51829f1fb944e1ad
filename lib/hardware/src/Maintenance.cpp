/*
 * Carries the card's upkeep calls: serial port, bypass state, identification EEPROM, DVI output
 * options, OEM PROM segments, USB and driver attributes. Most functions pass their arguments
 * straight to a DriverCalls helper and return its status. The serial transfers do more: they
 * reject null pointers and zero lengths, cut the length to kSerialMaxTransfer and, in the
 * interrupt variants, pack the bytes into a record with a count and a value. Nothing is remembered
 * between calls here; the instance passed in is the only link.
 */
#include "hardware/Maintenance.h"

#include <algorithm>
#include <cstring>

#include "hardware/DriverCalls.h"

using namespace driver_calls;
using S = CardSelector;

namespace {

// Cuts rather than rejects: a length above kSerialMaxTransfer leads to a shorter transfer, not to
// an error, and a length at or below it passes unchanged.
uint32_t serialCap(uint32_t length) {
    return std::min(length, kSerialMaxTransfer);
}

}  // namespace

IOReturn FreePersistentDMATransactionsInTask(PellorinInstanceRec* instance) {
    return call<S::FreePersistentDMATransactionsInTask>(instance);
}

IOReturn GetBypassState(PellorinInstanceRec* instance, uint32_t* state) {
    return readOne<S::GetBypassState>(instance, state);
}

IOReturn SetBypassState(PellorinInstanceRec* instance, uint32_t state) {
    return writeScalars<S::SetBypassState>(instance, state);
}

IOReturn SerialOpen(PellorinInstanceRec* instance, uint32_t value) {
    return writeScalars<S::SerialOpen>(instance, value);
}

IOReturn SerialClose(PellorinInstanceRec* instance) {
    return call<S::SerialClose>(instance);
}

IOReturn SerialRead(PellorinInstanceRec* instance, void* buffer, uint32_t wanted,
                    uint32_t* delivered) {
    // The cap must equal the limit in the method table. If only one of them is changed, the build
    // stops here.
    static_assert(kMethod<S::SerialRead>.structOutput.max == kSerialMaxTransfer);
    if (!buffer || wanted == 0 || !delivered) {
        return kIOReturnBadArgument;
    }
    // Goes in as the room offered, already capped, and comes back as the number of bytes
    // delivered.
    size_t size = serialCap(wanted);
    const IOReturn status = readSized<S::SerialRead>(instance, buffer, &size);
    // The caller's count is written only on success; after a failure it still holds its old value.
    if (status == kIOReturnSuccess) {
        *delivered = static_cast<uint32_t>(size);
    }
    return status;
}

// Sends at most the first kSerialMaxTransfer bytes, and the status does not tell that the data was
// cut, so callers with longer data have to split it themselves.
IOReturn SerialWrite(PellorinInstanceRec* instance, const void* data, uint32_t length,
                     void* answer) {
    static_assert(kMethod<S::SerialWrite>.structInput.max == kSerialMaxTransfer);
    static_assert(kMethod<S::SerialWrite>.structOutput == fixedStruct(kDriverReplyWordSize));
    if (!data || length == 0 || !answer) {
        return kIOReturnBadArgument;
    }
    // The caller's answer buffer needs room for kDriverReplyWordSize bytes. The size that comes
    // back stays in this local and is not reported.
    size_t answerSize = kDriverReplyWordSize;
    return writeReadSized<S::SerialWrite>(instance, data, serialCap(length), answer, &answerSize);
}

// Reads through fixed-size records: the request carries the capped maximum, and the answer brings
// the count, the value and the bytes together. On failure none of the caller's outputs is written.
IOReturn SerialReadWithInterrupt(PellorinInstanceRec* instance, void* buffer, uint32_t maximum,
                                 uint32_t* delivered, uint32_t* value) {
    if (!buffer || maximum == 0 || !delivered || !value) {
        return kIOReturnBadArgument;
    }
    const SerialReadRequestRec request = {serialCap(maximum)};
    SerialInterruptDataRec answer{};  // a short answer leaves zeros, never stale bytes
    const IOReturn status =
        writeRecordReadBytes<S::SerialReadWithInterrupt, sizeof(SerialInterruptDataRec)>(
            instance, &request, &answer);
    if (status != kIOReturnSuccess) {
        return status;
    }
    // The reported count is held to what was asked for, because it decides how much is copied into
    // the caller's buffer. With a maximum of 1 and a reported count of 5, one byte is copied and
    // *delivered becomes 1.
    const uint32_t count = std::min(answer.count, serialCap(maximum));
    *delivered = count;
    // An empty answer is still a success: *delivered and *value become 0 and the buffer is left
    // untouched, whatever value the record held.
    if (count != 0) {
        *value = answer.value;
        std::memcpy(buffer, answer.data, count);
    } else {
        *value = 0;
    }
    return kIOReturnSuccess;
}

IOReturn SerialWriteWithInterrupt(PellorinInstanceRec* instance, const void* data, uint32_t length,
                                  void* answer, uint32_t value) {
    if (!data || length == 0 || !answer) {
        return kIOReturnBadArgument;
    }
    // Starts zeroed because the whole record is sent: for a short write, the data bytes behind the
    // count go out as zeros instead of leftover stack contents.
    SerialInterruptDataRec request{};
    request.count = serialCap(length);
    request.value = value;
    // Copies by the capped count, not by length, so a long input is cut before it reaches the
    // record.
    std::memcpy(request.data, data, request.count);
    // The reply is written straight to the caller's memory, which must hold kDriverReplyWordSize
    // bytes.
    return writeRecordReadBytes<S::SerialWriteWithInterrupt, kDriverReplyWordSize>(
        instance, &request, answer);
}

IOReturn SerialGetInterruptCount(PellorinInstanceRec* instance, uint32_t* count) {
    return readOne<S::SerialGetInterruptCount>(instance, count);
}

IOReturn SerialSetRxTxSwapState(PellorinInstanceRec* instance, bool swapped) {
    return writeBoolean<S::SerialSetRxTxSwapState>(instance, swapped);
}

IOReturn SerialGetRxTxSwapState(PellorinInstanceRec* instance, bool* swapped) {
    return readOne<S::SerialGetRxTxSwapState>(instance, swapped);
}

IOReturn VerifyPellorinDeviceIdentificationEEPROMisProgrammed(PellorinInstanceRec* instance) {
    return call<S::VerifyEEPROMisProgrammed>(instance);
}

IOReturn ProgramPellorinDeviceIdentificationEEPROM(PellorinInstanceRec* instance, uintptr_t a,
                                                   uint32_t b, uint32_t c, uint32_t d) {
    // The record's second member takes c and its third takes b, so the order differs from the
    // parameter list. Sorting these to match the parameters would swap two values sent to the
    // driver.
    const EEPROMProgrammingRec record = {a, c, b, d};
    return writeRecord<S::ProgramEEPROM>(instance, &record);
}

IOReturn GetPellorinDeviceIdentificationEEPROMProgrammingStatus(PellorinInstanceRec* instance,
                                                                uint32_t* status, bool* first,
                                                                bool* second) {
    // One call fills all three outputs, so the status and the two flags come from the same reply.
    return readScalars<S::GetDeviceIdentificationEEPROMProgrammingStatus>(instance, status, first,
                                                                          second);
}

IOReturn ReadBridgeConfigurationSpaceByte(PellorinInstanceRec* instance, uint32_t offset,
                                          uint32_t* value) {
    // The driver method answers with a single byte while callers expect 32 bits. Reading into a
    // local and widening it clears the upper 24 bits, so a byte of 0xFF arrives as 255 and no old
    // bits of *value survive.
    uint8_t byte = 0;
    const IOReturn status =
        writeReadScalars<S::ReadBridgeConfigurationSpaceByte>(instance, scalars(offset), &byte);
    // A null value is accepted: the read still takes place and only its status is returned.
    if (status == kIOReturnSuccess && value) {
        *value = byte;
    }
    return status;
}

IOReturn DownloadDVIOutputGammaTablesToEEPROM(PellorinInstanceRec* instance) {
    return call<S::DownloadDVIOutputGammaTablesToEEPROM>(instance);
}

IOReturn GetDVIOutputGammaTablesEEPROMDownloadStatus(PellorinInstanceRec* instance,
                                                     uint32_t* status) {
    return readOne<S::GetDVIOutputGammaTablesEEPROMDownloadStatus>(instance, status);
}

IOReturn GetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool* blueOnly) {
    return readOne<S::GetDVIOutputBlueOnly>(instance, blueOnly);
}

IOReturn SetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool blueOnly) {
    return writeBoolean<S::SetDVIOutputBlueOnly>(instance, blueOnly);
}

IOReturn GetDVIOutputInterlaceSimulation(PellorinInstanceRec* instance, bool* simulate) {
    return readOne<S::GetDVIOutputInterlaceSimulation>(instance, simulate);
}

IOReturn SetDVIOutputInterlaceSimulation(PellorinInstanceRec* instance, bool simulate) {
    return writeBoolean<S::SetDVIOutputInterlaceSimulation>(instance, simulate);
}

IOReturn GetDVIOutputForceEDIDOverride(PellorinInstanceRec* instance, bool* enabled,
                                       uint32_t* value) {
    return readScalars<S::GetDVIOutputForceEDIDOverride>(instance, enabled, value);
}

IOReturn SetDVIOutputForceEDIDOverride(PellorinInstanceRec* instance, bool enable, uint32_t value) {
    // The flag and the value travel in one call, flag first, in the same order in which the getter
    // reads them.
    return writeScalars<S::SetDVIOutputForceEDIDOverride>(instance, enable, value);
}

IOReturn GetDVIOutputScaleIllegalYUV(PellorinInstanceRec* instance, bool* scale) {
    return readOne<S::GetDVIOutputScaleIllegalYUV>(instance, scale);
}

IOReturn SetDVIOutputScaleIllegalYUV(PellorinInstanceRec* instance, bool scale) {
    return writeBoolean<S::SetDVIOutputScaleIllegalYUV>(instance, scale);
}

IOReturn GetDVIOutputSDScaling(PellorinInstanceRec* instance, uint32_t* scaling) {
    return readOne<S::GetDVIOutputSDScaling>(instance, scaling);
}

IOReturn SetDVIOutputSDScaling(PellorinInstanceRec* instance, uint32_t scaling) {
    return writeScalars<S::SetDVIOutputSDScaling>(instance, scaling);
}

IOReturn GetDVIOutputScaleToFitScreen(PellorinInstanceRec* instance, bool* scale) {
    return readOne<S::GetDVIOutputScaleToFitScreen>(instance, scale);
}

IOReturn SetDVIOutputScaleToFitScreen(PellorinInstanceRec* instance, bool scale) {
    return writeBoolean<S::SetDVIOutputScaleToFitScreen>(instance, scale);
}

IOReturn GetPellorinIdleVideoOutputOperation(PellorinInstanceRec* instance, uint32_t* operation) {
    return readOne<S::GetPellorinIdleVideoOutputOperation>(instance, operation);
}

IOReturn SetPellorinIdleVideoOutputOperation(PellorinInstanceRec* instance, uint32_t operation) {
    return writeScalars<S::SetPellorinIdleVideoOutputOperation>(instance, operation);
}

IOReturn IsPellorinFrameBufferAttached(PellorinInstanceRec* instance, bool* attached) {
    return readOne<S::IsPellorinFrameBufferAttached>(instance, attached);
}

IOReturn WriteOEMPromSegment(PellorinInstanceRec* instance, const OEMPromSegmentRec* segment) {
    return writeRecord<S::WriteOEMPromSegment>(instance, segment);
}

// The segment is both input and output: the caller fills it in before the call, since its contents
// are sent as the request.
IOReturn ReadOEMPromSegment(PellorinInstanceRec* instance, OEMPromSegmentRec* segment) {
    if (!segment) {
        return kIOReturnBadArgument;
    }
    // One buffer both ways: the request is copied so the answer may overwrite it.
    const OEMPromSegmentRec request = *segment;
    return writeRecordReadBytes<S::ReadOEMPromSegment, sizeof(OEMPromSegmentRec)>(
        instance, &request, segment);
}

IOReturn ForceDeviceToUSB2(PellorinInstanceRec* instance) {
    return call<S::ForceDeviceToUSB2>(instance);
}

IOReturn GetDeviceUSBConnectionProperties(PellorinInstanceRec* instance, uint32_t* properties) {
    return readOne<S::GetDeviceUSBConnectionProperties>(instance, properties);
}

// Answers without contacting the driver. The output pointer is ignored, so callers must not read
// their variable after this status.
IOReturn ReadOrvoSwitchersRegister(PellorinInstanceRec*, uint32_t, uint32_t*) {
    return kIOReturnUnsupported;
}

IOReturn WriteOrvoSwitchersRegister(PellorinInstanceRec*, uint32_t, uint32_t) {
    return kIOReturnUnsupported;
}

IOReturn SetDriverAttribute(PellorinInstanceRec* instance, uint32_t attribute, uint64_t value) {
    // A null instance is answered here with kIOReturnDeviceError, before any helper is reached.
    if (!instance) {
        return kIOReturnDeviceError;
    }
    return writeScalars<S::SetDriverAttribute>(instance, attribute, value);
}

IOReturn GetDriverAttribute(PellorinInstanceRec* instance, uint32_t attribute, uint64_t* value) {
    // Checked before the value pointer, so when both are null the caller gets kIOReturnDeviceError
    // and not kIOReturnBadArgument.
    if (!instance) {
        return kIOReturnDeviceError;
    }
    if (!value) {
        return kIOReturnBadArgument;
    }
    // The attribute number goes in and its 64-bit value comes back in the same call.
    return writeReadScalars<S::GetDriverAttribute>(instance, scalars(attribute), value);
}
