// Wall-clock time in microseconds and absolute deadlines for timed waits.
#pragma once
// The core's interface, named as the system names it.
// NOLINTBEGIN(readability-identifier-naming)

#include <ctime>

namespace QMH::Util {

class Timing {
public:
    // *deadline = now + micros (micros >= 0), nanoseconds always below one second.
    static long TimespecForMicrosIntoFuture(long long micros, timespec* deadline);
    // micros = seconds * 1000000 + microseconds of the wall clock.
    static long GetMicros(unsigned long long& micros);
    // The same value and clock as GetMicros.
    static long GetRelativeMicros(unsigned long long& micros);
};

}  // namespace QMH::Util
// NOLINTEND(readability-identifier-naming)
