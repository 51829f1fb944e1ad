/*
 * Stands between the code under test and the wrapped threads and system calls, and makes chosen
 * ones fail. Tests arm rules with fail or watch; each wrapper calls decide, which walks the rule
 * table, updates the counts and yields an error or 0. An error is reported the way the real
 * function would do it: as the return value for pthread calls, through errno for the others.
 * Rules, the fixed time and the thread lists are global to the process and guarded by one spin
 * lock, and reset clears them between tests.
 */
#include "FaultInjection.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace fault {

namespace {

// A target of 0 matches any object. skip and times are used up as calls match; times 0 means
// spent, and a negative times does not run out. seen counts each match.
struct Rule {
    Call call;
    Target target;
    int error;
    int skip;
    int times;
    int seen;
};

constexpr int kMaxRules = 32;
constexpr int kMaxThreads = 256;

// A spin lock: a pthread mutex here would come back through the wrapper.
std::atomic_flag gBusy = ATOMIC_FLAG_INIT;
Rule gRules[kMaxRules];
int gRuleCount = 0;
bool gTimeFixed = false;
timeval gTime;
// Fixed arrays, so recording an id allocates no memory; ids past kMaxThreads are dropped.
pthread_t gCreated[kMaxThreads];
int gCreatedCount = 0;
pthread_t gJoined[kMaxThreads];
int gJoinedCount = 0;

// Not recursive: a second Guard in the same thread would spin forever, so decide, addRule and
// record must not be called while one is held.
struct Guard {
    Guard() {
        while (gBusy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Guard() { gBusy.clear(std::memory_order_release); }
};

// The error to fail this call with, or 0 to let it through.
int decide(Call call, Target target) {
    Guard guard;
    int error = 0;
    // The walk goes on after a rule has fired, so that watch rules added later still count the
    // call. With skip 2 and times 1, the first two matches lower skip to 0, the third lowers times
    // to 0 and fails, and the fourth passes.
    for (int i = 0; i < gRuleCount; ++i) {
        Rule& rule = gRules[i];
        if (rule.call != call || (rule.target != 0 && rule.target != target)) {
            continue;
        }
        ++rule.seen;
        // A call that already fails uses up neither skip nor times of the later rules.
        if (error != 0) {
            continue;  // counted; the call already fails by an earlier rule
        }
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        if (rule.times == 0) {
            continue;
        }
        if (rule.times > 0) {
            --rule.times;
        }
        error = rule.error;
    }
    return error;
}

int addRule(Call call, int error, Target target, int skip, int times) {
    Guard guard;
    // Aborting ends the run at once; a silently dropped rule would let a test go on without its
    // fault.
    if (gRuleCount == kMaxRules) {
        std::abort();
    }
    gRules[gRuleCount] = Rule{call, target, error, skip, times, 0};
    // The index is the handle. Rules are only appended, so it stays valid until reset, after which
    // the slot may belong to another rule.
    return gRuleCount++;
}

void record(pthread_t* list, int& count, pthread_t id) {
    Guard guard;
    if (count < kMaxThreads) {
        list[count++] = id;
    }
}

}  // namespace

int fail(Call call, int error, Target target, int skip, int times) {
    return addRule(call, error, target, skip, times);
}

// With times 0 the rule does not fire, so only its seen count changes.
int watch(Call call, Target target) {
    return addRule(call, 0, target, 0, 0);
}

int seen(int rule) {
    Guard guard;
    return gRules[rule].seen;
}

void reset() {
    Guard guard;
    gRuleCount = 0;
    gTimeFixed = false;
    gCreatedCount = 0;
    gJoinedCount = 0;
}

// The real pthread_cond_timedwait still goes by the system clock, so a deadline computed from a
// fixed time in the past has already expired.
void fixTime(long seconds, long micros) {
    Guard guard;
    gTimeFixed = true;
    gTime.tv_sec = seconds;
    gTime.tv_usec = micros;
}

std::vector<pthread_t> createdThreads() {
    Guard guard;
    return std::vector<pthread_t>(gCreated, gCreated + gCreatedCount);
}

std::vector<pthread_t> joinedThreads() {
    Guard guard;
    return std::vector<pthread_t>(gJoined, gJoined + gJoinedCount);
}

}  // namespace fault

using fault::decide;
using fault::of;

extern "C" {

// With --wrap the linker binds each __real_ name to the genuine function and sends plain calls to
// the __wrap_ one. Both need C linkage, as the linker matches unmangled names.
int __real_pthread_mutex_init(pthread_mutex_t*, const pthread_mutexattr_t*);
int __real_pthread_mutex_lock(pthread_mutex_t*);
int __real_pthread_mutex_unlock(pthread_mutex_t*);
int __real_pthread_mutex_destroy(pthread_mutex_t*);
int __real_pthread_cond_init(pthread_cond_t*, const pthread_condattr_t*);
int __real_pthread_cond_signal(pthread_cond_t*);
int __real_pthread_cond_broadcast(pthread_cond_t*);
int __real_pthread_cond_wait(pthread_cond_t*, pthread_mutex_t*);
int __real_pthread_cond_timedwait(pthread_cond_t*, pthread_mutex_t*, const timespec*);
int __real_pthread_cond_destroy(pthread_cond_t*);
int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int __real_pthread_join(pthread_t, void**);
int __real_pthread_detach(pthread_t);
int __real_pthread_once(pthread_once_t*, void (*)());
int __real_pthread_key_create(pthread_key_t*, void (*)(void*));
int __real_pthread_setspecific(pthread_key_t, const void*);
int __real_gettimeofday(timeval*, void*);
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
int __real_fstat(int, struct stat*);
void* __real_mmap(void*, size_t, int, int, int, off_t);
int __real_munmap(void*, size_t);
int __real_close(int);

int __wrap_pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t* a) {
    int error = decide(fault::kMutexInit, of(m));
    return error != 0 ? error : __real_pthread_mutex_init(m, a);
}

int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
    int error = decide(fault::kMutexLock, of(m));
    return error != 0 ? error : __real_pthread_mutex_lock(m);
}

