// Records of video input, audio, signal settings, keying and maintenance that cross the card
// driver interface. Little-endian, addresses as 64-bit values whatever the program's pointer
// width; fields a caller does not use and every reserved byte are 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hardware/RecordLayout.h"

// Structure outputs of ScheduleFrame, AudioOutputWriteSamples, SerialWrite and
// SerialWriteWithInterrupt: four bytes whose meaning is the driver's.
inline constexpr uint32_t kDriverReplyWordSize = 4;

// ---- Video input -------------------------------------------------------------------------

// An empty frame buffer handed to the driver by ProvideFrameForVideoInput.
struct ProvideInputFrameParamRec {
    uint64_t frameBuffer;          // address in the caller's address space
    uint8_t frameDescription[24];  // the driver's frame description, passed through
    uint8_t frameID;               // reported back when the frame completes or is flushed
    uint8_t driverBytes[7];        // passed through
};
static_assert(offsetof(ProvideInputFrameParamRec, frameBuffer) == 0);
static_assert(offsetof(ProvideInputFrameParamRec, frameDescription) == 8);
static_assert(offsetof(ProvideInputFrameParamRec, frameID) == 32);
static_assert(offsetof(ProvideInputFrameParamRec, driverBytes) == 33);
static_assert(sizeof(ProvideInputFrameParamRec) == 40);

// One range of lines below the picture of a completed input frame.
struct CompletedInputSegment {
    uint16_t firstWord;
    uint16_t lineCount;
    uint16_t blackOutLines;  // lines to black out from the segment's start
};
static_assert(sizeof(CompletedInputSegment) == 6);

// One completed input frame, returned by GetCompletedInputFrame. The driverWord
// and driverValue fields are the driver's, named by their offset.
struct CompletedInputFrameRec {
    uint8_t frameID;
    uint8_t reserved0[3];
    uint32_t frameFlags;  // CompletedInputFlag bits
    uint32_t driverWord8;
    uint32_t driverWord12;
    uint64_t driverValues16[3];  // offsets 16, 24, 32
    uint32_t pixelFormat;        // of the frame buffer
    uint8_t reserved1[4];
    uint64_t driverValue48;
    uint64_t frameBuffer;              // address of the frame buffer
    uint64_t secondFieldBuffer;        // 0 when the frame is whole in the frame buffer
    uint64_t secondFieldReleaseToken;  // sent back whole with ReleasePartialPulldownInputFrame
    uint32_t rowBytes;                 // of both buffers
    uint32_t pictureLines;             // the line area below the picture starts here
    CompletedInputSegment segments[3];
    int16_t replicationSource[3];  // source of picture line k below the picture; < 0: none
    uint32_t driverWord112;
    uint8_t reserved2[4];
    uint64_t driverValue120;
    uint32_t driverWord128;
    uint32_t firstDataBlockOffset;   // in the frame buffer; 0: none
    uint32_t secondDataBlockOffset;  // in the frame buffer; 0: none
    uint32_t driverWord140;
    uint32_t driverWord144;
    uint32_t driverWord148;
    uint8_t driverByte152;
    uint8_t reserved3[7];
};
static_assert(offsetof(CompletedInputFrameRec, frameID) == 0);
static_assert(offsetof(CompletedInputFrameRec, frameFlags) == 4);
static_assert(offsetof(CompletedInputFrameRec, driverWord8) == 8);
static_assert(offsetof(CompletedInputFrameRec, driverWord12) == 12);
static_assert(offsetof(CompletedInputFrameRec, driverValues16) == 16);
static_assert(offsetof(CompletedInputFrameRec, pixelFormat) == 40);
static_assert(offsetof(CompletedInputFrameRec, driverValue48) == 48);
static_assert(offsetof(CompletedInputFrameRec, frameBuffer) == 56);
static_assert(offsetof(CompletedInputFrameRec, secondFieldBuffer) == 64);
static_assert(offsetof(CompletedInputFrameRec, secondFieldReleaseToken) == 72);
static_assert(offsetof(CompletedInputFrameRec, rowBytes) == 80);
static_assert(offsetof(CompletedInputFrameRec, pictureLines) == 84);
static_assert(offsetof(CompletedInputFrameRec, segments) == 88);
static_assert(offsetof(CompletedInputFrameRec, replicationSource) == 106);
static_assert(offsetof(CompletedInputFrameRec, driverWord112) == 112);
static_assert(offsetof(CompletedInputFrameRec, driverValue120) == 120);
static_assert(offsetof(CompletedInputFrameRec, driverWord128) == 128);
static_assert(offsetof(CompletedInputFrameRec, firstDataBlockOffset) == 132);
static_assert(offsetof(CompletedInputFrameRec, secondDataBlockOffset) == 136);
static_assert(offsetof(CompletedInputFrameRec, driverWord140) == 140);
static_assert(offsetof(CompletedInputFrameRec, driverWord144) == 144);
static_assert(offsetof(CompletedInputFrameRec, driverWord148) == 148);
static_assert(offsetof(CompletedInputFrameRec, driverByte152) == 152);
static_assert(offsetof(CompletedInputFrameRec, reserved3) == 153);
static_assert(sizeof(CompletedInputFrameRec) == 160);

