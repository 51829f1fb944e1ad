/*
 * Maps CF-style run loops, sources and mach ports onto RunLoop and Port. A mach port yields a
 * source, which is registered on loops in a set of modes; each message then goes from the loop
 * through a lambda to the port's callout. A source owns its mach port, and each registration owns
 * a reference to the source, while the port only points back at its source. Invalidating a port
 * first takes its source off the loops, then gives up the receive right and the context info.
 */
#include "runloop/CFRunLoop.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "runloop/CFObject.h"
#include "runloop/Port.h"
#include "runloop/RunLoop.h"

using qmh::cf::Object;
using qmh::runloop::RunLoop;
using qmh::runloop::SourceId;

const CFRunLoopMode kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFRunLoopMode kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");
const CFRunLoopMode kQMHModalRunLoopMode = CFSTR("QMHModalRunLoopMode");

namespace {

// Links between mach-port objects and their sources change under this lock.
std::mutex gLinkMutex;

// Matches by text, so any string object with the right contents works. The literals must stay
// equal to the constants above: an unmatched name gives 0, on which adding and removing do
// nothing.
unsigned modeMask(CFRunLoopMode mode) {
    const char* name = CFStringGetCStringPtr(mode, kCFStringEncodingUTF8);
    if (name == nullptr) {
        return 0;
    }
    if (std::strcmp(name, "kCFRunLoopDefaultMode") == 0) {
        return qmh::runloop::kModeDefault;
    }
    if (std::strcmp(name, "kCFRunLoopCommonModes") == 0) {
        return qmh::runloop::kModeCommon;
    }
    if (std::strcmp(name, "QMHModalRunLoopMode") == 0) {
        return qmh::runloop::kModeModal;
    }
    return 0;
}

}  // namespace

struct QMHCFRunLoop : Object {
    explicit QMHCFRunLoop(std::shared_ptr<RunLoop> l)
        : Object(qmh::cf::kRunLoopTypeID, false), loop(std::move(l)) {}
    std::shared_ptr<RunLoop> loop;
};

struct QMHCFMachPort : Object {
    QMHCFMachPort() : Object(qmh::cf::kMachPortTypeID, true) {}
    ~QMHCFMachPort() override;
    mach_port_t name = MACH_PORT_NULL;
    std::shared_ptr<qmh::runloop::Port> port;
    // Set for a right that CFMachPortCreate allocated; CFMachPortInvalidate destroys the name only
    // then.
    bool ownsName = false;
    std::atomic<bool> valid{true};
    CFMachPortCallBack callout = nullptr;
    CFMachPortContext context{};
    QMHCFRunLoopSource* source = nullptr;  // not owned; cleared when the source goes
};

struct QMHCFRunLoopSource : Object {
    explicit QMHCFRunLoopSource(CFMachPortRef p) : Object(qmh::cf::kRunLoopSourceTypeID, true) {
        CFRetain(p);
        machPort = p;
    }
    ~QMHCFRunLoopSource() override {
        {
            std::lock_guard lock(gLinkMutex);
            if (machPort->source == this) {
                machPort->source = nullptr;
            }
        }
        // Released after the link lock is dropped: this can be the port's last reference, and its
        // destructor runs CFMachPortInvalidate, which takes the same non-recursive lock.
        CFRelease(machPort);
    }
    struct Registration {
        std::shared_ptr<RunLoop> loop;
        SourceId id;
    };
    std::mutex mutex;
    CFMachPortRef machPort;
    // Guarded by mutex. Holds at most one entry per loop, and each entry stands for one reference
    // to this source.
    std::vector<Registration> registrations;
    std::atomic<bool> valid{true};
};

// A living source retains its port, so no source is linked by now; what remains is the owned right
// and the context info. After an earlier explicit invalidation this does nothing.
QMHCFMachPort::~QMHCFMachPort() {
    CFMachPortInvalidate(this);
}

CFRunLoopRef CFRunLoopGetCurrent() {
    struct Holder {
        QMHCFRunLoop* loop = nullptr;
        ~Holder() {
            if (loop)
                loop->release();
        }
    };
    // The wrapper's first reference belongs to the thread and is released at thread exit, so a
    // caller that keeps it longer must retain it. A failed creation is not remembered; the next
    // call tries again.
    thread_local Holder holder;
    if (holder.loop == nullptr) {
        // No loop (no descriptor left): null, which callers check; never an exception.
        if (std::shared_ptr<RunLoop> loop = RunLoop::currentShared()) {
            holder.loop = new (std::nothrow) QMHCFRunLoop(std::move(loop));
        }
    }
    return holder.loop;
}

