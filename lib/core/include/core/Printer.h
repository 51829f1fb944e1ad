// Short texts for diagnostic lines, built in a 2048-byte ring per thread so that several can
// go into one fprintf without allocating. A text stays valid until the same thread has asked
// for enough further bytes that the ring restarts over it; the caller never frees it.
#pragma once
// The core's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

namespace QMH::Util {

inline constexpr unsigned long kPerThreadBufferSize = 2048;

// size bytes (at most kPerThreadBufferSize) from the calling thread's ring, or null.
char* GetPerThreadBuffer(unsigned long size);

class Printer {
public:
    // The second argument of these functions plays no part in the text.
    static const char* Unknown(long value);
    static const char* Mode(long mode, int unused);
    static const char* PixelFormat(long format, int unused);
    static char* Fcc(int value, int unused);
    static char* FixedShort(unsigned short value, int unused);
    // list: NUL-terminated strings ended by an empty one.
    static char* StringList(const char* list, int unused);
    static const char* BundleName(const char* path);
};

}  // namespace QMH::Util
// NOLINTEND(readability-identifier-naming)
