#pragma once
// The diagnostic channel's lines ("*** <function>[<line>]: <text>") as a test reads them back
// from standard error, and the source lines they name.

#include <cstddef>
#include <string>
#include <vector>

namespace qmh::testsupport {

// Each diagnostic line as "<function>: <text>"; the line number must be a positive number.
// Other lines are kept whole; "!" marks a malformed prefix.
std::vector<std::string> diagLines(const std::string& captured);

// The line number of the diagnostic line at `index` of the captured text (0 when none).
int reportedLine(const std::string& captured, std::size_t index);

// The 1-based number of the first line of `file` (a path in the source tree, which comes from
// QMH_SOURCE_DIR) that contains `needle`; 0 when none.
int sourceLine(const std::string& file, const std::string& needle);

}  // namespace qmh::testsupport
