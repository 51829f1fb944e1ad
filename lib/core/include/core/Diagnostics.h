// The one-line failure report every part of the library writes: "*** <function>[<line>]: "
// followed by the text. Formats are string literals, so each line is built by one fprintf.
#pragma once

#include <cstdio>

#define QMH_DIAG(format, ...) \
    std::fprintf(stderr, "*** %s[%d]: " format "\n", __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The same line without its line end, for the one message that has none.
#define QMH_DIAG_NO_EOL(format, ...) \
    std::fprintf(stderr, "*** %s[%d]: " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
