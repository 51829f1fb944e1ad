#include "hardware/Maintenance.h"

#include <algorithm>
#include <cstring>

#include "hardware/DriverCalls.h"

using namespace DriverCalls;

namespace {

uint32_t SerialCap(uint32_t length) {
    return std::min(length, kSerialMaxTransfer);
}

}  // namespace

IOReturn FreePersistentDMATransactionsInTask(PellorinInstanceRec* instance) {
    return Call<47>(instance);
}

IOReturn GetBypassState(PellorinInstanceRec* instance, uint32_t* state) {
    return ReadOne<136>(instance, state);
}

IOReturn SetBypassState(PellorinInstanceRec* instance, uint32_t state) {
    return WriteScalars<137>(instance, state);
}

IOReturn SerialOpen(PellorinInstanceRec* instance, uint32_t value) {
    return WriteScalars<138>(instance, value);
}

IOReturn SerialClose(PellorinInstanceRec* instance) {
    return Call<139>(instance);
}

IOReturn SerialRead(PellorinInstanceRec* instance, void* buffer, uint32_t wanted,
                    uint32_t* delivered) {
    static_assert(kMethod<140>.structOutput.max == kSerialMaxTransfer);
    if (!buffer || wanted == 0 || !delivered) {
        return kIOReturnBadArgument;
    }
    size_t size = SerialCap(wanted);
    const IOReturn status = ReadSized<140>(instance, buffer, &size);
    if (status == kIOReturnSuccess) {
        *delivered = static_cast<uint32_t>(size);
    }
    return status;
}

IOReturn SerialWrite(PellorinInstanceRec* instance, const void* data, uint32_t length,
                     void* answer) {
    static_assert(kMethod<141>.structInput.max == kSerialMaxTransfer);
    static_assert(kMethod<141>.structOutput == FixedStruct(kDriverReplyWordSize));
    if (!data || length == 0 || !answer) {
        return kIOReturnBadArgument;
    }
    size_t answerSize = kDriverReplyWordSize;
    return WriteReadSized<141>(instance, data, SerialCap(length), answer, &answerSize);
}

IOReturn SerialReadWithInterrupt(PellorinInstanceRec* instance, void* buffer, uint32_t maximum,
                                 uint32_t* delivered, uint32_t* value) {
    if (!buffer || maximum == 0 || !delivered || !value) {
        return kIOReturnBadArgument;
    }
    const SerialReadRequestRec request = {SerialCap(maximum)};
    SerialInterruptDataRec answer{};  // a short answer leaves zeros, never stale bytes
    const IOReturn status =
        WriteRecordReadBytes<142, sizeof(SerialInterruptDataRec)>(instance, &request, &answer);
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
    return WriteRecordReadBytes<143, kDriverReplyWordSize>(instance, &request, answer);
}

IOReturn SerialGetInterruptCount(PellorinInstanceRec* instance, uint32_t* count) {
    return ReadOne<144>(instance, count);
}

IOReturn SerialSetRxTxSwapState(PellorinInstanceRec* instance, bool swapped) {
    return WriteBoolean<145>(instance, swapped);
}

IOReturn SerialGetRxTxSwapState(PellorinInstanceRec* instance, bool* swapped) {
    return ReadOne<146>(instance, swapped);
}

IOReturn VerifyPellorinDeviceIdentificationEEPROMisProgrammed(PellorinInstanceRec* instance) {
    return Call<152>(instance);
}

IOReturn ProgramPellorinDeviceIdentificationEEPROM(PellorinInstanceRec* instance, uintptr_t a,
                                                   uint32_t b, uint32_t c, uint32_t d) {
    const EEPROMProgrammingRec record = {a, c, b, d};
    return WriteRecord<153>(instance, &record);
}

IOReturn GetPellorinDeviceIdentificationEEPROMProgrammingStatus(PellorinInstanceRec* instance,
                                                                uint32_t* status, bool* first,
                                                                bool* second) {
    return ReadScalars<154>(instance, status, first, second);
}

IOReturn ReadBridgeConfigurationSpaceByte(PellorinInstanceRec* instance, uint32_t offset,
                                          uint32_t* value) {
    uint8_t byte = 0;
    const IOReturn status = WriteReadScalars<155>(instance, Scalars(offset), &byte);
    if (status == kIOReturnSuccess && value) {
        *value = byte;
    }
    return status;
}

