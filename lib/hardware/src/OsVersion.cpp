#include "hardware/OsVersion.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "OsRelease.h"

namespace {
constexpr const char* kFunction = "qmh_util_os_version_major";
constexpr size_t kReleaseBufferSize = 256;
}  // namespace

int readKernelOsRelease(char* buffer, size_t size) {
    if (!buffer || size == 0) {
        return EINVAL;
    }
    struct utsname names;
    if (uname(&names) != 0) {
        return errno;
    }
    const size_t length = strnlen(names.release, sizeof names.release);
    const size_t copied = length < size ? length : size - 1;
    std::memcpy(buffer, names.release, copied);
    buffer[copied] = '\0';
    return 0;
}

int parseOsVersionMajor(int readError, char* text, long* major, FILE* log) {
    if (readError == ENOENT) {
        *major = 8;
        return 0;
    }
    if (readError != 0) {
        std::fprintf(log, "*** %s[%d]: sysctlbyname failed with %d (%s)\n", kFunction, 35,
                     readError, std::strerror(readError));
        return readError;
    }
    char* dot = std::strchr(text, '.');
    if (!dot) {
        std::fprintf(log, "*** %s[%d]: failed to parse string \"%s\"\n", kFunction, 39, text);
        return EINVAL;
    }
    *dot = '\0';
    errno = 0;
    char* end = nullptr;
    // The number is stored whatever the conversion made of the text (LONG_MAX or LONG_MIN out
    // of range, 0 without digits); the result says whether it is one.
    *major = std::strtol(text, &end, 10);
    // strtol sets no error when there are no digits at all; that is a failure too.
    int error = errno;
    if (error == 0 && end == text) {
        error = EINVAL;
    }
    if (error == EINVAL || error == ERANGE) {
        std::fprintf(log, "*** %s[%d]: failed to convert major \"%s\"\n", kFunction, 44, text);
        return error;
    }
    return 0;
}

int qmh_util_os_version_major(long* major) {
    if (!major) {
        return EINVAL;
    }
    char release[kReleaseBufferSize] = {};
    const int readError = readKernelOsRelease(release, sizeof release);
    return parseOsVersionMajor(readError, release, major, stderr);
}