// The reference must not be null; it is followed unchecked.
RunLoop& CFRunLoopGetQMHLoop(CFRunLoopRef loop) {
    return *loop->loop;
}

void CFRunLoopRun() {
    if (std::shared_ptr<RunLoop> loop = RunLoop::currentShared()) {
        loop->run();
    }
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
    std::shared_ptr<RunLoop> shared = RunLoop::currentShared();
    if (!shared) {
        return kCFRunLoopRunFinished;
    }
    RunLoop& loop = *shared;
    // Lives until the function returns, so every exit path restores the previous mode. Common
    // modes do not open a scope.
    std::optional<qmh::runloop::ModalScope> modal;
    if (modeMask(mode) == qmh::runloop::kModeModal) {
        modal.emplace(loop);
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    for (;;) {
        // Checked on each pass, so a callback that removes the last source ends the run as
        // finished.
        if (loop.sourceCount() == 0) {
            return kCFRunLoopRunFinished;
        }
        auto left = deadline - Clock::now();
        // Clamped because runOnce takes a negative timeout as no limit. With zero seconds the loop
        // still gets one pass over whatever is ready.
        if (left.count() < 0) {
            left = Clock::duration::zero();
        }
        auto r = loop.runOnce(left);
        if (r == qmh::runloop::RunResult::kStopped) {
            return kCFRunLoopRunStopped;
        }
        if (r == qmh::runloop::RunResult::kHandledSource && returnAfterSourceHandled) {
            return kCFRunLoopRunHandledSource;
        }
        // An early return from runOnce does not end the run: with 2 seconds asked and a wake-up
        // after 0.5, the next wait is about 1.5.
        if (Clock::now() >= deadline) {
            return kCFRunLoopRunTimedOut;
        }
    }
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    unsigned mask = modeMask(mode);
    if (loop == nullptr || source == nullptr || mask == 0) {
        return;
    }
    std::lock_guard lock(source->mutex);
    // Checked under the lock: an invalidation that ran before it also sees this registration.
    if (!source->valid.load()) {
        return;
    }
    // A second add on the same loop widens the mode set instead of registering twice, and takes no
    // further reference, so one full removal undoes both.
    for (auto& r : source->registrations) {
        if (r.loop == loop->loop) {
            r.loop->addModes(r.id, mask);
            return;
        }
    }
    CFMachPortRef mp = source->machPort;
    if (!mp->port) {
        return;
    }
    // The loop holds the source (and so the mach-port object) while registered.
    SourceId id = loop->loop->addPortSource(
        mp->port,
        [mp](void* message, std::size_t size) {
            // CFMachPortInvalidate clears valid before it removes the source, so a message
            // dispatched in between does not reach the callout.
            if (mp->valid.load() && mp->callout != nullptr) {
                mp->callout(mp, message, static_cast<CFIndex>(size), mp->context.info);
            }
        },
        mask);
    if (id) {
        CFRetain(source);
        source->registrations.push_back({loop->loop, id});
    }
}

namespace {
// Takes `mask` out of the source's registration on `loop` (all of it for null loop).
void removeRegistration(CFRunLoopSourceRef source, const RunLoop* loop, unsigned mask) {
    // Copies of the entries keep each loop alive and can be walked while the source's own list
    // changes.
    std::vector<QMHCFRunLoopSource::Registration> targets;
    {
        std::lock_guard lock(source->mutex);
        for (auto& r : source->registrations) {
            if (loop == nullptr || r.loop.get() == loop) {
                targets.push_back(r);
            }
        }
    }
    // Outside the source's lock: removal may wait for a callback that itself touches the source.
    for (auto& t : targets) {
        t.loop->removeModes(t.id, mask);
        // A partial removal keeps the registration: a source in common modes (3) that loses the
        // default mode (1) stays in the modal mode (2), with its reference.
        if (!t.loop->contains(t.id)) {
            bool released = false;
            {
                std::lock_guard lock(source->mutex);
                auto& regs = source->registrations;
                for (auto it = regs.begin(); it != regs.end(); ++it) {
                    if (it->id == t.id && it->loop == t.loop) {
                        regs.erase(it);
                        released = true;
                        break;
                    }
                }
            }
            // Concurrent removals can both get here, but only the one that erased the entry drops
            // its reference. The lock is already released, since the last reference would destroy
            // the mutex with the source.
            if (released) {
                CFRelease(source);
            }
        }
    }
}
}  // namespace

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    unsigned mask = modeMask(mode);
    if (loop == nullptr || source == nullptr || mask == 0) {
        return;
    }
    removeRegistration(source, loop->loop.get(), mask);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    unsigned mask = modeMask(mode);
    if (loop == nullptr || source == nullptr || mask == 0) {
        return false;
    }
    std::lock_guard lock(source->mutex);
    for (auto& r : source->registrations) {
        // The loop is asked for the present modes. One shared mode is enough: a source added in
        // the default mode alone is also reported for common modes.
        if (r.loop == loop->loop && (r.loop->modes(r.id) & mask) != 0) {
            return true;
        }
    }
    return false;
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    if (source == nullptr) {
        return;
    }
    // The registrations may hold the last references, so this one keeps the source and its mutex
    // alive through the removal.
    CFRetain(source);
    // Cleared before the registrations are collected: an add that gets the mutex later refuses,
    // and one that finished earlier has its entry collected.
    source->valid.store(false);
    removeRegistration(source, nullptr, qmh::runloop::kModeCommon);
    CFRelease(source);
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) {
    return source != nullptr && source->valid.load();
}

