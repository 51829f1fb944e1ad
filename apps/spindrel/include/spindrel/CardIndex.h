#pragma once

#include <cstdint>

// The card index of the command line, read as C's atoi reads it (leading blanks, a sign,
// then the leading digits; anything else counts as 0) and taken as an unsigned 32-bit
// value, so "-1" gives 4294967295. Where atoi's overflow is undefined this saturates at
// the 64-bit range first, as glibc's atoi does, and then keeps the low 32 bits.
uint32_t parseCardIndex(const char* text);
