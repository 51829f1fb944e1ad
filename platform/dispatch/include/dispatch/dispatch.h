#pragma once
// Dispatch queues, sources and semaphores under libdispatch's names, on one growing thread
// pool. Blocks are std::function objects.
//
// - Serial queues run one item at a time in order; concurrent queues and the global queues
//   run their items in parallel. Both take their threads from one pool, which adds a thread
//   whenever an item waits and no thread is idle (items may block for long), retires threads
//   that stay idle, and stops growing at kMaxPoolThreads.
// - The main queue is drained by the process's main thread: by its run loop (platform/runloop)
//   once the main thread has asked for the queue, or for good by dispatch_main().
// - Sources watch a descriptor (READ, WRITE) or a port name of platform/runloop (MACH_RECV).
//   They start suspended. After dispatch_source_cancel no event handler starts; the cancel
//   handler runs once, after an event handler that is running has returned.
// - Objects are reference counted (dispatch_retain, dispatch_release); a queued item keeps
//   its queue alive, and a resumed source is kept alive until it is cancelled.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

struct QMHDispatchObject;
struct QMHDispatchQueue;
struct QMHDispatchSource;
struct QMHDispatchSemaphore;
struct QMHDispatchQueueAttr;
struct QMHDispatchSourceType;

using dispatch_queue_t = QMHDispatchQueue*;
using dispatch_source_t = QMHDispatchSource*;
using dispatch_semaphore_t = QMHDispatchSemaphore*;
// Any of the three handles, as the object functions take them.
struct dispatch_object_t {
    dispatch_object_t(dispatch_queue_t queue);
    dispatch_object_t(dispatch_source_t source);
    dispatch_object_t(dispatch_semaphore_t semaphore);
    QMHDispatchObject* object;
};
using dispatch_queue_attr_t = const QMHDispatchQueueAttr*;
using dispatch_source_type_t = const QMHDispatchSourceType*;
using dispatch_block_t = std::function<void()>;
using dispatch_function_t = void (*)(void*);
// Nanoseconds on the monotonic clock; DISPATCH_TIME_NOW and DISPATCH_TIME_FOREVER are special.
using dispatch_time_t = std::uint64_t;

extern const QMHDispatchQueueAttr qmh_dispatch_queue_attr_concurrent;
extern const QMHDispatchSourceType qmh_dispatch_source_type_read;
extern const QMHDispatchSourceType qmh_dispatch_source_type_write;
extern const QMHDispatchSourceType qmh_dispatch_source_type_mach_recv;

#define DISPATCH_QUEUE_SERIAL static_cast<dispatch_queue_attr_t>(nullptr)
#define DISPATCH_QUEUE_CONCURRENT (&qmh_dispatch_queue_attr_concurrent)
#define DISPATCH_SOURCE_TYPE_READ (&qmh_dispatch_source_type_read)
#define DISPATCH_SOURCE_TYPE_WRITE (&qmh_dispatch_source_type_write)
#define DISPATCH_SOURCE_TYPE_MACH_RECV (&qmh_dispatch_source_type_mach_recv)

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr std::int64_t NSEC_PER_SEC = 1000000000;
inline constexpr std::int64_t NSEC_PER_MSEC = 1000000;
inline constexpr std::int64_t NSEC_PER_USEC = 1000;

void dispatch_retain(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);
void dispatch_set_context(dispatch_object_t object, void* context);
void* dispatch_get_context(dispatch_object_t object);
// Queues and sources: the first resume of a source starts it; suspensions nest.
void dispatch_suspend(dispatch_object_t object);
void dispatch_resume(dispatch_object_t object);

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
const char* dispatch_queue_get_label(dispatch_queue_t queue);
dispatch_queue_t dispatch_get_main_queue();
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Runs the block on the queue and returns when it has run. As with libdispatch, a sync onto
// the serial queue the caller runs on never returns.
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);
// Drains the main queue on the calling (main) thread for good.
[[noreturn]] void dispatch_main();

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, std::uintptr_t handle,
                                         unsigned long mask, dispatch_queue_t queue);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler);
void dispatch_source_set_cancel_handler(dispatch_source_t source, dispatch_block_t handler);
void dispatch_source_cancel(dispatch_source_t source);
long dispatch_source_testcancel(dispatch_source_t source);

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta);
dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when signalled, nonzero when the time-out passed first.
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);
// Nonzero when it woke a waiter.
long dispatch_semaphore_signal(dispatch_semaphore_t semaphore);

namespace qmh::dispatch {

inline constexpr std::size_t kMaxPoolThreads = 1024;

// Pool threads alive now, and the most there ever were (tests, diagnostics).
std::size_t poolThreadCount();
std::size_t poolThreadPeak();
// How long a pool thread waits idle before it retires (default 2 s).
void setPoolIdleTimeout(std::int64_t nanoseconds);
// Threads watching the sources' descriptors, alive now (tests, diagnostics).
std::size_t watcherThreadCount();

// A source whose handlers run on the thread that watches descriptors, not on a queue: for
// short non-blocking work (reading a socket, signalling a waiter). Same rules otherwise.
dispatch_source_t createInlineSource(dispatch_source_type_t type, std::uintptr_t handle);

// dispatch_async, except that on a watcher thread (in an inline source's handler, or in work
// deferred from one) the block is kept and run on that thread right after the current
// handler or block returns, as an item of `queue` when the queue is free then (else queued
// as by dispatch_async): no other thread is woken for it. Work that blocks is fine there;
// work that waits for something the current handler does after this call is not.
void runAfterCurrent(dispatch_queue_t queue, dispatch_block_t block);

}  // namespace qmh::dispatch
