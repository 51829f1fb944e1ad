/*
 * Checks how the text of a kernel release becomes a major version number, first with made-up read
 * errors and texts, then against the running kernel. A helper runs the parser with its log going
 * to memory and returns result, number and log together, so one table row can state all three. The
 * last test covers reading the text into a buffer that is too small or has no room at all.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../src/OsRelease.h"
#include "hardware/OsVersion.h"

namespace {

struct Parsed {
    int result;
    long major;
    std::string log;
};

// The text is taken by value because the parser gets a writable pointer to it.
Parsed parse(int readError, std::string text) {
    Parsed p{-1, -7, {}};
    char* buffer = nullptr;
    size_t size = 0;
    FILE* log = open_memstream(&buffer, &size);
    text.push_back('\0');
    p.result = parseOsVersionMajor(readError, text.data(), &p.major, log);
    // The stream's buffer and size are final only once it is closed. The buffer then belongs to
    // the caller, hence the free below.
    fclose(log);
    p.log.assign(buffer, size);
    free(buffer);
    return p;
}

TEST(OsVersion, ParsesTheMajorAndReportsEachFailure) {
    const std::string name = "*** qmh_util_os_version_major";
    // A read error of ENOENT is not a failure: it yields major 8 and logs nothing. EPERM is passed
    // through with the major unset.
    const struct {
        int readError;
        const char* text;
        int result;
        long major;  // -7: left unset
        std::string log;
    } cases[] = {
        {0, "10.8.0", 0, 10, ""},
        {0, "6.1.0-13-amd64", 0, 6, ""},
        {ENOENT, "", 0, 8, ""},
        {EPERM, "", EPERM, -7,
         name + "[35]: sysctlbyname failed with 1 (Operation not permitted)\n"},
        {0, "10", EINVAL, -7, name + "[39]: failed to parse string \"10\"\n"},
        // A failed conversion stores what it made of the text before reporting.
        {0, ".5", EINVAL, 0, name + "[44]: failed to convert major \"\"\n"},
        {0, "abc.1", EINVAL, 0, name + "[44]: failed to convert major \"abc\"\n"},
        {0, "99999999999999999999.1", ERANGE, LONG_MAX,
         name + "[44]: failed to convert major \"99999999999999999999\"\n"},
        {0, "-99999999999999999999.1", ERANGE, LONG_MIN,
         name + "[44]: failed to convert major \"-99999999999999999999\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = parse(c.readError, c.text);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.major, c.major);
        EXPECT_EQ(p.log, c.log);
    }
}

TEST(OsVersion, ReadsTheRunningKernel) {
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    long major = -1;
    ASSERT_EQ(qmh_util_os_version_major(&major), 0);
    // strtol stops at the first character that is not a digit, so a release such as 6.1.0 gives 6.
    EXPECT_EQ(major, std::strtol(names.release, nullptr, 10));
    EXPECT_EQ(qmh_util_os_version_major(nullptr), EINVAL);
}

TEST(OsVersion, ReleaseTextIsCutToTheBuffer) {
    // Room for three characters and the terminator.
    char small[4];
    ASSERT_EQ(readKernelOsRelease(small, sizeof small), 0);
    EXPECT_LE(std::string(small).size(), 3u);
    EXPECT_EQ(readKernelOsRelease(small, 0), EINVAL);
}

}  // namespace
