// Refuses chosen calls of the threads library and the system on demand. The fault-test
// binary is linked with --wrap for each call below, so the library's calls (and the tests'
// own) pass through here; unarmed calls go straight to the real function.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>
#include <vector>

namespace fault {

enum Call {
    kMutexInit,
    kMutexLock,
    kMutexUnlock,
    kMutexDestroy,
    kCondInit,
    kCondSignal,
    kCondBroadcast,
    kCondWait,
    kCondTimedwait,
    kCondDestroy,
    kThreadCreate,
    kThreadJoin,
    kThreadDetach,
    kOnce,
    kKeyCreate,
    kSetSpecific,
    kGettimeofday,
    kMalloc,
    kCalloc,
    kFstat,
    kMmap,
    kMunmap,
    kClose,
    kCallCount
};

// The object a call is about: the mutex, condition, once control or key for the threads
// calls, the byte count for malloc and calloc, nothing (0) for the others.
using Target = uintptr_t;
inline Target of(const void* p) {
    return reinterpret_cast<Target>(p);
}

// From now on, calls of `call` on `target` (0: any) fail with `error` after `skip` of them
// passed, `times` times (-1: always). Returns a handle for Seen.
int fail(Call call, int error, Target target = 0, int skip = 0, int times = 1);
// Counts calls of `call` on `target` without failing any.
int watch(Call call, Target target = 0);
// Calls that matched the rule so far, failed or not.
int seen(int rule);
// Drops every rule and fixed time.
void reset();

// gettimeofday answers this time until Reset.
void fixTime(long seconds, long micros);

// Thread ids passed to pthread_create (as created) and pthread_join, in call order.
std::vector<pthread_t> createdThreads();
std::vector<pthread_t> joinedThreads();

}  // namespace fault
