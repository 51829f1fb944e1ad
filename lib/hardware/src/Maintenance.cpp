#include "hardware/Maintenance.h"

#include <algorithm>
#include <cstring>

#include "hardware/DriverCalls.h"

using namespace DriverCalls;
using S = CardSelector;

namespace {

uint32_t SerialCap(uint32_t length) {
    return std::min(length, kSerialMaxTransfer);
}

}  // namespace

IOReturn FreePersistentDMATransactionsInTask(PellorinInstanceRec* instance) {
    return Call<S::FreePersistentDMATransactionsInTask>(instance);
}

IOReturn GetBypassState(PellorinInstanceRec* instance, uint32_t* state) {
    return ReadOne<S::GetBypassState>(instance, state);
}

IOReturn SetBypassState(PellorinInstanceRec* instance, uint32_t state) {
    return WriteScalars<S::SetBypassState>(instance, state);
}

IOReturn SerialOpen(PellorinInstanceRec* instance, uint32_t value) {
    return WriteScalars<S::SerialOpen>(instance, value);
}

IOReturn SerialClose(PellorinInstanceRec* instance) {
    return Call<S::SerialClose>(instance);
}

IOReturn SerialRead(PellorinInstanceRec* instance, void* buffer, uint32_t wanted,
                    uint32_t* delivered) {
    static_assert(kMethod<S::SerialRead>.structOutput.max == kSerialMaxTransfer);
    if (!buffer || wanted == 0 || !delivered) {
        return kIOReturnBadArgument;
    }
    size_t size = SerialCap(wanted);
    const IOReturn status = ReadSized<S::SerialRead>(instance, buffer, &size);
    if (status == kIOReturnSuccess) {
        *delivered = static_cast<uint32_t>(size);
    }
    return status;
}

IOReturn SerialWrite(PellorinInstanceRec* instance, const void* data, uint32_t length,
                     void* answer) {
    static_assert(kMethod<S::SerialWrite>.structInput.max == kSerialMaxTransfer);
    static_assert(kMethod<S::SerialWrite>.structOutput == FixedStruct(kDriverReplyWordSize));
    if (!data || length == 0 || !answer) {
        return kIOReturnBadArgument;
    }
    size_t answerSize = kDriverReplyWordSize;
    return WriteReadSized<S::SerialWrite>(instance, data, SerialCap(length), answer, &answerSize);
}

IOReturn SerialReadWithInterrupt(PellorinInstanceRec* instance, void* buffer, uint32_t maximum,
                                 uint32_t* delivered, uint32_t* value) {
    if (!buffer || maximum == 0 || !delivered || !value) {
        return kIOReturnBadArgument;
    }
    const SerialReadRequestRec request = {SerialCap(maximum)};
    SerialInterruptDataRec answer{};  // a short answer leaves zeros, never stale bytes
    const IOReturn status =
        WriteRecordReadBytes<S::SerialReadWithInterrupt, sizeof(SerialInterruptDataRec)>(
            instance, &request, &answer);
    if (status != kIOReturnSuccess) {
        return status;
    }
    const uint32_t count = std::min(answer.count, SerialCap(maximum));
    *delivered = count;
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
    SerialInterruptDataRec request{};
    request.count = SerialCap(length);
    request.value = value;
    std::memcpy(request.data, data, request.count);
    return WriteRecordReadBytes<S::SerialWriteWithInterrupt, kDriverReplyWordSize>(
        instance, &request, answer);
}

IOReturn SerialGetInterruptCount(PellorinInstanceRec* instance, uint32_t* count) {
    return ReadOne<S::SerialGetInterruptCount>(instance, count);
}

IOReturn SerialSetRxTxSwapState(PellorinInstanceRec* instance, bool swapped) {
    return WriteBoolean<S::SerialSetRxTxSwapState>(instance, swapped);
}

IOReturn SerialGetRxTxSwapState(PellorinInstanceRec* instance, bool* swapped) {
    return ReadOne<S::SerialGetRxTxSwapState>(instance, swapped);
}

IOReturn VerifyPellorinDeviceIdentificationEEPROMisProgrammed(PellorinInstanceRec* instance) {
    return Call<S::VerifyEEPROMisProgrammed>(instance);
}

IOReturn ProgramPellorinDeviceIdentificationEEPROM(PellorinInstanceRec* instance, uintptr_t a,
                                                   uint32_t b, uint32_t c, uint32_t d) {
    const EEPROMProgrammingRec record = {a, c, b, d};
    return WriteRecord<S::ProgramEEPROM>(instance, &record);
}

IOReturn GetPellorinDeviceIdentificationEEPROMProgrammingStatus(PellorinInstanceRec* instance,
                                                                uint32_t* status, bool* first,
                                                                bool* second) {
    return ReadScalars<S::GetDeviceIdentificationEEPROMProgrammingStatus>(instance, status, first,
                                                                          second);
}

IOReturn ReadBridgeConfigurationSpaceByte(PellorinInstanceRec* instance, uint32_t offset,
                                          uint32_t* value) {
    uint8_t byte = 0;
    const IOReturn status =
        WriteReadScalars<S::ReadBridgeConfigurationSpaceByte>(instance, Scalars(offset), &byte);
    if (status == kIOReturnSuccess && value) {
        *value = byte;
    }
    return status;
}

IOReturn DownloadDVIOutputGammaTablesToEEPROM(PellorinInstanceRec* instance) {
    return Call<S::DownloadDVIOutputGammaTablesToEEPROM>(instance);
}

