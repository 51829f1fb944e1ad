/*
 * Keeps 16-byte black patterns for several pixel layouts and repeats one of them over a stretch of
 * memory, first in whole 16-byte stores and then with a short copy for the tail. The C functions
 * at the end only choose a table and pass their arguments on to the fill. No state is kept between
 * calls, and each call starts at the first byte of its pattern, so a caller that resumes inside a
 * row must do so where the pattern repeats.
 */
#include "BlackData.h"

#include <emmintrin.h>

#include <cstring>

#include "output/BlackData.h"

namespace qmh::output {

// clang-format off
alignas(16) const BlackPattern16 vBlack2vuy = {0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10,
                                               0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10};
// Little-endian words 0x20010200 and 0x04080040: Cb Cr 512, Y 64.
alignas(16) const BlackPattern16 vBlackv210 = {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04,
                                               0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
// The empty initializer sets all 16 bytes to zero; blackenRowTails also falls back on this table
// for the formats it does not list.
alignas(16) const BlackPattern16 vBlackZero = {};
// Big-endian words with R, G and B 64.
alignas(16) const BlackPattern16 vBlackr210 = {0x04, 0x01, 0x00, 0x40, 0x04, 0x01, 0x00, 0x40,
                                               0x04, 0x01, 0x00, 0x40, 0x04, 0x01, 0x00, 0x40};
// R, G and B 64 above two padding bits, big-endian and little-endian.
alignas(16) const BlackPattern16 vBlackR10KSMPTE_BE = {0x10, 0x04, 0x01, 0x00, 0x10, 0x04, 0x01, 0x00,
                                                       0x10, 0x04, 0x01, 0x00, 0x10, 0x04, 0x01, 0x00};
alignas(16) const BlackPattern16 vBlackR10KSMPTE_LE = {0x00, 0x01, 0x04, 0x10, 0x00, 0x01, 0x04, 0x10,
                                                       0x00, 0x01, 0x04, 0x10, 0x00, 0x01, 0x04, 0x10};
alignas(16) const BlackPattern16 vBlackv212 = {0x00, 0x80, 0x00, 0x10, 0x00, 0x80, 0x00, 0x10,
                                               0x00, 0x80, 0x00, 0x10, 0x00, 0x80, 0x00, 0x10};
alignas(16) const BlackPattern16 vBlackr212 = {0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10,
                                               0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10};
// clang-format on

void WriteBlackData(void* destination, int bytes, const uint8_t* pattern) {
    // A negative count has to stop here, before the conversion to size_t turns it into a huge
    // length.
    if (bytes <= 0) {
        return;
    }
    auto* out = static_cast<uint8_t*>(destination);
    const __m128i unit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern));
    size_t left = size_t(bytes);
    // The aligned store faults on an address that is not a multiple of 16. One test is enough,
    // because steps of 16 keep the alignment through the loop. For 30 bytes one unit is stored, 14
    // are left, and the final copy writes 12 of them.
    if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
        for (; left >= 16; left -= 16, out += 16) {
            _mm_store_si128(reinterpret_cast<__m128i*>(out), unit);
        }
    } else {
        for (; left >= 16; left -= 16, out += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), unit);
        }
    }
    // The tail continues the pattern where the whole units stopped, in 4-byte units.
    std::memcpy(out, pattern, left & ~size_t(3));
}

}  // namespace qmh::output

extern "C" {

void WriteBlackData_2vuy(void* destination, int bytes) {
    qmh::output::WriteBlackData(destination, bytes, qmh::output::vBlack2vuy);
}
void WriteBlackData_v210(void* destination, int bytes) {
    qmh::output::WriteBlackData(destination, bytes, qmh::output::vBlackv210);
}
void WriteBlackData_r210(void* destination, int bytes) {
    qmh::output::WriteBlackData(destination, bytes, qmh::output::vBlackr210);
}
void WriteBlackData_RGB(void* destination, int bytes) {
    qmh::output::WriteBlackData(destination, bytes, qmh::output::vBlackZero);
}

}  // extern "C"
