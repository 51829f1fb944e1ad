#pragma once
// The entry points of the image-conversion library Pixwright, looked up by name after the
// library is loaded, and the values the recording server passes to them.

#include <cstdint>

extern "C" {
// Prepares the library; 0 on success. Called once after loading.
using PW_InitializeFunc = int (*)();
// Converts one frame: 0 on success, after which `destination` holds exactly
// `destinationSize` bytes of the frame in the destination format. Any argument that does
// not fit the others answers non-zero and leaves the destination untouched. Callable from
// several threads at once.
using PW_ConvertFunc = int (*)(const void* source, int sourceRowBytes, int sourceFormat,
                               void* destination, int destinationSize,
                               std::uint32_t destinationFormat, int width, int height, int one);
}

namespace qmh::pixwright {

inline constexpr const char* kInitializeName = "PW_Initialize";
inline constexpr const char* kConvertName = "PW_Convert";

// Source format code of '2vuy' frames (8-bit 4:2:2, bytes Cb Y0 Cr Y1).
inline constexpr int kSource2vuy = 17;

// DVCPRO HD destination formats: 1440 x 1080 at 25, 1280 x 1080 at 30000/1001, 960 x 720 at
// 60000/1001 and 960 x 720 at 50 frames a second.
inline constexpr std::uint32_t kDvcproHd1080i50 = 0x06000221;
inline constexpr std::uint32_t kDvcproHd1080i60 = 0x05000221;
inline constexpr std::uint32_t kDvcproHd720p60 = 0x03000221;
inline constexpr std::uint32_t kDvcproHd720p50 = 0x04000221;

}  // namespace qmh::pixwright