IOReturn GetDVIOutputGammaTablesEEPROMDownloadStatus(PellorinInstanceRec* instance,
                                                     uint32_t* status) {
    return ReadOne<S::GetDVIOutputGammaTablesEEPROMDownloadStatus>(instance, status);
}

IOReturn GetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool* blueOnly) {
    return ReadOne<S::GetDVIOutputBlueOnly>(instance, blueOnly);
}

IOReturn SetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool blueOnly) {
    return WriteBoolean<S::SetDVIOutputBlueOnly>(instance, blueOnly);
}

IOReturn GetDVIOutputInterlaceSimulation(PellorinInstanceRec* instance, bool* simulate) {
    return ReadOne<S::GetDVIOutputInterlaceSimulation>(instance, simulate);
}

IOReturn SetDVIOutputInterlaceSimulation(PellorinInstanceRec* instance, bool simulate) {
    return WriteBoolean<S::SetDVIOutputInterlaceSimulation>(instance, simulate);
}

IOReturn GetDVIOutputForceEDIDOverride(PellorinInstanceRec* instance, bool* enabled,
                                       uint32_t* value) {
    return ReadScalars<S::GetDVIOutputForceEDIDOverride>(instance, enabled, value);
}

IOReturn SetDVIOutputForceEDIDOverride(PellorinInstanceRec* instance, bool enable, uint32_t value) {
    return WriteScalars<S::SetDVIOutputForceEDIDOverride>(instance, enable, value);
}

IOReturn GetDVIOutputScaleIllegalYUV(PellorinInstanceRec* instance, bool* scale) {
    return ReadOne<S::GetDVIOutputScaleIllegalYUV>(instance, scale);
}

IOReturn SetDVIOutputScaleIllegalYUV(PellorinInstanceRec* instance, bool scale) {
    return WriteBoolean<S::SetDVIOutputScaleIllegalYUV>(instance, scale);
}

IOReturn GetDVIOutputSDScaling(PellorinInstanceRec* instance, uint32_t* scaling) {
    return ReadOne<S::GetDVIOutputSDScaling>(instance, scaling);
}

IOReturn SetDVIOutputSDScaling(PellorinInstanceRec* instance, uint32_t scaling) {
    return WriteScalars<S::SetDVIOutputSDScaling>(instance, scaling);
}

IOReturn GetDVIOutputScaleToFitScreen(PellorinInstanceRec* instance, bool* scale) {
    return ReadOne<S::GetDVIOutputScaleToFitScreen>(instance, scale);
}

IOReturn SetDVIOutputScaleToFitScreen(PellorinInstanceRec* instance, bool scale) {
    return WriteBoolean<S::SetDVIOutputScaleToFitScreen>(instance, scale);
}

IOReturn GetPellorinIdleVideoOutputOperation(PellorinInstanceRec* instance, uint32_t* operation) {
    return ReadOne<S::GetPellorinIdleVideoOutputOperation>(instance, operation);
}

IOReturn SetPellorinIdleVideoOutputOperation(PellorinInstanceRec* instance, uint32_t operation) {
    return WriteScalars<S::SetPellorinIdleVideoOutputOperation>(instance, operation);
}

IOReturn IsPellorinFrameBufferAttached(PellorinInstanceRec* instance, bool* attached) {
    return ReadOne<S::IsPellorinFrameBufferAttached>(instance, attached);
}

IOReturn WriteOEMPromSegment(PellorinInstanceRec* instance, const OEMPromSegmentRec* segment) {
    return WriteRecord<S::WriteOEMPromSegment>(instance, segment);
}

IOReturn ReadOEMPromSegment(PellorinInstanceRec* instance, OEMPromSegmentRec* segment) {
    if (!segment) {
        return kIOReturnBadArgument;
    }
    // One buffer both ways: the request is copied so the answer may overwrite it.
    const OEMPromSegmentRec request = *segment;
    return WriteRecordReadBytes<S::ReadOEMPromSegment, sizeof(OEMPromSegmentRec)>(
        instance, &request, segment);
}

IOReturn ForceDeviceToUSB2(PellorinInstanceRec* instance) {
    return Call<S::ForceDeviceToUSB2>(instance);
}

IOReturn GetDeviceUSBConnectionProperties(PellorinInstanceRec* instance, uint32_t* properties) {
    return ReadOne<S::GetDeviceUSBConnectionProperties>(instance, properties);
}

IOReturn ReadOrvoSwitchersRegister(PellorinInstanceRec*, uint32_t, uint32_t*) {
    return kIOReturnUnsupported;
}

IOReturn WriteOrvoSwitchersRegister(PellorinInstanceRec*, uint32_t, uint32_t) {
    return kIOReturnUnsupported;
}

IOReturn SetDriverAttribute(PellorinInstanceRec* instance, uint32_t attribute, uint64_t value) {
    if (!instance) {
        return kIOReturnDeviceError;
    }
    return WriteScalars<S::SetDriverAttribute>(instance, attribute, value);
}

IOReturn GetDriverAttribute(PellorinInstanceRec* instance, uint32_t attribute, uint64_t* value) {
    if (!instance) {
        return kIOReturnDeviceError;
    }
    if (!value) {
        return kIOReturnBadArgument;
    }
    return WriteReadScalars<S::GetDriverAttribute>(instance, Scalars(attribute), value);
}
