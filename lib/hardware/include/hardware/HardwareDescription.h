// The card description that GetDeviceHardwareDescription returns.
#pragma once
// The driver access library's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstddef>
#include <cstdint>

struct HardwareDescriptionRec {
    uint8_t reserved0[8];
    uint64_t supportedDisplayModes;  // bit n set: display mode n is supported
    uint8_t reserved1[16];
    uint32_t hardwareFlags;
    uint32_t hardwareFlags2;
    uint32_t hardwareFlags3;
    uint8_t reserved2[44];
};

static_assert(offsetof(HardwareDescriptionRec, supportedDisplayModes) == 8);
static_assert(offsetof(HardwareDescriptionRec, reserved1) == 16);
static_assert(offsetof(HardwareDescriptionRec, hardwareFlags) == 32);
static_assert(offsetof(HardwareDescriptionRec, hardwareFlags2) == 36);
static_assert(offsetof(HardwareDescriptionRec, hardwareFlags3) == 40);
static_assert(offsetof(HardwareDescriptionRec, reserved2) == 44);
static_assert(sizeof(HardwareDescriptionRec) == 88);

// Bits of hardwareFlags.
enum : uint32_t {
    HardwareFlagR210Output = 0x2,          // takes 'r210' frames
    HardwareFlagRGBXOutput = 0x4,          // takes the four 10-bit RGBX formats as they are
    HardwareFlagNoRGBAboveSD = 0x8,        // no RGB frames on outputs wider than 720
    HardwareFlagNoRGB1080HighRate = 0x10,  // no RGB frames on 1080-line outputs at 50 fps or more
    HardwareFlagNoRGBDoubleHeight = 0x20,  // no RGB frames in double-height modes
    HardwareFlagV210As2vuyInHD = 0x40,     // 'v210' frames wider than 720 go as '2vuy'
    HardwareFlagRGBAsYUVAInSD = 0x80,      // 8-bit RGB frames up to 720 wide go as 'yuvA'
    HardwareFlagInternalKeyer = 0x100,
    HardwareFlagExternalKeyer = 0x200,
    HardwareFlagRemoveSOFTokens = 0x40000000,  // 8-bit RGB frames must hold no start-of-frame token
};

// Bit of hardwareFlags2: no RGB frames on outputs up to 720 wide.
inline constexpr uint32_t HardwareFlagNoRGBInSD = 0x8000;
// Bit of hardwareFlags3: RGB frames are possible in ModeFlag4K modes.
inline constexpr uint32_t HardwareFlagRGBIn4K = 0x200;
// NOLINTEND(readability-identifier-naming)
