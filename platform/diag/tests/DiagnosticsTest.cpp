// The diagnostic lines as standard error receives them: the function, the source line of the
// report, the text, one line end.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "diag/Diagnostics.h"
#include "testsupport/StderrCapture.h"

namespace {

// Each writer reports once and answers the source line it reported at.
int reportWithValues() {
    QMH_DIAG("Open returned %d (%s)", -2, "gone");
    return __LINE__ - 1;
}

int reportPlain() {
    QMH_DIAG("Nothing to send");
    return __LINE__ - 1;
}

int reportWithoutLineEnd() {
    QMH_DIAG_NO_EOL("Truncating to %u characters", 31u);
    return __LINE__ - 1;
}

int reportForAnother() {
    int line = 0;
    // A lambda reports for the function it serves.
    const auto helper = [&line] {
        QMH_DIAG_AS("Serve", "Reply %s", "late");
        line = __LINE__ - 1;
    };
    helper();
    return line;
}

TEST(Diagnostics, LinesNameTheFunctionAndTheSourceLine) {
    const struct {
        const char* name;
        std::function<int()> write;
        std::string function;
        std::string text;
    } kCases[] = {
        {"values", reportWithValues, "reportWithValues", "Open returned -2 (gone)\n"},
        {"plain", reportPlain, "reportPlain", "Nothing to send\n"},
        {"no line end", reportWithoutLineEnd, "reportWithoutLineEnd",
         "Truncating to 31 characters"},
        {"named", reportForAnother, "Serve", "Reply late\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        qmh::testsupport::StderrCapture capture;
        const int line = c.write();
        EXPECT_EQ(capture.text(),
                  "*** " + c.function + "[" + std::to_string(line) + "]: " + c.text);
    }
}

}  // namespace
