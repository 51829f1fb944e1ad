/*
 * Turns the wall clock into absolute deadlines and microsecond counts, returning 0 or an error
 * number.
 */
#include "core/Timing.h"

#include <sys/time.h>

#include <cerrno>

#include "diag/Diagnostics.h"

namespace QMH::Util {

namespace {
constexpr long long kMicrosPerSecond = 1000000;
constexpr long kNanosPerSecond = 1000000000;
}  // namespace

// gettimeofday answers -1 and sets errno; the status passed on is the error number.

long Timing::TimespecForMicrosIntoFuture(long long micros, timespec* deadline) {
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        long result = errno;
        QMH_DIAG("gettimeofday returned %ld", result);
        return result;
    }
    // At 10 s and 700000 us, a wait of 1500000 us gives 11 s and 1200000000 ns, which the carry
    // below turns into 12 s and 200000000 ns. One carry is enough because both fractions are below
    // a second. micros must not be negative, or nanos could be too.
    long long seconds = now.tv_sec + micros / kMicrosPerSecond;
    // Below 2000000 microseconds, so the nanoseconds fit a 32-bit value.
    long nanos = static_cast<long>((micros % kMicrosPerSecond + now.tv_usec) * 1000);
    if (nanos >= kNanosPerSecond) {
        seconds += 1;
        nanos -= kNanosPerSecond;
    }
    deadline->tv_sec = static_cast<time_t>(seconds);
    deadline->tv_nsec = nanos;
    return 0;
}

long Timing::GetMicros(unsigned long long& micros) {
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        long result = errno;
        QMH_DIAG("gettimeofday returned %ld", result);
        return result;
    }
    // For example, 3 s and 25 us give 3000025. On failure micros is left untouched.
    micros = static_cast<unsigned long long>(now.tv_sec) * kMicrosPerSecond +
             static_cast<unsigned long long>(now.tv_usec);
    return 0;
}

long Timing::GetRelativeMicros(unsigned long long& micros) {
    long result = GetMicros(micros);
    if (result != 0) {
        QMH_DIAG("GetMicros returned %ld", result);
    }
    return result;
}

}  // namespace QMH::Util
