// The port name table: names carry a tag, generation bits and a slot index, so a stale or
// foreign name is refused instead of reaching a newer port.
#include <deque>
#include <mutex>
#include <vector>

#include "runloop/Mach.h"
#include "runloop/Port.h"

namespace qmh::runloop {
namespace {

constexpr std::uint32_t kTag = 0x3u << 28;
constexpr std::uint32_t kTagMask = 0xFu << 28;
constexpr int kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = 0xFFu;
constexpr std::size_t kReuseDelay = 1024;
constexpr mach_port_t kTaskSelf = 0x10000103;

struct Slot {
    std::uint32_t generation = 1;
    std::shared_ptr<Port> port;
    int refs = 0;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots{1};           // index 0 is never used
    std::deque<std::uint32_t> freeSlots;  // oldest first
    std::size_t live = 0;

    Slot* find(mach_port_t name) {
        if ((name & kTagMask) != kTag) {
            return nullptr;
        }
        std::uint32_t index = name & kIndexMask;
        std::uint32_t generation = (name >> kIndexBits) & kGenerationMask;
        if (index == 0 || index >= slots.size()) {
            return nullptr;
        }
        Slot& s = slots[index];
        if (!s.port || s.generation != generation) {
            return nullptr;
        }
        return &s;
    }

    // Takes the port out of its slot; the caller destroys it outside the lock.
    std::shared_ptr<Port> release(mach_port_t name) {
        Slot& s = slots[name & kIndexMask];
        std::shared_ptr<Port> port = std::move(s.port);
        s.refs = 0;
        s.generation = (s.generation + 1) & kGenerationMask;
        if (s.generation == 0) {
            s.generation = 1;
        }
        freeSlots.push_back(name & kIndexMask);
        --live;
        return port;
    }
};

Table& table() {
    static Table* t = new Table;  // outlives every static destructor that may free a port
    return *t;
}

}  // namespace

std::shared_ptr<Port> portForName(mach_port_t name) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Slot* s = t.find(name);
    return s ? s->port : nullptr;
}

std::size_t livePortCount() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.live;
}

}  // namespace qmh::runloop

using qmh::runloop::Port;
using qmh::runloop::table;

mach_port_t mach_task_self() {
    return qmh::runloop::kTaskSelf;
}

kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right,
                                 mach_port_name_t* name) {
    if (task != qmh::runloop::kTaskSelf) {
        return KERN_INVALID_TASK;
    }
    if (name == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    if (right != MACH_PORT_RIGHT_RECEIVE) {
        return KERN_INVALID_VALUE;
    }
    std::shared_ptr<Port> port = Port::create();
    if (!port) {
        return KERN_RESOURCE_SHORTAGE;
    }
    auto& t = table();
    std::lock_guard lock(t.mutex);
    std::uint32_t index;
    // A freed slot waits behind kReuseDelay others, so a stale name meets its generation
    // again only after 255 * kReuseDelay deallocations, not after 255.
    bool full = t.slots.size() > qmh::runloop::kIndexMask;
    if (t.freeSlots.size() > qmh::runloop::kReuseDelay || (full && !t.freeSlots.empty())) {
        index = t.freeSlots.front();
        t.freeSlots.pop_front();
    } else {
        if (full) {
            return KERN_RESOURCE_SHORTAGE;
        }
        index = static_cast<std::uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    auto& s = t.slots[index];
    *name = qmh::runloop::kTag | (s.generation << qmh::runloop::kIndexBits) | index;
    port->setName(*name);
    s.port = std::move(port);
    s.refs = 1;
    ++t.live;
    return KERN_SUCCESS;
}

namespace {
kern_return_t modifyRefs(ipc_space_t task, mach_port_name_t name, int delta, bool destroyAll) {
    if (task != qmh::runloop::kTaskSelf) {
        return KERN_INVALID_TASK;
    }
    std::shared_ptr<Port> dead;
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        auto* s = t.find(name);
        if (s == nullptr) {
            return KERN_INVALID_NAME;
        }
        if (!destroyAll && s->refs + delta < 0) {
            return KERN_INVALID_VALUE;
        }
        s->refs += delta;
        if (destroyAll || s->refs == 0) {
            dead = t.release(name);
        }
    }
    if (dead) {
        dead->destroy();
    }
    return KERN_SUCCESS;
}
}  // namespace

kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
    // The task and the IOKit master port are send rights to objects that live as long as the
    // process; giving one back changes nothing.
    if (task == qmh::runloop::kTaskSelf &&
        (name == qmh::runloop::kTaskSelf || name == qmh::runloop::kMasterPortName)) {
        return KERN_SUCCESS;
    }
    return modifyRefs(task, name, -1, false);
}

kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name) {
    return modifyRefs(task, name, 0, true);
}

kern_return_t mach_port_mod_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta) {
    if (right != MACH_PORT_RIGHT_RECEIVE) {
        return KERN_INVALID_RIGHT;
    }
    if (delta == 0) {
        return task == qmh::runloop::kTaskSelf ? KERN_SUCCESS : KERN_INVALID_TASK;
    }
    // A receive right is held once: giving it up destroys the port.
    return delta < 0 ? modifyRefs(task, name, 0, true) : modifyRefs(task, name, delta, false);
}

mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option,
                           mach_msg_size_t send_size, mach_msg_size_t rcv_size,
                           mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t /*notify*/) {
    if (msg == nullptr) {
        return (option & MACH_SEND_MSG) ? MACH_SEND_INVALID_DATA : MACH_RCV_INVALID_NAME;
    }
    if (option & MACH_SEND_MSG) {
        std::shared_ptr<Port> port = qmh::runloop::portForName(msg->msgh_remote_port);
        if (!port) {
            return MACH_SEND_INVALID_DEST;
        }
        // A waiting send blocks until there is room; with a time-out this layer does not wait.
        kern_return_t kr = port->send(msg, send_size, (option & MACH_SEND_TIMEOUT) == 0);
        if (kr != MACH_MSG_SUCCESS) {
            return kr;
        }
    }
    if (option & MACH_RCV_MSG) {
        std::shared_ptr<Port> port = qmh::runloop::portForName(rcv_name);
        if (!port) {
            return MACH_RCV_INVALID_NAME;
        }
        std::size_t size = 0;
        int wait = (option & MACH_RCV_TIMEOUT) ? static_cast<int>(timeout) : -1;
        return port->receiveWaiting(msg, rcv_size, &size, wait);
    }
    return MACH_MSG_SUCCESS;
}