template <>
struct RecordAddresses<CompletedInputFrameRec> {
    static constexpr ByteRange kRangeList[] = {
        QMH_RECORD_FIELD_BYTES(CompletedInputFrameRec, frameBuffer),
        QMH_RECORD_FIELD_BYTES(CompletedInputFrameRec, secondFieldBuffer)};
    static constexpr std::span<const ByteRange> kRanges{kRangeList};
};

// Bit of CompletedInputFrameRec::frameFlags: the second field's lines are the odd lines.
// NOLINTNEXTLINE(readability-identifier-naming)
inline constexpr uint32_t CompletedInputFlagSecondFieldOdd = 0x10;

// Structure input of ReleasePartialPulldownInputFrame: the release token.
inline constexpr uint32_t kReleaseTokenSize = sizeof(uint64_t);

// ---- Audio -------------------------------------------------------------------------------
// The audio records carry the library functions' arguments; `argumentN` is the N-th argument
// after the instance.

// Structure input of AudioOutputStart.
struct AudioOutputStartParamRec {
    uint32_t argument1;
    uint32_t argument5;
    uint64_t argument2;
    uint64_t argument3;
    uint64_t argument4;  // a 32-bit argument, zero-extended
};
static_assert(offsetof(AudioOutputStartParamRec, argument1) == 0);
static_assert(offsetof(AudioOutputStartParamRec, argument5) == 4);
static_assert(offsetof(AudioOutputStartParamRec, argument2) == 8);
static_assert(offsetof(AudioOutputStartParamRec, argument3) == 16);
static_assert(offsetof(AudioOutputStartParamRec, argument4) == 24);
static_assert(sizeof(AudioOutputStartParamRec) == 32);

// Structure input of AudioOutputWriteSamples; the answer is 4 bytes.
struct AudioOutputWriteParamRec {
    uint64_t argument1;        // a pointer-sized value, zero-extended
    uint64_t sampleBuffer;     // address of the samples
    uint32_t sampleByteCount;  // bytes of samples the driver reads (the third argument)
    uint32_t argument4;
    uint64_t argument6;
};
static_assert(offsetof(AudioOutputWriteParamRec, argument1) == 0);
static_assert(offsetof(AudioOutputWriteParamRec, sampleBuffer) == 8);
static_assert(offsetof(AudioOutputWriteParamRec, sampleByteCount) == 16);
static_assert(offsetof(AudioOutputWriteParamRec, argument4) == 20);
static_assert(offsetof(AudioOutputWriteParamRec, argument6) == 24);
static_assert(sizeof(AudioOutputWriteParamRec) == 32);

// Structure input of AudioInputReadSamples.
struct AudioInputReadParamRec {
    uint64_t sampleBuffer;  // address of the caller's sample buffer
    uint32_t byteCount;     // its size
    uint32_t inOutValue;    // the caller's in-out value, or 0
    uint32_t argument6;     // the last argument
    uint8_t reserved[4];
};
static_assert(offsetof(AudioInputReadParamRec, sampleBuffer) == 0);
static_assert(offsetof(AudioInputReadParamRec, byteCount) == 8);
static_assert(offsetof(AudioInputReadParamRec, inOutValue) == 12);
static_assert(offsetof(AudioInputReadParamRec, argument6) == 16);
static_assert(offsetof(AudioInputReadParamRec, reserved) == 20);

