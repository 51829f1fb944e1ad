// Turning a card's video output on and off in a requested display mode. The mode the card is
// really set to, the software conversion later frames need, whether the card takes RGB
// frames in that mode and the frame-buffer allocator are kept in the card's
// PellorinInstanceRec for the frame paths (FrameSubmission.h).
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdint>

#include "hardware/PellorinInstance.h"  // PellorinInstanceRec, OutputFrameAllocator/Releaser
#include "iokit/IOReturn.h"

// The software conversion every frame of a running output needs (PellorinInstanceRec's
// outputConversionKind).
enum OutputConversionKind : uint32_t {
    kOutputConversionNone = 0,            // the mode is shown as set; frames still adapted
    kOutputConversion720pTo1080i = 1,     // 720p cross-converted to 1080i
    kOutputConversionPalLetterbox = 2,    // 720 x 432 picture on PAL
    kOutputConversionPalAnamorphic = 3,   // 720 x 576
    kOutputConversionNtscLetterbox = 4,   // 720 x 360 picture on NTSC
    kOutputConversionNtscAnamorphic = 5,  // 720 x 486
    kOutputConversionSdCentreCut = 6,     // SD anamorphic to 4:3 centre cut
};

// Flags of VideoOutputOn and VideoOutputModeIsSupported. VideoOutputOn passes the whole word
// to the driver; bits not named here pass untouched.
inline constexpr uint32_t VideoOutputFlag23976To2997 = 0x2;  // added by VideoOutputOn itself
// Neither the card's conversion setting nor the SD and 1080i substitutions: only 2048 x 1556
// is still shown as 1920 x 1080.
inline constexpr uint32_t VideoOutputFlagNoDownconversion = 0x20;

// Status of the output functions besides 0 and the driver's own: an allocation failed (or
// VideoOutputOff got no instance, or a frame could not be converted as its output needs).
inline constexpr IOReturn kOutputStatusFailed = 1;

extern "C" {

// Substitute modes: 0 with the substitute written through `out`, or 1 with nothing written.
// Down-conversion: 5, 12, 18 -> 0 (NTSC); 11, 17 -> 2 (PAL).
int GetDownconvertedModeForVideoOutputMode(uint32_t mode, uint32_t* out);
// Cross-conversion: 17 -> 11, 18 -> 12, 19 -> 13.
int GetCrossconvertedModeForVideoOutputMode(uint32_t mode, uint32_t* out);
// Centre cut of 2K film: 20 -> 5, 21 -> 7, 22 -> 8.
int GetCentreCutModeForVideoOutputMode(uint32_t mode, uint32_t* out);

// 1 when VideoOutputOn(instance, mode, flags, ...) would set the card to a mode the card
// lists, else 0. `needsConversion` (optional) is set to 1 when that mode differs from the
// one asked for, else 0.
uint32_t VideoOutputModeIsSupported(PellorinInstanceRec* instance, uint32_t mode, uint32_t flags,
                                    uint32_t* needsConversion);

// Turns the output on in `mode` or the mode that stands for it. `allocator` and `releaser`
// come together; a null allocator means buffers of malloc's kind, released with free, on a
// 64-byte boundary (releaser and refCon are then ignored). The allocator's buffers must be
// 16-byte aligned (the conversion kernels store whole aligned vectors); one that is not is
// given back and counts as a failed allocation (status kOutputStatusFailed for that frame). On
// success the mode the card was set to goes to `modeSet` (optional). Returns 0, the driver's status
// (the earlier output state then stays as it was), or kOutputStatusFailed when the state's memory
// cannot be had (nothing sent).
IOReturn VideoOutputOn(PellorinInstanceRec* instance, uint32_t mode, uint32_t flags,
                       OutputFrameAllocator allocator, OutputFrameReleaser releaser, long refCon,
                       uint32_t* modeSet);

// Turns the output off. On success a frame held for 720p pairing is released and the queue of
// paired frame ids deleted. kOutputStatusFailed for a null instance, else the driver's status.
IOReturn VideoOutputOff(PellorinInstanceRec* instance);

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
