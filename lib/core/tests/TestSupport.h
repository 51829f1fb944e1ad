// Helpers shared by the core library's tests: stderr capture, diagnostic-line parsing,
// unique segment names and running code as another user.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testsupport/StderrCapture.h"

namespace qmh_test {

// The shared capture under the name these tests use.
class StderrCapture : public qmh::testsupport::StderrCapture {
public:
    const std::string& Text() { return text(); }
};

// Each diagnostic line "*** <function>[<line>]: <text>" as "<function>: <text>"; the line
// number must be a positive number. Other lines are kept whole; "!" marks a malformed prefix.
std::vector<std::string> DiagLines(const std::string& captured);

// The line number of the diagnostic line at `index` of the captured text (0 when none).
int ReportedLine(const std::string& captured, size_t index);

// The 1-based number of the first line of lib/core/src/<file> that contains needle (0 when
// none); the source tree comes from QMH_SOURCE_DIR.
int SourceLine(const char* file, const char* needle);

// A segment name unique to this process and call, within the 31-character key limit.
std::string UniqueKey(const char* tag);

// Removes a segment name at scope end, whoever created it.
class ShmName {
public:
    explicit ShmName(std::string name) : mName(std::move(name)) {}
    ~ShmName();
    const char* c_str() const { return mName.c_str(); }

private:
    std::string mName;
};

inline constexpr int kCannotDropPrivileges = 77;

// Runs body in a forked child as uid/gid 65534 and returns its exit code, or
// kCannotDropPrivileges when the child cannot become that user.
int RunAsNobody(const std::function<int()>& body);

// Runs body in a forked child as the current user and returns its exit code.
int RunInChild(const std::function<int()>& body);

}  // namespace qmh_test
