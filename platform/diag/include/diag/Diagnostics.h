// The one-line failure report the platform layers, the core library and the programs write:
// "*** <function>[<line>]: " followed by the text. Formats are string literals, so each line
// is built by one fprintf.
#pragma once

#include <cstdio>

// The line under a name given: for code that reports for the function it serves (a lambda's
// own name would be "operator()").
#define QMH_DIAG_AS(function, format, ...) \
    std::fprintf(stderr, "*** %s[%d]: " format "\n", function, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define QMH_DIAG(format, ...) QMH_DIAG_AS(__func__, format __VA_OPT__(, ) __VA_ARGS__)

// The same line without its line end, for the one message that has none.
#define QMH_DIAG_NO_EOL(format, ...) \
    std::fprintf(stderr, "*** %s[%d]: " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