IOReturn DownloadDVIOutputGammaTablesToEEPROM(PellorinInstanceRec* instance) {
    return Call<165>(instance);
}

IOReturn GetDVIOutputGammaTablesEEPROMDownloadStatus(PellorinInstanceRec* instance,
                                                     uint32_t* status) {
    return ReadOne<166>(instance, status);
}

IOReturn GetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool* blueOnly) {
    return ReadOne<167>(instance, blueOnly);
}

IOReturn SetDVIOutputBlueOnly(PellorinInstanceRec* instance, bool blueOnly) {
    return WriteBoolean<168>(instance, blueOnly);
}

IOReturn GetDVIOutputInterlaceSimulation(PellorinInstanceRec* instance, bool* simulate) {
    return ReadOne<169>(instance, simulate);
}

IOReturn SetDVIOutputInterlaceSimulation(PellorinInstanceRec* instance, bool simulate) {
    return WriteBoolean<170>(instance, simulate);
}

IOReturn GetDVIOutputForceEDIDOverride(PellorinInstanceRec* instance, bool* enabled,
                                       uint32_t* value) {
    return ReadScalars<171>(instance, enabled, value);
}

IOReturn SetDVIOutputForceEDIDOverride(PellorinInstanceRec* instance, bool enable, uint32_t value) {
    return WriteScalars<172>(instance, enable, value);
}

IOReturn GetDVIOutputScaleIllegalYUV(PellorinInstanceRec* instance, bool* scale) {
    return ReadOne<173>(instance, scale);
}

IOReturn SetDVIOutputScaleIllegalYUV(PellorinInstanceRec* instance, bool scale) {
    return WriteBoolean<174>(instance, scale);
}

IOReturn GetDVIOutputSDScaling(PellorinInstanceRec* instance, uint32_t* scaling) {
    return ReadOne<175>(instance, scaling);
}

IOReturn SetDVIOutputSDScaling(PellorinInstanceRec* instance, uint32_t scaling) {
    return WriteScalars<176>(instance, scaling);
}

IOReturn GetDVIOutputScaleToFitScreen(PellorinInstanceRec* instance, bool* scale) {
    return ReadOne<177>(instance, scale);
}

IOReturn SetDVIOutputScaleToFitScreen(PellorinInstanceRec* instance, bool scale) {
    return WriteBoolean<178>(instance, scale);
}

IOReturn GetPellorinIdleVideoOutputOperation(PellorinInstanceRec* instance, uint32_t* operation) {
    return ReadOne<179>(instance, operation);
}

IOReturn SetPellorinIdleVideoOutputOperation(PellorinInstanceRec* instance, uint32_t operation) {
    return WriteScalars<180>(instance, operation);
}

IOReturn IsPellorinFrameBufferAttached(PellorinInstanceRec* instance, bool* attached) {
    return ReadOne<181>(instance, attached);
}

IOReturn WriteOEMPromSegment(PellorinInstanceRec* instance, const OEMPromSegmentRec* segment) {
    return WriteRecord<186>(instance, segment);
}

IOReturn ReadOEMPromSegment(PellorinInstanceRec* instance, OEMPromSegmentRec* segment) {
    if (!segment) {
        return kIOReturnBadArgument;
    }
    // One buffer both ways: the request is copied so the answer may overwrite it.
    const OEMPromSegmentRec request = *segment;
    return WriteRecordReadBytes<187, sizeof(OEMPromSegmentRec)>(instance, &request, segment);
}

IOReturn ForceDeviceToUSB2(PellorinInstanceRec* instance) {
    return Call<188>(instance);
}

IOReturn GetDeviceUSBConnectionProperties(PellorinInstanceRec* instance, uint32_t* properties) {
    return ReadOne<189>(instance, properties);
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
    return WriteScalars<194>(instance, attribute, value);
}

IOReturn GetDriverAttribute(PellorinInstanceRec* instance, uint32_t attribute, uint64_t* value) {
    if (!instance) {
        return kIOReturnDeviceError;
    }
    if (!value) {
        return kIOReturnBadArgument;
    }
    return WriteReadScalars<195>(instance, Scalars(attribute), value);
}
