/*
 * Makes one system call at a time fail inside Create, Map or Unmap and checks the returned errno,
 * the state left in the object and the diagnostic line. Some failures abort the operation and must
 * not leak the descriptor, while a failing close is only reported. The destructor has no return
 * value, so its failures show only as lines on stderr.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <string>

#include "FaultInjection.h"
#include "core/SharedMemory.h"
#include "testsupport/DiagLines.h"
#include "testsupport/ShmName.h"
#include "testsupport/StderrCapture.h"

namespace {

using QMH::Core::SharedMemory;
using namespace qmh::testsupport;  // diagLines, ShmName, StderrCapture, uniqueKey
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Gives each test a 4096-byte segment that a second object can map. name_ has to stay above
// creator_, whose initialiser uses it. TearDown clears the faults before creator_ is destroyed, so
// its clean-up runs without them.
class SharedMemoryFault : public ::testing::Test {
protected:
    void SetUp() override {
        fault::reset();
        ASSERT_EQ(creator_.Create(4096), 0);
    }
    void TearDown() override { fault::reset(); }

    ShmName name_{uniqueKey("fault")};
    SharedMemory creator_{name_.c_str()};
};

TEST_F(SharedMemoryFault, StatusFailureClosesTheDescriptor) {
    StderrCapture capture;
    fault::fail(fault::kFstat, EIO);
    int closes = fault::watch(fault::kClose);
    SharedMemory reader(name_.c_str());
    // Any non-null value would do. It makes an untouched address distinguishable from one that was
    // cleared, and a failed fstat leaves it untouched.
    void* address = &capture;
    EXPECT_EQ(reader.Map(address, true), EIO);
    EXPECT_EQ(address, &capture);
    EXPECT_EQ(reader.address(), nullptr);
    EXPECT_EQ(fault::seen(closes), 1);
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre(MatchesRegex("Map: fstat\\([0-9]+\\) failed with errno 5 "
                                         "\\(Input/output error\\)")));
}

TEST_F(SharedMemoryFault, MappingFailureClearsTheAddress) {
    StderrCapture capture;
    fault::fail(fault::kMmap, ENOMEM);
    int closes = fault::watch(fault::kClose);
    SharedMemory reader(name_.c_str());
    void* address = &capture;
    EXPECT_EQ(reader.Map(address, true), ENOMEM);
    // Unlike a failure in an earlier step, a failed mmap overwrites the caller's pointer with
    // null.
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(fault::seen(closes), 1);
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre(MatchesRegex("Map: mmap\\(4096, [0-9]+\\) failed with errno 12 "
                                         "\\(Cannot allocate memory\\)")));
}

TEST_F(SharedMemoryFault, CloseFailureOnlyWritesItsLine) {
    StderrCapture capture;
    SharedMemory reader(name_.c_str());
    void* address = nullptr;
    fault::fail(fault::kClose, EIO);
    // The mapping outlives its descriptor, so Map still succeeds when close fails. Create below
    // treats a failed close in the same way.
    EXPECT_EQ(reader.Map(address, false), 0);
    EXPECT_NE(reader.address(), nullptr);
    ShmName other(uniqueKey("close"));
    SharedMemory creator(other.c_str());
    fault::fail(fault::kClose, EINTR);
    EXPECT_EQ(creator.Create(100), 0);
    EXPECT_TRUE(creator.created());
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre(MatchesRegex("Map: close\\([0-9]+\\) failed with errno 5 "
                                         "\\(Input/output error\\)"),
                            MatchesRegex("Create: close\\([0-9]+\\) failed with errno 4 "
                                         "\\(Interrupted system call\\)")));
}

TEST_F(SharedMemoryFault, UnmapFailureKeepsTheMapping) {
    StderrCapture capture;
    // Declared outside the scope because the test still needs the address after the reader is
    // gone.
    void* address = nullptr;
    {
        SharedMemory reader(name_.c_str());
        ASSERT_EQ(reader.Map(address, true), 0);
        fault::fail(fault::kMunmap, EINVAL);
        EXPECT_EQ(reader.Unmap(), EINVAL);
        // Address and size stay set after the failure, so the object still knows what to unmap on
        // a later try.
        EXPECT_EQ(reader.address(), address);
        EXPECT_EQ(reader.size(), 4096u);
        fault::fail(fault::kMunmap, EINVAL);  // again, in the destructor
    }
    munmap(address, 4096);  // the refused unmaps left it in place
    char pattern[160];
    std::snprintf(pattern, sizeof pattern,
                  "Unmap: munmap\\(%p, 4096\\) failed with 22 "
                  "\\(Invalid argument\\)",
                  address);
    // The explicit Unmap writes one line. The destructor tries again, which repeats that line and
    // adds its own.
    EXPECT_THAT(diagLines(capture.text()), ElementsAre(MatchesRegex(pattern), MatchesRegex(pattern),
                                                       "~SharedMemory: Unmap() returned 22"));
}

TEST_F(SharedMemoryFault, DestructorReportsAFailedRemoval) {
    StderrCapture capture;
    {
        // Declared before the creator and so destroyed after it. The creator's destructor is the
        // first to find the name missing.
        ShmName other(uniqueKey("gone"));
        SharedMemory creator(other.c_str());
        ASSERT_EQ(creator.Create(100), 0);
        ASSERT_EQ(shm_unlink(other.c_str()), 0);  // removed behind its back
    }
    std::vector<std::string> lines = diagLines(capture.text());
    // Stops the test before the indexing below if a line is missing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], MatchesRegex("Unlink: shm_unlink\\(qmh-.*\\) failed with 2 "
                                       "\\(No such file or directory\\)"));
    EXPECT_EQ(lines[1], "~SharedMemory: Unlink() returned 2");
}

}  // namespace
