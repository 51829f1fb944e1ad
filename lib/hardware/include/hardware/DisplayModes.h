// Display modes: a display mode is a row number of gQuillmarshModeDescriptions, and bit n of
// HardwareDescriptionRec::supportedDisplayModes stands for mode n.
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstddef>
#include <cstdint>

// One row of the table, fifteen u32 in this order; the layout is part of the exported table.
struct DisplayModeDescription {
    uint32_t width;             // active pixels per line
    uint32_t height;            // active lines per frame
    uint32_t frameRate;         // frames per second, 16.16 fixed point
    uint32_t timeScale;         // time units per second
    uint32_t frameDuration;     // time units per frame
    uint32_t flags;             // ModeFlag bits
    uint32_t totalLines;        // lines per frame including vertical blanking
    uint32_t lineNumberOffset;  // 3 where field 1 starts at line 4 (525-line interlaced)
    // Lines of vertical blanking before and after the active lines: of field 1 (or of the
    // frame in a mode carried only as frames), of field 2, and of the picture carried as one
    // progressive frame. 0, 0 where the mode has no such form.
    uint32_t field1BlankingBefore;
    uint32_t field1BlankingAfter;
    uint32_t field2BlankingBefore;
    uint32_t field2BlankingAfter;
    uint32_t frameBlankingBefore;
    uint32_t frameBlankingAfter;
    uint32_t companionMode;  // the double-height mode pairing with this one, or 50
};

static_assert(sizeof(DisplayModeDescription) == 15 * 4);
static_assert(offsetof(DisplayModeDescription, flags) == 5 * 4);
static_assert(offsetof(DisplayModeDescription, field1BlankingBefore) == 8 * 4);
static_assert(offsetof(DisplayModeDescription, companionMode) == 14 * 4);

inline constexpr uint32_t kDisplayModeCount = 51;
inline constexpr uint32_t kDisplayModeUnrecognised = 50;

// Bits of DisplayModeDescription::flags that the system tests. The others (0x1 720-pixel
// standard definition, 0x2 progressive frames, 0x4, 0x8 525-line interlaced) are carried as
// the table gives them.
inline constexpr uint32_t ModeFlagDoubleHeight = 0x10;
inline constexpr uint32_t ModeFlag4K = 0x20;

