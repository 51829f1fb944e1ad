/*
 * Passes the routine to pthread_once and returns its error number after logging it.
 */
#include "core/Once.h"

#include "diag/Diagnostics.h"

namespace QMH::Core {

long Once::Call() {
    long result = pthread_once(&mOnceControl, mFunction);
    if (result != 0) {
        QMH_DIAG("pthread_once returned %ld", result);
    }
    return result;
}

}  // namespace QMH::Core
