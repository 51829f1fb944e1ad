// The test helpers apps/scrivel's tests take from here under their former names. They are
// testsupport's (StderrCapture.h, DiagLines.h, Process.h, ShmName.h), which every other test
// includes directly; this header goes once those tests do too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testsupport/DiagLines.h"
#include "testsupport/Process.h"
#include "testsupport/ShmName.h"
#include "testsupport/StderrCapture.h"

namespace qmh_test {

using StderrCapture = qmh::testsupport::StderrCapture;

inline std::vector<std::string> diagLines(const std::string& captured) {
    return qmh::testsupport::diagLines(captured);
}

inline std::string uniqueKey(const char* tag) {
    return qmh::testsupport::uniqueKey(tag);
}

inline constexpr int kCannotDropPrivileges = qmh::testsupport::kCannotDropPrivileges;

inline int runAsNobody(const std::function<int()>& body) {
    return qmh::testsupport::runAsNobody(body);
}

}  // namespace qmh_test
