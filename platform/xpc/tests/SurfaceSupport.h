// A surface of the given size for the tests, made through the properties a client passes,
// optionally filled with one byte value.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "xpc/IOSurface.h"

namespace qmh::xpc::testing {

inline IOSurfaceRef makeSurface(std::int64_t width, std::int64_t height,
                                std::int64_t bytesPerElement = 4,
                                std::optional<std::uint8_t> fill = std::nullopt) {
    CFNumberRef w = CFNumberCreate(nullptr, kCFNumberSInt64Type, &width);
    CFNumberRef h = CFNumberCreate(nullptr, kCFNumberSInt64Type, &height);
    CFNumberRef e = CFNumberCreate(nullptr, kCFNumberSInt64Type, &bytesPerElement);
    CFMutableDictionaryRef props = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    CFDictionarySetValue(props, kIOSurfaceWidth, w);
    CFDictionarySetValue(props, kIOSurfaceHeight, h);
    CFDictionarySetValue(props, kIOSurfaceBytesPerElement, e);
    IOSurfaceRef s = IOSurfaceCreate(props);
    CFRelease(props);
    CFRelease(w);
    CFRelease(h);
    CFRelease(e);
    if (s != nullptr && fill) {
        std::memset(IOSurfaceGetBaseAddress(s), *fill, IOSurfaceGetAllocSize(s));
    }
    return s;
}

}  // namespace qmh::xpc::testing
