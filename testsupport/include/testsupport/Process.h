#pragma once
// Code of a test run in a forked child, as this user or as nobody.

#include <functional>

namespace qmh::testsupport {

inline constexpr int kCannotDropPrivileges = 77;

// Runs body in a forked child as uid/gid 65534 and returns its exit code (128 + the signal
// that ended it), or kCannotDropPrivileges when the child cannot become that user.
int runAsNobody(const std::function<int()>& body);

// Runs body in a forked child as the current user and returns its exit code.
int runInChild(const std::function<int()>& body);

}  // namespace qmh::testsupport
