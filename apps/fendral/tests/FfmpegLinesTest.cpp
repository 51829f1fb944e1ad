// FFmpeg's lines about a broken picture reach Fendral's diagnostics as debug lines of their
// category, and the console not at all while the category's debug lines are off.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <cstdlib>
#include <string>
#include <vector>

#include "fendral/FfmpegLines.h"
#include "media/FirstFrame.h"
#include "testsupport/StderrCapture.h"
#include "testsupport/TempFolder.h"

namespace qmh::fendral::test {
namespace {

struct Line {
    QtMsgType type;
    std::string category;
};
// Global because qInstallMessageHandler() takes a plain function pointer, which can't carry a
// capture.
std::vector<Line> gLines;

void collect(QtMsgType type, const QMessageLogContext& context, const QString&) {
    gLines.push_back({type, context.category ? context.category : ""});
}

// Opens the same broken picture twice. With debug lines off, the standard error stream must stay
// empty; with them on, the lines must arrive at the handler. The second half shows that the
// silence of the first isn't for want of lines.
TEST(FfmpegLines, GoToTheDebugDiagnosticsNeverTheConsole) {
    testsupport::TempFolder folder("qmh-fendral-ffmpeg");
    const std::string source = std::getenv("QMH_SOURCE_DIR") ? std::getenv("QMH_SOURCE_DIR") : ".";
    ASSERT_EQ(std::system(("'" + source + "/scripts/picture-fixtures' hostile '" +
                           folder.path().string() + "'")
                              .c_str()),
              0);
    const std::string broken = (folder.path() / "truncated.png").string();
    sendFfmpegLinesToDiagnostics();
    {
        testsupport::StderrCapture capture;
        EXPECT_FALSE(media::FirstFrame::open(broken));
        EXPECT_EQ(capture.text(), "");
    }
    // Drops earlier lines, so that what is checked comes from the second open.
    gLines.clear();
    QLoggingCategory::setFilterRules("fendral.ffmpeg.debug=true");
    QtMessageHandler previous = qInstallMessageHandler(collect);
    EXPECT_FALSE(media::FirstFrame::open(broken));
    // Handler and filter rules are put back before the checks, so that a fatal failure can't leave
    // them set for later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules("");
    // Without this the loop would pass on an empty list.
    ASSERT_FALSE(gLines.empty());
    for (const Line& line : gLines) {
        EXPECT_EQ(line.type, QtDebugMsg);
        EXPECT_EQ(line.category, "fendral.ffmpeg");
    }
}

}  // namespace
}  // namespace qmh::fendral::test
