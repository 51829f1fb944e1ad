// Records of video output: the frame record of ScheduleFrame and DrawFrameNow, the start record of
// scheduled playback and the completed-frame entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hardware/RecordLayout.h"

// One output frame. Addresses are 64-bit whatever the program's pointer width; unused fields
// and every reserved byte are 0.
struct QuillmarshOutputFrameParamRec {
    uint64_t frameBuffer;     // address of the first byte of the first line
    uint32_t activeRowBytes;  // bytes of picture in one line
    uint32_t rowBytes;        // distance from one line to the next
    uint32_t height;          // lines in the frame
    uint8_t reserved0[12];
    uint32_t width;        // pixels in a line
    uint32_t pixelFormat;  // pixel-format code
    uint32_t frameFlags;   // FrameFlag bits; the others pass to the driver unchanged
    uint8_t reserved1[4];
    uint64_t vancField1Buffer;  // ancillary data of field 1
    uint8_t reserved2[16];
    uint64_t vancField2Buffer;  // ancillary data of field 2
    uint8_t reserved3[56];
    uint64_t displayTime;       // in displayTimeScale units
    uint64_t displayDuration;   // in displayTimeScale units
    uint64_t displayTimeScale;  // units per second; 0 for a frame shown at once
    uint8_t frameID;            // the caller's id, reported back when the frame was played
    uint8_t reserved4[7];
};

static_assert(offsetof(QuillmarshOutputFrameParamRec, frameBuffer) == 0);
static_assert(offsetof(QuillmarshOutputFrameParamRec, activeRowBytes) == 8);
static_assert(offsetof(QuillmarshOutputFrameParamRec, rowBytes) == 12);
static_assert(offsetof(QuillmarshOutputFrameParamRec, height) == 16);
static_assert(offsetof(QuillmarshOutputFrameParamRec, reserved0) == 20);
static_assert(offsetof(QuillmarshOutputFrameParamRec, width) == 32);
static_assert(offsetof(QuillmarshOutputFrameParamRec, pixelFormat) == 36);
static_assert(offsetof(QuillmarshOutputFrameParamRec, frameFlags) == 40);
static_assert(offsetof(QuillmarshOutputFrameParamRec, reserved1) == 44);
static_assert(offsetof(QuillmarshOutputFrameParamRec, vancField1Buffer) == 48);
static_assert(offsetof(QuillmarshOutputFrameParamRec, reserved2) == 56);
static_assert(offsetof(QuillmarshOutputFrameParamRec, vancField2Buffer) == 72);
static_assert(offsetof(QuillmarshOutputFrameParamRec, reserved3) == 80);
static_assert(offsetof(QuillmarshOutputFrameParamRec, displayTime) == 136);
static_assert(offsetof(QuillmarshOutputFrameParamRec, displayDuration) == 144);
static_assert(offsetof(QuillmarshOutputFrameParamRec, displayTimeScale) == 152);
static_assert(offsetof(QuillmarshOutputFrameParamRec, frameID) == 160);
static_assert(offsetof(QuillmarshOutputFrameParamRec, reserved4) == 161);
static_assert(sizeof(QuillmarshOutputFrameParamRec) == 168);

template <>
struct RecordReserved<QuillmarshOutputFrameParamRec> {
    using R = QuillmarshOutputFrameParamRec;
    static constexpr ByteRange kRangeList[] = {
        QMH_RECORD_FIELD_BYTES(R, reserved0), QMH_RECORD_FIELD_BYTES(R, reserved1),
        QMH_RECORD_FIELD_BYTES(R, reserved2), QMH_RECORD_FIELD_BYTES(R, reserved3),
        QMH_RECORD_FIELD_BYTES(R, reserved4)};
    static constexpr std::span<const ByteRange> kRanges{kRangeList};
};

// Bits of frameFlags that the system sets or tests.
enum : uint32_t {
    FrameFlagSingleField = 0x1,        // the frame is one field of the output picture
    FrameFlagRowsReversed = 0x2,       // vertical row order
    FrameFlagsFormatDependent = 0x18,  // cleared when the frame changes format or size
    FrameFlagRealign = 0x80,           // realign an unconverted scheduled frame
    FrameFlagNoPairing = 0x400,        // never pair this frame with the next one
};

// Structure input of StartScheduledPlayback and StartScheduledPlaybackAtFieldInterrupt.
struct ScheduledPlaybackStartRec {
    // The caller's eight bytes, passed through. Callers holding them as two 32-bit words a, b
    // (the frame output pipeline does) put a at byte 0 and b at byte 4: value = b << 32 | a.
    uint64_t value;
    uint64_t startTime;  // when playback starts
    int32_t field;       // kStartAtAnyField for StartScheduledPlayback, the caller's field for
                         // ...AtFieldInterrupt
    uint8_t reserved[4];
};
inline constexpr int32_t kStartAtAnyField = -1;

static_assert(offsetof(ScheduledPlaybackStartRec, value) == 0);
static_assert(offsetof(ScheduledPlaybackStartRec, startTime) == 8);
static_assert(offsetof(ScheduledPlaybackStartRec, field) == 16);
static_assert(offsetof(ScheduledPlaybackStartRec, reserved) == 20);
static_assert(sizeof(ScheduledPlaybackStartRec) == 24);

template <>
struct RecordReserved<ScheduledPlaybackStartRec> {
    static constexpr ByteRange kRangeList[] = {
        QMH_RECORD_FIELD_BYTES(ScheduledPlaybackStartRec, reserved)};
    static constexpr std::span<const ByteRange> kRanges{kRangeList};
};

// One element of the array that GetCompletedPlaybackFrames returns.
struct CompletedPlaybackEntry {
    uint8_t frameID;  // id of a frame that has been played out
    uint8_t result;   // the driver's result byte
};
static_assert(offsetof(CompletedPlaybackEntry, result) == 1);
static_assert(sizeof(CompletedPlaybackEntry) == 2);
