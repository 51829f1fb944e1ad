#pragma once
// What a test's code writes to standard error (file descriptor 2, so C and C++ streams alike).

#include <string>

namespace qmh::testsupport {

// Redirects descriptor 2 into a temporary file from construction until Text().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops the capture (once) and returns everything written meanwhile.
    const std::string& text();

private:
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
};

}  // namespace qmh::testsupport
