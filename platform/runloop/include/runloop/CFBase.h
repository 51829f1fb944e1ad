#pragma once
// A small CoreFoundation-style object model: reference-counted objects behind opaque
// pointers, with the value types the driver code meets (strings, signed numbers,
// dictionaries keyed by strings). "Create" and "Copy" functions return a reference the
// caller releases with CFRelease; "Get" functions do not.

#include <cstdint>

using CFTypeRef = const void*;
using CFTypeID = unsigned long;
using CFIndex = long;
using CFOptionFlags = unsigned long;
using Boolean = unsigned char;
using CFTimeInterval = double;

struct QMHCFAllocator;
using CFAllocatorRef = const QMHCFAllocator*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

struct QMHCFString;
using CFStringRef = const QMHCFString*;
struct QMHCFNumber;
using CFNumberRef = const QMHCFNumber*;
struct QMHCFDictionary;
using CFDictionaryRef = const QMHCFDictionary*;
using CFMutableDictionaryRef = QMHCFDictionary*;

using CFStringEncoding = std::uint32_t;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

enum CFNumberType : CFIndex {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
};

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);

CFTypeID CFStringGetTypeID();
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
// Copies the text with its terminator; false when it does not fit.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// The text while the string lives (UTF-8), or null.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// A constant string that is never freed (same text, same object); CFSTR's helper, named in
// CoreFoundation's style.
// NOLINTNEXTLINE(readability-identifier-naming)
CFStringRef QMHCFStringConstant(const char* text);
#define CFSTR(text) QMHCFStringConstant("" text "")

CFTypeID CFNumberGetTypeID();
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// Converts to `type`; false (with the converted value still stored) when the value does not
// fit the type exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

// Keys are strings (compared by text); keys and values are retained by the dictionary.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const void* keyCallBacks,
                                                 const void* valueCallBacks);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key);
Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, CFTypeRef key);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key, CFTypeRef value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, CFTypeRef key);
inline constexpr const void* kCFTypeDictionaryKeyCallBacks = nullptr;
inline constexpr const void* kCFTypeDictionaryValueCallBacks = nullptr;

namespace qmh::cf {
// Number of CF objects alive (constants excluded), for leak tests.
long liveObjectCount();
}  // namespace qmh::cf