// A refused unlock returns before the real call, so the mutex stays held and the test has to
// release it afterwards.
int __wrap_pthread_mutex_unlock(pthread_mutex_t* m) {
    int error = decide(fault::kMutexUnlock, of(m));
    return error != 0 ? error : __real_pthread_mutex_unlock(m);
}

// Destruction, join, detach and close fail after doing their work, so that a test leaks
// nothing; the caller only sees the error.
int __wrap_pthread_mutex_destroy(pthread_mutex_t* m) {
    int error = decide(fault::kMutexDestroy, of(m));
    int result = __real_pthread_mutex_destroy(m);
    return error != 0 ? error : result;
}

int __wrap_pthread_cond_init(pthread_cond_t* c, const pthread_condattr_t* a) {
    int error = decide(fault::kCondInit, of(c));
    return error != 0 ? error : __real_pthread_cond_init(c, a);
}

int __wrap_pthread_cond_signal(pthread_cond_t* c) {
    int error = decide(fault::kCondSignal, of(c));
    return error != 0 ? error : __real_pthread_cond_signal(c);
}

int __wrap_pthread_cond_broadcast(pthread_cond_t* c) {
    int error = decide(fault::kCondBroadcast, of(c));
    return error != 0 ? error : __real_pthread_cond_broadcast(c);
}

// A refused wait returns at once with the mutex still held, just as a caller finds it after a real
// wait.
int __wrap_pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    int error = decide(fault::kCondWait, of(c));
    return error != 0 ? error : __real_pthread_cond_wait(c, m);
}

// Arming ETIMEDOUT here makes Threaded::Sleep report a timeout without waiting.
int __wrap_pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    int error = decide(fault::kCondTimedwait, of(c));
    return error != 0 ? error : __real_pthread_cond_timedwait(c, m, t);
}

int __wrap_pthread_cond_destroy(pthread_cond_t* c) {
    int error = decide(fault::kCondDestroy, of(c));
    int result = __real_pthread_cond_destroy(c);
    return error != 0 ? error : result;
}

int __wrap_pthread_create(pthread_t* id, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
    int error = decide(fault::kThreadCreate, 0);
    if (error != 0) {
        return error;
    }
    int result = __real_pthread_create(id, a, f, arg);
    // Refused or failed creations are not recorded, since they leave no thread to join.
    if (result == 0) {
        fault::record(fault::gCreated, fault::gCreatedCount, *id);
    }
    return result;
}

int __wrap_pthread_join(pthread_t id, void** value) {
    int error = decide(fault::kThreadJoin, 0);
    int result = __real_pthread_join(id, value);
    // Recorded whatever the outcome, so a join that is reported as failed still shows up in
    // joinedThreads.
    fault::record(fault::gJoined, fault::gJoinedCount, id);
    return error != 0 ? error : result;
}

int __wrap_pthread_detach(pthread_t id) {
    int error = decide(fault::kThreadDetach, 0);
    int result = __real_pthread_detach(id);
    return error != 0 ? error : result;
}

int __wrap_pthread_once(pthread_once_t* control, void (*function)()) {
    int error = decide(fault::kOnce, of(control));
    return error != 0 ? error : __real_pthread_once(control, function);
}

int __wrap_pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    int error = decide(fault::kKeyCreate, 0);
    return error != 0 ? error : __real_pthread_key_create(key, destructor);
}

int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
    int error = decide(fault::kSetSpecific, 0);
    return error != 0 ? error : __real_pthread_setspecific(key, value);
}

int __wrap_gettimeofday(timeval* now, void* zone) {
    int error = decide(fault::kGettimeofday, 0);
    if (error != 0) {
        errno = error;
        return -1;
    }
    {
        // decide has released the spin lock by now, so it can be taken again. The block ends
        // before the real call, which runs unlocked.
        fault::Guard guard;
        if (fault::gTimeFixed) {
            *now = fault::gTime;
            return 0;
        }
    }
    return __real_gettimeofday(now, zone);
}

void* __wrap_malloc(size_t size) {
    int error = decide(fault::kMalloc, size);
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    return __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
    // The target is the total byte count, so calloc(4, 8) matches a rule for 32.
    int error = decide(fault::kCalloc, count * size);
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    return __real_calloc(count, size);
}

int __wrap_fstat(int fd, struct stat* status) {
    int error = decide(fault::kFstat, 0);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return __real_fstat(fd, status);
}

void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    int error = decide(fault::kMmap, 0);
    if (error != 0) {
        errno = error;
        return MAP_FAILED;
    }
    return __real_mmap(address, length, protection, flags, fd, offset);
}

int __wrap_munmap(void* address, size_t length) {
    int error = decide(fault::kMunmap, 0);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return __real_munmap(address, length);
}

int __wrap_close(int fd) {
    int error = decide(fault::kClose, 0);
    int result = __real_close(fd);
    if (error != 0) {
        // Set after the real close, which could itself overwrite errno.
        errno = error;
        return -1;
    }
    return result;
}

}  // extern "C"
