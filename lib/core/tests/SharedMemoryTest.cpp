/*
 * Follows shared memory segments through creation, mapping, unmapping and removal against the real
 * kernel. Helpers outside the class make segments, look up names and read /proc/self/maps, so the
 * class is not checked by its own word alone. An object removes at destruction the name it created
 * itself, while one that only mapped a segment just drops its view. Later tests cover another
 * process and segments refused for their owner or mode. The tests with a second user need root and
 * are skipped otherwise.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/SharedMemory.h"
#include "testsupport/DiagLines.h"
#include "testsupport/Process.h"
#include "testsupport/ShmName.h"
#include "testsupport/StderrCapture.h"

namespace {

using QMH::Core::SharedMemory;
using qmh::testsupport::diagLines;
using qmh::testsupport::ShmName;
using qmh::testsupport::StderrCapture;
using qmh::testsupport::uniqueKey;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Asks the kernel directly. Any failure to open counts as absent, so it suits names that the
// calling user may read.
bool segmentExists(const char* key) {
    int fd = shm_open(key, O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// A segment made outside the class, with the given size and mode.
void makeSegment(const char* key, off_t size, mode_t mode) {
    // O_EXCL makes this fail on a name that is already taken, so a leftover segment is not
    // mistaken for a new one.
    int fd = shm_open(key, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(ftruncate(fd, size), 0);
    // Set separately because the umask may strip bits from the mode given to shm_open, and the
    // group and other write bits are what some tests need.
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

// The permissions /proc/self/maps shows for the mapping that starts at address.
std::string mappingPermissions(const void* address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    char start[32];
    // Each line of the file starts with the range in hex, such as "7f00-8f00 rw-s". The dash in
    // the search text prevents a match with a longer address that begins with the same digits.
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    while (std::getline(maps, line)) {
        if (line.rfind(start, 0) == 0) {
            // The four characters after the first space: read, write, execute, and s for a shared
            // mapping. An empty result means that no mapping starts at this address.
            return line.substr(line.find(' ') + 1, 4);
        }
    }
    return "";
}

TEST(SharedMemoryKey, LongKeysAreCutWithALineWithoutLineEnd) {
    // 31 characters is the longest key that is kept whole, and it passes without a line.
    std::string exact(31, 'k');
    {
        StderrCapture capture;
        SharedMemory memory(exact.c_str());
        EXPECT_EQ(std::string(memory.key()), exact);
        EXPECT_EQ(capture.text(), "");
    }
    for (size_t length : {32u, 33u, 200u}) {
        std::string key(length, 'x');
        // Marks the last character that is kept. A cut one place too early would lose the y.
        key[30] = 'y';
        StderrCapture capture;
        SharedMemory memory(key.c_str());
        EXPECT_EQ(std::string(memory.key()), key.substr(0, 31));
        // The pattern has to match the whole output, so it also proves that no line break follows.
        EXPECT_THAT(capture.text(),
                    MatchesRegex(R"(\*\*\* SharedMemory\[[0-9]+\]: Truncating key string to )"
                                 R"(31 characters)"));
    }
}

TEST(SharedMemoryKey, NoKeyRefusesEverything) {
    for (const char* key : {static_cast<const char*>(nullptr), ""}) {
        StderrCapture capture;
        {
            SharedMemory memory(key);
            // Any non-null value would do; it shows that the refused Map left the caller's pointer
            // alone.
            void* address = &capture;
            EXPECT_EQ(memory.Create(4096), EINVAL);
            EXPECT_EQ(memory.Map(address, true), EINVAL);
            EXPECT_EQ(address, &capture);
            EXPECT_EQ(memory.Unmap(), EINVAL);
            EXPECT_EQ(memory.Unlink(), EINVAL);
        }
        // Read after the object is gone. Four lines for four calls mean that the destructor added
        // none.
        EXPECT_THAT(diagLines(capture.text()),
                    ElementsAre("Create: Invalid key", "Map: Invalid key", "Unmap: Invalid key",
                                "Unlink: Invalid key"));
    }
}

TEST(SharedMemory, CreateMapUnmapUnlink) {
    ShmName name(uniqueKey("life"));
    StderrCapture capture;
    {
        SharedMemory creator(name.c_str());
        // Not a multiple of the page size, so the size checked below shows that the exact length
        // is reported and not a rounded one.
        ASSERT_EQ(creator.Create(10000), 0);
        EXPECT_TRUE(creator.created());
        EXPECT_TRUE(creator.exists());
        EXPECT_EQ(creator.Create(10000), EINVAL);

        void* address = nullptr;
        ASSERT_EQ(creator.Map(address, false), 0);
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(creator.address(), address);
        EXPECT_EQ(creator.size(), 10000u);
        std::memset(address, 0x5A, 10000);
        void* again = nullptr;
        // Refused even though it asks for another access mode: an object holds one mapping at a
        // time.
        EXPECT_EQ(creator.Map(again, true), EINVAL);
        EXPECT_EQ(creator.Unmap(), 0);
        EXPECT_EQ(creator.address(), nullptr);
        EXPECT_EQ(creator.Unmap(), EINVAL);

        EXPECT_EQ(creator.Unlink(), 0);
        // Removing the name ends the object's ownership. The second Unlink is refused, and the
        // destructor has nothing left to do and stays silent.
        EXPECT_FALSE(creator.created());
        EXPECT_FALSE(segmentExists(name.c_str()));
        EXPECT_EQ(creator.Unlink(), EINVAL);
    }
    std::vector<std::string> lines = diagLines(capture.text());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Create: Shared memory already created");
    EXPECT_THAT(lines[1], MatchesRegex("Map: Shared memory already mapped at 0x[0-9a-f]+"));
    EXPECT_EQ(lines[2], "Unmap: Shared memory not mapped");
    EXPECT_EQ(lines[3], "Unlink: Shared memory not created and not pre-existing");
}

TEST(SharedMemory, DestructorUnmapsAndRemovesOnlyWhatItCreated) {
    ShmName name(uniqueKey("own"));
    // On the heap so that the test can destroy it at a chosen moment and look at the system
    // afterwards.
    auto creator = std::make_unique<SharedMemory>(name.c_str());
    ASSERT_EQ(creator->Create(4096), 0);
    void* address = nullptr;
    {
        SharedMemory reader(name.c_str());
        ASSERT_EQ(reader.Map(address, true), 0);
        EXPECT_EQ(mappingPermissions(address), "r--s");
    }
    // The reader unmapped its view and left the name to the creator.
    EXPECT_EQ(mappingPermissions(address), "");
    EXPECT_TRUE(segmentExists(name.c_str()));
    ASSERT_EQ(creator->Map(address, false), 0);
    EXPECT_EQ(mappingPermissions(address), "rw-s");
    // Runs the destructor, which has to drop the mapping and also remove the name.
    creator.reset();
    EXPECT_EQ(mappingPermissions(address), "");
    EXPECT_FALSE(segmentExists(name.c_str()));
}

TEST(SharedMemory, CreateOnATakenNameThenUnlinkAndRetry) {
    ShmName name(uniqueKey("taken"));
    makeSegment(name.c_str(), 64, 0600);
    StderrCapture capture;
    SharedMemory memory(name.c_str());
    EXPECT_EQ(memory.Create(128), EEXIST);
    // exists() without created() means that the name was found taken. This is enough to allow
    // Unlink, but the segment is not the object's own.
    EXPECT_TRUE(memory.exists());
    EXPECT_FALSE(memory.created());
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre("Create: shm_open(" + std::string(name.c_str()) +
                            ") failed with errno 17 (File exists)"));
    EXPECT_EQ(memory.Unlink(), 0);
    EXPECT_EQ(memory.Create(128), 0);
    void* address = nullptr;
    ASSERT_EQ(memory.Map(address, true), 0);
    // The old segment had 64 bytes, so 128 proves that the retry made a new one.
    EXPECT_EQ(memory.size(), 128u);
}

// Only a taken name tells that a segment exists; any other refusal leaves nothing to remove.
TEST(SharedMemory, CreateRefusedForAnotherReasonKnowsNoSegment) {
    StderrCapture capture;
    // A slash inside the name makes shm_open fail with EINVAL before any segment is looked up.
    SharedMemory memory("qmh/not-a-name");
    EXPECT_EQ(memory.Create(128), EINVAL);
    EXPECT_FALSE(memory.exists());
    EXPECT_FALSE(memory.created());
    // Were the failed Create remembered as an existing segment, this call would go on to
    // shm_unlink instead of being refused here.
    EXPECT_EQ(memory.Unlink(), EINVAL);
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre("Create: shm_open(qmh/not-a-name) failed with errno 22 "
                            "(Invalid argument)",
                            "Unlink: Shared memory not created and not pre-existing"));
}

TEST(SharedMemory, FailedResizeKeepsTheNameForUnlink) {
    ShmName name(uniqueKey("size"));
    StderrCapture capture;
    SharedMemory memory(name.c_str());
    // 2^63 does not fit the signed file offset and turns negative, which ftruncate rejects. The
    // name has already been made by then, so it has to stay known for Unlink or nobody would
    // remove it.
    EXPECT_EQ(memory.Create(1ULL << 63), EINVAL);  // beyond any file size
    EXPECT_FALSE(memory.created());
    EXPECT_TRUE(memory.exists());
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre(MatchesRegex("Create: ftruncate\\([0-9]+, 9223372036854775808\\) "
                                         "failed with errno 22 \\(Invalid argument\\)")));
    EXPECT_TRUE(segmentExists(name.c_str()));
    EXPECT_EQ(memory.Unlink(), 0);
    EXPECT_FALSE(segmentExists(name.c_str()));
}

TEST(SharedMemory, MapFailures) {
    ShmName missing(uniqueKey("missing"));
    ShmName empty(uniqueKey("empty"));
    // An empty segment opens and passes the owner and mode check, so the failure comes only from
    // mmap, which rejects a length of 0.
    makeSegment(empty.c_str(), 0, 0600);
    StderrCapture capture;
    void* address = &capture;
    SharedMemory absent(missing.c_str());
    EXPECT_EQ(absent.Map(address, true), ENOENT);
    EXPECT_EQ(address, &capture);  // not written on an open failure
    SharedMemory zero(empty.c_str());
    EXPECT_EQ(zero.Map(address, true), EINVAL);
    // A failed mmap clears the caller's pointer, while the failed open above left it as it was.
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(zero.address(), nullptr);
    std::vector<std::string> lines = diagLines(capture.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Map: shm_open(" + std::string(missing.c_str()) +
                            ") failed with errno 2 (No such file or directory)");
    EXPECT_THAT(
        lines[1],
        MatchesRegex("Map: mmap\\(0, [0-9]+\\) failed with errno 22 \\(Invalid argument\\)"));
}

TEST(SharedMemory, ReadOnlyMappingCannotBeWritten) {
    ShmName name(uniqueKey("ro"));
    SharedMemory creator(name.c_str());
    ASSERT_EQ(creator.Create(4096), 0);
    SharedMemory reader(name.c_str());
    void* address = nullptr;
    ASSERT_EQ(reader.Map(address, true), 0);
    // The kernel refuses to store into it: a read into the mapping fails with EFAULT.
    int zero = open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    // Cleared so that the EFAULT checked below must come from this read. Going through the kernel
    // turns the forbidden store into an error return, where a direct store would end the test with
    // a signal.
    errno = 0;
    EXPECT_EQ(read(zero, address, 16), -1);
    EXPECT_EQ(errno, EFAULT);
    close(zero);
}

TEST(SharedMemory, ForkedWriterFillsWhatTheParentReads) {
    ShmName name(uniqueKey("fork"));
    SharedMemory creator(name.c_str());
    ASSERT_EQ(creator.Create(1 << 20), 0);
    SharedMemory reader(name.c_str());
    void* view = nullptr;
    // Mapped before the child starts, so the bytes can only arrive through the shared pages and
    // not by a later read of the segment.
    ASSERT_EQ(reader.Map(view, true), 0);
    int code = qmh::testsupport::runInChild([&] {
        SharedMemory writer(name.c_str());
        void* address = nullptr;
        // A child cannot report a failed expectation to the parent's test, so it returns a code
        // that the parent checks.
        if (writer.Map(address, false) != 0 || writer.size() != (1u << 20)) {
            return 1;
        }
        auto* bytes = static_cast<unsigned char*>(address);
        for (size_t i = 0; i < (1u << 20); ++i) {
            // The values climb by 7 and wrap at 256: 3, 10, and so on up to 255 at index 36, then
            // 6 at index 37. Blocks that stayed zero or landed at a wrong offset within a page are
            // noticed.
            bytes[i] = static_cast<unsigned char>(i * 7 + 3);
        }
        return 0;  // the writer's destructor unmaps; the segment stays
    });
    ASSERT_EQ(code, 0);
    auto* bytes = static_cast<const unsigned char*>(view);
    // Counts the differences and checks them once, instead of one expectation for each of the
    // 1048576 bytes.
    size_t wrong = 0;
    for (size_t i = 0; i < (1u << 20); ++i) {
        wrong += bytes[i] != static_cast<unsigned char>(i * 7 + 3);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(segmentExists(name.c_str()));
}

// Segments that another user could have planted or can still write are refused.
class SharedMemoryRefusal : public ::testing::TestWithParam<mode_t> {};

TEST_P(SharedMemoryRefusal, GroupOrOtherWritableSegment) {
    ShmName name(uniqueKey("mode"));
    // The segment belongs to the current user, so only its mode can cause the refusal.
    makeSegment(name.c_str(), 4096, GetParam());
    StderrCapture capture;
    SharedMemory memory(name.c_str());
    void* address = &capture;
    // The mode is checked for both kinds of access, since another writer could change the data
    // under a read-only view too.
    for (bool readOnly : {true, false}) {
        EXPECT_EQ(memory.Map(address, readOnly), EACCES);
        EXPECT_EQ(memory.address(), nullptr);
    }
    char expected[128];
    std::snprintf(expected, sizeof expected, "Map: Refusing segment %s of uid %ld with mode 0%o",
                  name.c_str(), static_cast<long>(geteuid()), GetParam());
    EXPECT_THAT(diagLines(capture.text()), ElementsAre(expected, expected));
}

// The cases cover write permission for the group alone, for others alone and for both. Each has a
// bit in common with 022.
INSTANTIATE_TEST_SUITE_P(Modes, SharedMemoryRefusal, ::testing::Values(0620, 0602, 0666, 0622));

TEST(SharedMemory, OwnerOnlyAndReadableModesAreAccepted) {
    // Read permission for group or others is no reason to refuse: 0644 & 022 is 0. 0400 lacks even
    // the owner's write bit, which does not matter for the read-only map used here.
    for (mode_t mode : {0600, 0640, 0644, 0400}) {
        ShmName name(uniqueKey("ok"));
        makeSegment(name.c_str(), 4096, mode);
        SharedMemory memory(name.c_str());
        void* address = nullptr;
        EXPECT_EQ(memory.Map(address, true), 0) << std::oct << mode;
    }
}

TEST(SharedMemory, SegmentOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    ShmName name(uniqueKey("planted"));
    int code = qmh::testsupport::runAsNobody([&] {
        // Mode 0600 would be accepted from the current user, so the owner alone decides the
        // refusal below.
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ftruncate(fd, 4096) != 0) {
            return 1;
        }
        close(fd);
        return 0;
    });
    // Changing the user can be impossible even for root, for example in a restricted container.
    // That skips the test instead of failing it.
    if (code == qmh::testsupport::kCannotDropPrivileges) {
        GTEST_SKIP() << "cannot become uid 65534 here";
    }
    ASSERT_EQ(code, 0);
    StderrCapture capture;
    SharedMemory memory(name.c_str());
    void* address = nullptr;
    EXPECT_EQ(memory.Map(address, true), EACCES);
    EXPECT_EQ(memory.address(), nullptr);
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre("Map: Refusing segment " + std::string(name.c_str()) +
                            " of uid 65534 with mode 0600"));
    // A refused segment is left in place, since the object neither made it nor found it through
    // Create.
    EXPECT_TRUE(segmentExists(name.c_str()));
}

// Without root's override: a segment this user may only read maps read-only, and a
// read-write map fails at the open step.
TEST(SharedMemory, ReadWriteMapOfAReadOnlySegmentFailsAtOpen) {
    // Root passes the permission check on open whatever the mode says, so the refusal can only be
    // seen in a child that gave up its privileges.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start an unprivileged child";
    }
    ShmName name(uniqueKey("readonly"));
    // Set up before the child starts, so that what the child writes to stderr is captured as well.
    StderrCapture capture;
    int code = qmh::testsupport::runAsNobody([&] {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // The mode is lowered last, while the descriptor is already open, so the resize still
        // works.
        if (fd < 0 || ftruncate(fd, 4096) != 0 || fchmod(fd, 0400) != 0) {
            return 1;
        }
        close(fd);
        SharedMemory memory(name.c_str());
        void* address = nullptr;
        // The return codes tell the parent which step failed: 1 for the setup, 2 for this refusal,
        // 3 for the read-only map.
        if (memory.Map(address, false) != EACCES || address != nullptr) {
            return 2;
        }
        // Uses the same object again, so the failed attempt must not have left it in a state that
        // blocks a second Map.
        if (memory.Map(address, true) != 0 || address == nullptr) {
            return 3;
        }
        return 0;
    });
    if (code == qmh::testsupport::kCannotDropPrivileges) {
        GTEST_SKIP() << "cannot become uid 65534 here";
    }
    EXPECT_EQ(code, 0);
    EXPECT_THAT(diagLines(capture.text()),
                ElementsAre("Map: shm_open(" + std::string(name.c_str()) +
                            ") failed with errno 13 (Permission denied)"));
}

}  // namespace