// clang-format off
inline constexpr DisplayModeDescription gQuillmarshModeDescriptions[kDisplayModeCount] = {
    // width height frameRate  timeScale dur flags total off  field1   field2   frame  companion
    {720,  486,  0x001DF852, 30000, 1001, 0x9,  525,  3,  17, 2,  17, 3,  0, 0,   50},  // 0
    {720,  486,  0x0017F9DB, 24000, 1001, 0x9,  525,  3,  17, 2,  17, 3,  0, 0,   50},  // 1
    {720,  576,  0x00190000, 25000, 1000, 0x1,  625,  0,  22, 2,  23, 2,  0, 0,   50},  // 2
    {720,  486,  0x003BF0A4, 60000, 1001, 0x3,  525,  0,  33, 6,  0, 0,   0, 0,   50},  // 3
    {720,  576,  0x00320000, 50000, 1000, 0x3,  625,  0,  44, 5,  0, 0,   0, 0,   50},  // 4
    {1920, 1080, 0x0017F9DB, 24000, 1001, 0x2,  1125, 0,  20, 3,  20, 2,  41, 4,  26},  // 5
    {1920, 1080, 0x0017F9DB, 24000, 1001, 0x6,  1125, 0,  20, 3,  20, 2,  41, 4,  50},  // 6
    {1920, 1080, 0x00180000, 24000, 1000, 0x2,  1125, 0,  20, 3,  20, 2,  41, 4,  27},  // 7
    {1920, 1080, 0x00190000, 25000, 1000, 0x2,  1125, 0,  20, 3,  20, 2,  41, 4,  28},  // 8
    {1920, 1080, 0x001DF852, 30000, 1001, 0x2,  1125, 0,  20, 3,  20, 2,  41, 4,  29},  // 9
    {1920, 1080, 0x001E0000, 30000, 1000, 0x2,  1125, 0,  20, 3,  20, 2,  41, 4,  30},  // 10
    {1920, 1080, 0x00190000, 25000, 1000, 0x0,  1125, 0,  20, 3,  20, 2,  0, 0,   31},  // 11
    {1920, 1080, 0x001DF852, 30000, 1001, 0x0,  1125, 0,  20, 3,  20, 2,  0, 0,   32},  // 12
    {1920, 1080, 0x001E0000, 30000, 1000, 0x0,  1125, 0,  20, 3,  20, 2,  0, 0,   33},  // 13
    {1920, 1080, 0x00320000, 50000, 1000, 0x2,  1125, 0,  41, 4,  0, 0,   41, 4,  50},  // 14
    {1920, 1080, 0x003BF0A4, 60000, 1001, 0x2,  1125, 0,  41, 4,  0, 0,   41, 4,  50},  // 15
    {1920, 1080, 0x003C0000, 60000, 1000, 0x2,  1125, 0,  41, 4,  0, 0,   41, 4,  50},  // 16
    {1280, 720,  0x00320000, 50000, 1000, 0x2,  750,  0,  25, 5,  0, 0,   25, 5,  34},  // 17
    {1280, 720,  0x003BF0A4, 60000, 1001, 0x2,  750,  0,  25, 5,  0, 0,   25, 5,  35},  // 18
    {1280, 720,  0x003C0000, 60000, 1000, 0x2,  750,  0,  25, 5,  0, 0,   25, 5,  36},  // 19
    // The frame blanking (25, 5) of the three 1556-line rows does not add up to their 1650
    // lines; nothing reads it, and the row is kept as the driver's clients know it.
    {2048, 1556, 0x0017F9DB, 24000, 1001, 0x2,  1650, 0,  15, 32, 15, 32, 25, 5,  50},  // 20
    {2048, 1556, 0x00180000, 24000, 1000, 0x2,  1650, 0,  15, 32, 15, 32, 25, 5,  50},  // 21
    {2048, 1556, 0x00190000, 25000, 1000, 0x2,  1650, 0,  15, 32, 15, 32, 25, 5,  50},  // 22
    {2048, 1080, 0x0017F9DB, 24000, 1001, 0x2,  1125, 0,  20, 3,  20, 2,  41, 4,  46},  // 23
    {2048, 1080, 0x00180000, 24000, 1000, 0x2,  1125, 0,  20, 3,  20, 2,  41, 4,  47},  // 24
    {2048, 1080, 0x00190000, 25000, 1000, 0x2,  1125, 0,  20, 3,  20, 2,  41, 4,  48},  // 25
    {1920, 2160, 0x0017F9DB, 24000, 1001, 0x12, 2250, 0,  40, 6,  40, 4,  82, 8,  50},  // 26
    {1920, 2160, 0x00180000, 24000, 1000, 0x12, 2250, 0,  40, 6,  40, 4,  82, 8,  50},  // 27
    {1920, 2160, 0x00190000, 25000, 1000, 0x12, 2250, 0,  40, 6,  40, 4,  82, 8,  50},  // 28
    {1920, 2160, 0x001DF852, 30000, 1001, 0x12, 2250, 0,  40, 6,  40, 4,  82, 8,  50},  // 29
    {1920, 2160, 0x001E0000, 30000, 1000, 0x12, 2250, 0,  40, 6,  40, 4,  82, 8,  50},  // 30
    {1920, 2160, 0x00190000, 25000, 1000, 0x10, 2250, 0,  40, 6,  40, 4,  0, 0,   50},  // 31
    {1920, 2160, 0x001DF852, 30000, 1001, 0x10, 2250, 0,  40, 6,  40, 4,  0, 0,   50},  // 32
    {1920, 2160, 0x001E0000, 30000, 1000, 0x10, 2250, 0,  40, 6,  40, 4,  0, 0,   50},  // 33
    {1280, 1440, 0x00320000, 50000, 1000, 0x12, 1500, 0,  50, 10, 0, 0,   50, 10, 50},  // 34
    {1280, 1440, 0x003BF0A4, 60000, 1001, 0x12, 1500, 0,  50, 10, 0, 0,   50, 10, 50},  // 35
    {1280, 1440, 0x003C0000, 60000, 1000, 0x12, 1500, 0,  50, 10, 0, 0,   50, 10, 50},  // 36
    {2432, 1366, 0x00180000, 24000, 1000, 0x6,  1366, 0,  0, 0,   0, 0,   0, 0,   50},  // 37
    {3840, 2160, 0x0017F9DB, 24000, 1001, 0x22, 2205, 0,  20, 3,  20, 2,  41, 4,  50},  // 38
    {3840, 2160, 0x00180000, 24000, 1000, 0x22, 2205, 0,  20, 3,  20, 2,  41, 4,  50},  // 39
    {3840, 2160, 0x00190000, 25000, 1000, 0x22, 2205, 0,  20, 3,  20, 2,  41, 4,  50},  // 40
    {3840, 2160, 0x001DF852, 30000, 1001, 0x22, 2205, 0,  20, 3,  20, 2,  41, 4,  50},  // 41
    {3840, 2160, 0x001E0000, 30000, 1000, 0x22, 2205, 0,  20, 3,  20, 2,  41, 4,  50},  // 42
    {4096, 2160, 0x0017F9DB, 24000, 1001, 0x22, 2205, 0,  20, 3,  20, 2,  41, 4,  50},  // 43
    {4096, 2160, 0x00180000, 24000, 1000, 0x22, 2205, 0,  20, 3,  20, 2,  41, 4,  50},  // 44
    {4096, 2160, 0x00190000, 25000, 1000, 0x22, 2205, 0,  20, 3,  20, 2,  41, 4,  50},  // 45
    {2048, 2160, 0x0017F9DB, 24000, 1001, 0x12, 2250, 0,  40, 6,  40, 4,  82, 8,  50},  // 46
    {2048, 2160, 0x00180000, 24000, 1000, 0x12, 2250, 0,  40, 6,  40, 4,  82, 8,  50},  // 47
    {2048, 2160, 0x00190000, 25000, 1000, 0x12, 2250, 0,  40, 6,  40, 4,  82, 8,  50},  // 48
    {2048, 1112, 0x00180000, 24000, 1000, 0x6,  1112, 0,  0, 0,   0, 0,   0, 0,   50},  // 49
    // The unrecognised mode: 50 in totalLines and 0 (not 50) as its companion, as the
    // driver and its clients have always had them.
    {0,    0,    0x00010000, 1000,  1000, 0x0,  50,   0,  0, 0,   0, 0,   0, 0,   0},   // 50
};
// clang-format on
// NOLINTEND(readability-identifier-naming)
