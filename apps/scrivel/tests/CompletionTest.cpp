// The compression sessions' completion when what it is given names no server or no frame:
// refused, with the exact lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "scrivel/Scrivel.h"

namespace {

TEST(Completion, WithoutServerOrFrameIsRefusedWithItsLines) {
    QMH::Scrivel server;
    // The frame is null in each case, so only the refCon and the compression status vary.
    const struct {
        const char* name;
        void* refCon;
        // A failed compression changes nothing here: the missing packet decides the result, so
        // -8960 gives the same 22 (EINVAL) and the same two lines as 0.
        OSStatus error;
        std::vector<std::string> lines;
    } cases[] = {
        {"no server", nullptr, 0, {"StaticEncodedFrameComplete: Invalid refCon (nil)"}},
        {"no frame",
         &server,
         0,
         {"EncodedFrameComplete: Invalid packet in source frame refCon",
          "StaticEncodedFrameComplete: EncodedFrameComplete returned 22"}},
        {"no frame, compression failed",
         &server,
         -8960,
         {"EncodedFrameComplete: Invalid packet in source frame refCon",
          "StaticEncodedFrameComplete: EncodedFrameComplete returned 22"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        {
            // Scoped so that the capture ends before the lines are compared; the text has to be
            // taken while it is still alive.
            qmh_test::StderrCapture capture;
            EXPECT_EQ(QMH::Scrivel::StaticEncodedFrameComplete(c.refCon, nullptr, c.error, nullptr),
                      EINVAL);
            text = capture.text();
        }
        EXPECT_EQ(qmh_test::diagLines(text), c.lines) << text;
    }
}

}  // namespace
