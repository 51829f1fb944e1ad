/*
 * Makes single system and library calls fail underneath the per-thread text buffer and checks what
 * callers get instead. A thread's buffer and its offset cell are made on request, so most tests
 * run on a new thread that has neither. The tests cover both the fallback texts and the recovery
 * at the next request. The process-wide keys are made once, so their failure is tested in a
 * separate process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "FaultInjection.h"
#include "core/Printer.h"
#include "testsupport/StderrCapture.h"

namespace {

using qmh::testsupport::StderrCapture;
using QMH::Util::GetPerThreadBuffer;
using QMH::Util::kPerThreadBufferSize;
using QMH::Util::Printer;
using ::testing::MatchesRegex;

// Clears the faults on both sides of a test, so that one that was armed but not used up cannot
// reach the next test.
class PrinterFault : public ::testing::Test {
protected:
    void SetUp() override { fault::reset(); }
    void TearDown() override { fault::reset(); }
};

template <typename Body>
void onFreshThread(Body body) {
    // Joins before returning, so a body may capture the caller's locals by reference.
    std::thread(body).join();
}

TEST_F(PrinterFault, NoBufferGivesTheFallbackTexts) {
    onFreshThread([] {
        StderrCapture capture;
        // The size limits the fault to requests for the ring itself, none are skipped, and -1
        // keeps it active for all seven requests below.
        fault::fail(fault::kMalloc, ENOMEM, kPerThreadBufferSize, 0, -1);
        EXPECT_STREQ(Printer::Fcc(0x76323130, 0), "<memory error>");
        EXPECT_STREQ(Printer::FixedShort(0x0102, 0), "<memory error>");
        EXPECT_STREQ(Printer::StringList("a\0", 0), "<memory error>");
        EXPECT_STREQ(Printer::Unknown(7), "Unknown");
        EXPECT_STREQ(Printer::Mode(7, 0), "Unknown");
        EXPECT_STREQ(Printer::PixelFormat(7, 0), "Unknown");
        EXPECT_STREQ(Printer::Mode(0x6e747363, 0), "qmhModeNTSC");  // names need no buffer
        const char* path = "x/Tool.bundle";
        // Compares pointers, not text. Cutting the suffix needs a copy, so without a buffer the
        // result points just past "x/" and keeps ".bundle".
        EXPECT_EQ(Printer::BundleName(path), path + 2);  // the caller's own text, uncut
        std::string text = capture.text();
        // Seven requests, seven lines; each names this thread.
        const std::string line = "Failed to allocate 2048 byte buffer for thread 0x[0-9a-f]+\n";
        std::string pattern;
        for (int i = 0; i < 7; ++i) {
            pattern += line;
        }
        EXPECT_THAT(text, MatchesRegex(pattern));
    });
}

TEST_F(PrinterFault, FailedBufferStoreIsFreedAndRetried) {
    onFreshThread([] {
        StderrCapture capture;
        fault::fail(fault::kSetSpecific, EINVAL);
        EXPECT_EQ(GetPerThreadBuffer(10), nullptr);
        // The failed store left nothing behind for this thread, so this request starts a new ring
        // and the next one continues 10 bytes later.
        char* buffer = GetPerThreadBuffer(10);
        EXPECT_NE(buffer, nullptr);
        EXPECT_EQ(GetPerThreadBuffer(10), buffer + 10);
        EXPECT_EQ(capture.text(), "pthread_setspecific returned 22\n");
    });
}

// A thread whose offset cell failed keeps its buffer and makes the cell at its next request.
TEST_F(PrinterFault, OffsetCellFailuresKeepTheBuffer) {
    // skip is the number of matching calls let through first. With 1, the buffer's own
    // pthread_setspecific succeeds and the one for the offset cell fails.
    struct Case {
        fault::Call failing;
        int skip;
        const char* pattern;
    };
    const Case cases[] = {
        {fault::kCalloc, 0, "Failed to allocate 8 byte offset buffer for thread 0x[0-9a-f]+\n"},
        {fault::kSetSpecific, 1, "pthread_setspecific returned 22\n"},
    };
    for (const Case& c : cases) {
        onFreshThread([&] {
            StderrCapture capture;
            fault::fail(c.failing, c.failing == fault::kCalloc ? ENOMEM : EINVAL,
                        c.failing == fault::kCalloc ? sizeof(unsigned long) : 0, c.skip);
            // Counts allocations of ring size. Three requests may cause only one, which proves
            // that the buffer from the failed first request was kept.
            int buffers = fault::watch(fault::kMalloc, kPerThreadBufferSize);
            EXPECT_EQ(GetPerThreadBuffer(100), nullptr);
            char* first = GetPerThreadBuffer(100);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(GetPerThreadBuffer(100), first + 100);
            EXPECT_EQ(fault::seen(buffers), 1);
            EXPECT_THAT(capture.text(), MatchesRegex(c.pattern));
        });
        fault::reset();
    }
}

TEST_F(PrinterFault, OnceFailure) {
    StderrCapture capture;
    fault::fail(fault::kOnce, EINVAL);
    EXPECT_EQ(GetPerThreadBuffer(16), nullptr);
    // Once::Call writes the first line and its caller the second.
    EXPECT_THAT(capture.text(),
                MatchesRegex("\\*\\*\\* Call\\[[0-9]+\\]: pthread_once returned 22\n"
                             "Once::Call returned 22\n"));
}

// The keys are made by the first request in the process, so this runs in a fresh one.
TEST(PrinterFaultDeathTest, FailedKeysAreNeverUsed) {
    // This style runs the test binary again for the child, so the keys have not been made there
    // yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both key creations fail with EAGAIN, 11 on Linux. Two requests follow, yet the creation
    // lines appear only once each, so the second request does not try again. The child exits with
    // 0 only if both requests fell back.
    EXPECT_EXIT(
        {
            fault::fail(fault::kKeyCreate, EAGAIN, 0, 0, 2);
            bool fallback = std::string(Printer::Fcc(0x76323130, 0)) == "<memory error>";
            bool none = GetPerThreadBuffer(1) == nullptr;
            std::exit(fallback && none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "pthread_key_create returned 11\npthread_key_create returned 11\n"
        "Per-thread buffer keys not created\nPer-thread buffer keys not created\n");
}

}  // namespace