namespace {
CFMachPortRef makeMachPort(mach_port_t name, bool owns, CFMachPortCallBack callout,
                           const CFMachPortContext* context) {
    auto port = qmh::runloop::portForName(name);
    // Fails before the context is touched, so no retain has happened and the info remains the
    // caller's.
    if (!port) {
        return nullptr;
    }
    auto* mp = new QMHCFMachPort;
    mp->name = name;
    mp->port = std::move(port);
    mp->ownsName = owns;
    mp->callout = callout;
    if (context != nullptr) {
        // The struct is copied, so the caller's may go away. The info kept is whatever the retain
        // callback returns.
        mp->context = *context;
        if (context->retain != nullptr && context->info != nullptr) {
            mp->context.info = const_cast<void*>(context->retain(context->info));
        }
    }
    return mp;
}
}  // namespace

CFMachPortRef CFMachPortCreateWithPort(CFAllocatorRef, mach_port_t port, CFMachPortCallBack callout,
                                       const CFMachPortContext* context, Boolean* shouldFreeInfo) {
    if (shouldFreeInfo != nullptr) {
        *shouldFreeInfo = false;
    }
    CFMachPortRef mp = makeMachPort(port, false, callout, context);
    if (mp == nullptr && shouldFreeInfo != nullptr) {
        *shouldFreeInfo = true;
    }
    return mp;
}

CFMachPortRef CFMachPortCreate(CFAllocatorRef, CFMachPortCallBack callout,
                               const CFMachPortContext* context, Boolean* shouldFreeInfo) {
    if (shouldFreeInfo != nullptr) {
        *shouldFreeInfo = true;
    }
    mach_port_t name = MACH_PORT_NULL;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &name) != KERN_SUCCESS) {
        return nullptr;
    }
    CFMachPortRef mp = makeMachPort(name, true, callout, context);
    if (mp == nullptr) {
        // No object took over the new name, so it would leak if not destroyed here.
        mach_port_destroy(mach_task_self(), name);
        return nullptr;
    }
    if (shouldFreeInfo != nullptr) {
        *shouldFreeInfo = false;
    }
    return mp;
}

mach_port_t CFMachPortGetPort(CFMachPortRef port) {
    return port ? port->name : MACH_PORT_NULL;
}

void CFMachPortInvalidate(CFMachPortRef port) {
    // The exchange lets a single caller do the teardown, also when the destructor comes after an
    // explicit call.
    if (port == nullptr || !port->valid.exchange(false)) {
        return;
    }
    CFRunLoopSourceRef source = nullptr;
    {
        std::lock_guard lock(gLinkMutex);
        source = port->source;
        // The source's destructor needs this lock to clear the link, so the pointer is still
        // readable here. A source whose count has reached zero is refused; it has no registrations
        // left to remove.
        if (source != nullptr && !source->tryRetain()) {
            source = nullptr;
        }
    }
    if (source != nullptr) {
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
    if (port->ownsName) {
        mach_port_destroy(mach_task_self(), port->name);
    }
    if (port->context.release != nullptr && port->context.info != nullptr) {
        port->context.release(port->context.info);
    }
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
    if (port == nullptr || !port->valid.load()) {
        return nullptr;
    }
    std::lock_guard lock(gLinkMutex);
    if (port->source != nullptr) {
        CFRetain(port->source);
        return port->source;
    }
    // The new source's one reference goes to the caller. The port stores a plain pointer, because
    // retaining it would form a cycle in which neither object is freed.
    port->source = new QMHCFRunLoopSource(port);
    return port->source;
}