template <>
struct RecordReserved<AudioInputReadParamRec> {
    static constexpr ByteRange kRangeList[] = {
        QMH_RECORD_FIELD_BYTES(AudioInputReadParamRec, reserved)};
    static constexpr std::span<const ByteRange> kRanges{kRangeList};
};
static_assert(sizeof(AudioInputReadParamRec) == 24);

// Structure output of AudioInputReadSamples.
struct AudioInputReadReplyRec {
    uint64_t value0;
    uint32_t value8;
    uint32_t inOutValue;  // the new in-out value
};
static_assert(offsetof(AudioInputReadReplyRec, value0) == 0);
static_assert(offsetof(AudioInputReadReplyRec, value8) == 8);
static_assert(offsetof(AudioInputReadReplyRec, inOutValue) == 12);
static_assert(sizeof(AudioInputReadReplyRec) == 16);

// Structure outputs of GetAudioInputDeviceUniqueID and GetAudioOutputDeviceUniqueID: an audio
// device's unique id, of the length asked.

// ---- Signal settings: lookup tables ------------------------------------------------------

// Structure input of the 1D lookup-table writes and reads: the addresses of the three 1D tables.
struct LookupTable1DRec {
    uint64_t tables[3];
};
static_assert(sizeof(LookupTable1DRec) == 24);

// Structure input of the 3D lookup-table write and read: the addresses of the 3D table's two parts.
struct LookupTable3DRec {
    uint64_t tables[2];
};
static_assert(sizeof(LookupTable3DRec) == 16);

// Structure output of the lookup-table reads: non-zero when the table is enabled.
struct LookupTableStateRec {
    uint64_t enabled;
};
static_assert(sizeof(LookupTableStateRec) == 8);

// ---- Keying ------------------------------------------------------------------------------

// GetAPINotification and PostAPINotification: passed unread.
struct APINotificationRec {
    uint8_t bytes[24];
};
static_assert(sizeof(APINotificationRec) == 24);

// ---- Maintenance -------------------------------------------------------------------------

// Structure output of GetDeviceSerialPortDescription.
inline constexpr uint32_t kSerialPortDescriptionSize = 65;

// The serial port moves at most this many bytes per call in either direction.
inline constexpr uint32_t kSerialMaxTransfer = 64;

// Structure input of SerialReadWithInterrupt.
struct SerialReadRequestRec {
    uint32_t wanted;  // at most kSerialMaxTransfer
};
static_assert(sizeof(SerialReadRequestRec) == 4);

// Answer of SerialReadWithInterrupt and request of SerialWriteWithInterrupt.
struct SerialInterruptDataRec {
    uint32_t count;                    // bytes of data
    uint32_t value;                    // the interrupt value sent or reported with the data
    uint8_t data[kSerialMaxTransfer];  // bytes after count are 0
};
static_assert(offsetof(SerialInterruptDataRec, count) == 0);
static_assert(offsetof(SerialInterruptDataRec, value) == 4);
static_assert(offsetof(SerialInterruptDataRec, data) == 8);
static_assert(sizeof(SerialInterruptDataRec) == 72);

// Structure input of ProgramEEPROM; the order is not the function's argument
// order.
struct EEPROMProgrammingRec {
    uint64_t argument1;  // a pointer-sized value, zero-extended
    uint64_t argument3;
    uint64_t argument2;
    uint64_t argument4;
};
static_assert(offsetof(EEPROMProgrammingRec, argument1) == 0);
static_assert(offsetof(EEPROMProgrammingRec, argument3) == 8);
static_assert(offsetof(EEPROMProgrammingRec, argument2) == 16);
static_assert(offsetof(EEPROMProgrammingRec, argument4) == 24);
static_assert(sizeof(EEPROMProgrammingRec) == 32);

// WriteOEMPromSegment and ReadOEMPromSegment: laid out by the driver.
struct OEMPromSegmentRec {
    uint8_t bytes[48];
};
static_assert(sizeof(OEMPromSegmentRec) == 48);
