/*
 * Turns numbers, four-character codes, string lists and paths into short texts for log lines.
 * Names found in the tables are returned as literals, and the rest is formatted into space from
 * GetPerThreadBuffer. That function creates two thread keys through a Once, then gives each thread
 * its buffer and offset on the first request. If it returns null, the Printer functions fall back
 * to a constant text or, for a path, to a pointer into the argument, so they do not return null
 * themselves.
 */
#include "core/Printer.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/Once.h"
#include "pixelformats/PixelFormats.h"

namespace QMH::Util {

namespace {

pthread_key_t sPerThreadBufferKey;
pthread_key_t sPerThreadBufferOffsetKey;
// A key whose creation failed must not be used: its value may be another library's key.
bool sBufferKeyCreated = false;
bool sOffsetKeyCreated = false;

// NOLINTNEXTLINE(readability-identifier-naming)
void InitPerThreadBuffers() {
    // free is the key's destructor and runs when a thread ends, so a text must not be used after
    // the thread that made it has gone.
    int result = pthread_key_create(&sPerThreadBufferKey, std::free);
    if (result != 0) {
        std::fprintf(stderr, "pthread_key_create returned %d\n", result);
    } else {
        sBufferKeyCreated = true;
    }
    result = pthread_key_create(&sPerThreadBufferOffsetKey, std::free);
    if (result != 0) {
        std::fprintf(stderr, "pthread_key_create returned %d\n", result);
    } else {
        sOffsetKeyCreated = true;
    }
}

constinit QMH::Core::Once sUtilPrinterOnce(InitPerThreadBuffers);

// Fcc, FixedShort and StringList return this through a const_cast, so callers must not write into
// their results.
const char kMemoryErrorString[] = "<memory error>";
const char kUnknownString[] = "Unknown";

struct Name {
    uint32_t code;
    const char* name;
};

// Case matters in the codes: Hp50 is 1080p50 and hp50 is 720p50.
constexpr Name kModeNames[] = {
    {fourCc("ntsc"), "qmhModeNTSC"},
    {fourCc("nt23"), "qmhModeNTSC2398"},
    {fourCc("pal "), "qmhModePAL"},
    {fourCc("23ps"), "qmhModeHD1080p2398"},
    {fourCc("H23d"), "qmhModeHD1080p2398Pulldown"},
    {fourCc("24ps"), "qmhModeHD1080p24"},
    {fourCc("Hp25"), "qmhModeHD1080p25"},
    {fourCc("Hp29"), "qmhModeHD1080p2997"},
    {fourCc("Hp30"), "qmhModeHD1080p30"},
    {fourCc("Hi50"), "qmhModeHD1080i50"},
    {fourCc("Hi59"), "qmhModeHD1080i5994"},
    {fourCc("Hi60"), "qmhModeHD1080i6000"},
    {fourCc("Hp50"), "qmhModeHD1080p50"},
    {fourCc("Hp59"), "qmhModeHD1080p5994"},
    {fourCc("Hp60"), "qmhModeHD1080p6000"},
    {fourCc("hp50"), "qmhModeHD720p50"},
    {fourCc("hp59"), "qmhModeHD720p5994"},
    {fourCc("hp60"), "qmhModeHD720p60"},
    {fourCc("2k23"), "qmhMode2k2398"},
    {fourCc("2k24"), "qmhMode2k24"},
    {fourCc("2k25"), "qmhMode2k25"},
    {fourCc("23p#"), "qmhMode3DHD1080p2398"},
    {fourCc("24p#"), "qmhMode3DHD1080p24"},
    {fourCc("2d23"), "qmhMode2kDCI2398"},
    {fourCc("2d24"), "qmhMode2kDCI24"},
    {fourCc("2d25"), "qmhMode2kDCI25"},
};

// The codec names; the pixel formats are named by the pixel-format table.
constexpr Name kCodecNames[] = {
    {fourCc("2Vuy"), "2Vuy"},
    {fourCc("jpeg"), "JPEG"},
    {fourCc("dvc "), "DV NTSC"},
    {fourCc("dvsd"), "DV NTSC"},
    {fourCc("dvcp"), "DV PAL"},
    {fourCc("dvpp"), "DV PAL"},
    {fourCc("pvsd"), "DV PAL"},
    {fourCc("dv5n"), "DVCPRO50 NTSC"},
    {fourCc("dv5p"), "DVCPRO50 PAL"},
    {fourCc("dv1n"), "DVCPRO100 NTSC"},
    {fourCc("dv1p"), "DVCPRO100 PAL"},
    {fourCc("dvhq"), "DVCPROHD 720p50"},
    {fourCc("dvhp"), "DVCPROHD 720p59.94"},
    {fourCc("dvh5"), "DVCPROHD 1080i50"},
    {fourCc("dvh6"), "DVCPROHD 1080i59.94"},
};
// Skips entries without a name, just as PixelFormat does.
constexpr size_t namedPixelFormats() {
    size_t n = 0;
    for (const qmh::pixelformats::PixelFormat& f : qmh::pixelformats::kPixelFormats) {
        n += f.name.empty() ? 0 : 1;
    }
    return n;
}
// The 15 codec names leave 9 named pixel formats. Adding or removing a name in any of the three
// tables stops the build until the count here is changed.
static_assert(std::size(kModeNames) == 26 && namedPixelFormats() + std::size(kCodecNames) == 24);

template <size_t N>
const char* lookup(const Name (&table)[N], long value) {
    for (const Name& entry : table) {
        // The whole long is compared. Where long has 64 bits, a value with anything in its upper
        // half matches no entry, even if its low four bytes do.
        if (value == static_cast<long>(entry.code)) {
            return entry.name;
        }
    }
    return Printer::Unknown(value);
}

// Byte n of a code, counted from the most significant of its low four bytes.
unsigned char byte(unsigned long value, int n) {
    // For 0x6e747363, n = 0 shifts by 24 and gives 0x6e, 'n', and n = 3 shifts by 0 and gives
    // 0x63, 'c'. The cast drops all higher bits.
    return static_cast<unsigned char>(value >> (24 - 8 * n));
}

}  // namespace

char* GetPerThreadBuffer(unsigned long size) {
    // Must come first: with size bounded, start + size below cannot overflow, and a request that
    // restarts the ring at 0 is sure to fit.
    if (size > kPerThreadBufferSize) {
        std::fprintf(stderr, "Per-thread buffer of %lu requested but limit is %lu\n", size,
                     kPerThreadBufferSize);
        return nullptr;
    }
    long status = sUtilPrinterOnce.Call();
    if (status != 0) {
        std::fprintf(stderr, "Once::Call returned %d\n", static_cast<int>(status));
        return nullptr;
    }
    // Call succeeds even if a key could not be created, since the routine returns nothing, so the
    // flags carry that result. pthread_once makes its writes visible here without a lock.
    if (!sBufferKeyCreated || !sOffsetKeyCreated) {
        std::fprintf(stderr, "Per-thread buffer keys not created\n");
        return nullptr;
    }
    auto* buffer = static_cast<char*>(pthread_getspecific(sPerThreadBufferKey));
    if (buffer == nullptr) {
        buffer = static_cast<char*>(std::malloc(kPerThreadBufferSize));
        if (buffer == nullptr) {
            std::fprintf(stderr, "Failed to allocate %lu byte buffer for thread %p\n",
                         kPerThreadBufferSize, reinterpret_cast<void*>(pthread_self()));
            return nullptr;
        }
        int result = pthread_setspecific(sPerThreadBufferKey, buffer);
        if (result != 0) {
            // The key does not hold the buffer, so its destructor would not free it.
            std::free(buffer);
            std::fprintf(stderr, "pthread_setspecific returned %d\n", result);
            return nullptr;
        }
    }
    auto* offset = static_cast<unsigned long*>(pthread_getspecific(sPerThreadBufferOffsetKey));
    if (offset == nullptr) {
        // calloc supplies the starting offset of 0. If this step fails, the buffer stays with the
        // thread and the next call uses it.
        offset = static_cast<unsigned long*>(std::calloc(1, sizeof(unsigned long)));
        if (offset == nullptr) {
            std::fprintf(stderr, "Failed to allocate %lu byte offset buffer for thread %p\n",
                         static_cast<unsigned long>(sizeof(unsigned long)),
                         reinterpret_cast<void*>(pthread_self()));
            return nullptr;
        }
        int result = pthread_setspecific(sPerThreadBufferOffsetKey, offset);
        if (result != 0) {
            std::free(offset);
            std::fprintf(stderr, "pthread_setspecific returned %d\n", result);
            return nullptr;
        }
    }
    unsigned long start = *offset;
    // A text is never split across the end. At offset 1500 a request for 1024 bytes would end at
    // 2524, so it starts at 0 and the last 548 bytes stay unused. With requests of 64 bytes, the
    // 33rd overwrites the first.
    if (start + size > kPerThreadBufferSize) {
        start = 0;
    }
    *offset = start + size;
    return buffer + start;
}

const char* Printer::Unknown(long value) {
    // Enough for a 64-bit long: 20 characters of decimal, 16 hex digits, four characters and the
    // fixed text make 58, plus the NUL.
    constexpr unsigned long kSize = 64;
    char* text = GetPerThreadBuffer(kSize);
    if (text == nullptr) {
        return kUnknownString;
    }
    unsigned long bits = static_cast<unsigned long>(value);
    std::snprintf(text, kSize, "%s (%ld, 0x%08lx, '%c%c%c%c')", kUnknownString, value, bits,
                  byte(bits, 0), byte(bits, 1), byte(bits, 2), byte(bits, 3));
    return text;
}

const char* Printer::Mode(long mode, int) {
    return lookup(kModeNames, mode);
}

const char* Printer::PixelFormat(long format, int) {
    // The pixel-format table is searched first, then the codec names, and lookup falls back to
    // Unknown.
    for (const qmh::pixelformats::PixelFormat& f : qmh::pixelformats::kPixelFormats) {
        if (!f.name.empty() && format == static_cast<long>(f.code)) {
            return f.name.data();  // a literal: ends in NUL
        }
    }
    return lookup(kCodecNames, format);
}

char* Printer::Fcc(int value, int) {
    constexpr unsigned long kSize = 32;
    char* text = GetPerThreadBuffer(kSize);
    if (text == nullptr) {
        return const_cast<char*>(kMemoryErrorString);
    }
    unsigned bits = static_cast<unsigned>(value);
    // Below 0x10000 the first two bytes are zero and the value is printed as a number: 25 gives
    // "0x19 (25)". 0x6e747363 gives 'ntsc'. Negative values count as large here and print as
    // characters.
    if (bits >= 0x10000) {
        std::snprintf(text, kSize, "'%c%c%c%c'", byte(bits, 0), byte(bits, 1), byte(bits, 2),
                      byte(bits, 3));
    } else {
        std::snprintf(text, kSize, "0x%x (%d)", bits, value);
    }
    return text;
}

char* Printer::FixedShort(unsigned short value, int) {
    constexpr unsigned long kSize = 32;
    char* text = GetPerThreadBuffer(kSize);
    if (text == nullptr) {
        return const_cast<char*>(kMemoryErrorString);
    }
    // Both bytes print as plain decimals, so 0x010A gives "1.10"; the low byte is not scaled as a
    // fraction.
    std::snprintf(text, kSize, "%d.%d", value >> 8, value & 0xFF);
    return text;
}

char* Printer::StringList(const char* list, int) {
    constexpr unsigned long kSize = 1024;
    char* text = GetPerThreadBuffer(kSize);
    if (text == nullptr) {
        return const_cast<char*>(kMemoryErrorString);
    }
    // The result for an empty list. Each item is written with a space before it, and the return
    // skips the first one: items a and b give "a" "b", quotes included.
    std::snprintf(text, kSize, " \"\"");
    if (list[0] != '\0') {
        // Every item goes in as far as it fits; a long list is cut, never overrun.
        size_t used = 0;
        for (const char* item = list; *item != '\0'; item += std::strlen(item) + 1) {
            int written = std::snprintf(text + used, kSize - used, " \"%s\"", item);
            // snprintf returns the length it needed, so a value that reaches the space left means
            // the item was cut. What fitted stays, ended by a NUL, and used never reaches kSize.
            if (written < 0 || static_cast<size_t>(written) >= kSize - used) {
                break;
            }
            used += static_cast<size_t>(written);
        }
    }
    return text + 1;
}

const char* Printer::BundleName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    size_t length = std::strlen(name);
    char* text = GetPerThreadBuffer(length + 1);
    if (text == nullptr) {
        // Reached for names of 2048 bytes or more, among other failures. The result then points
        // into path, keeps its suffix and lives only as long as path.
        return name;
    }
    std::memcpy(text, name, length + 1);
    // Cuts at the first ".bundle" wherever it stands: "/a/Foo.bundle" gives "Foo", and
    // "Foo.bundle.old" gives "Foo" too.
    if (char* suffix = std::strstr(text, ".bundle")) {
        *suffix = '\0';
    }
    return text;
}

}  // namespace QMH::Util
