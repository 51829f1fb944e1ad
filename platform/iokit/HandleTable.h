#pragma once
// Names for IOKit objects: a reference count per name, one name per object, generation bits
// against stale names. Method calls take a pin, a lock-free hold that keeps the object from
// being closed or destroyed while the call runs; closing waits for pins to drain.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runloop/Mach.h"

namespace qmh::iokit {

enum class Kind : std::uint8_t {
    kService,
    kIterator,
    kConnection,
    kMatchNotification,
    kInterestNotification,
};

class Object {
public:
    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Kind kind() const { return kind_; }
    virtual const char* ioClass() const = 0;
    // Called once when the object is closed (IOServiceClose), after pins drained.
    virtual void close() {}

private:
    Kind kind_;
};

class HandleTable {
    struct Slot {
        std::atomic<std::uint32_t> pins{1u << 31};  // count, plus kClosing unless open
        std::atomic<std::uint32_t> generation{1};
        Object* raw = nullptr;
        std::shared_ptr<Object> owner;
        int refs = 0;
        bool dying = false;
    };

public:
    static constexpr std::uint32_t kClosing = 1u << 31;
    static constexpr std::uint32_t kTag = 0x5u << 28;
    static constexpr std::uint32_t kTagMask = 0xFu << 28;
    static constexpr int kIndexBits = 20;
    static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr std::uint32_t kGenerationMask = 0xFF;
    static constexpr std::uint32_t kChunkBits = 10;
    static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr std::uint32_t kChunkCount = (1u << kIndexBits) / kChunkSize;

    // A hold on a live, open object; empty when the name is stale, closed or of no object.
    class Pin {
    public:
        Pin() = default;
        Pin(Pin&& o) noexcept : slot_(o.slot_), object_(o.object_) { o.slot_ = nullptr; }
        Pin& operator=(Pin&&) = delete;
        Pin(const Pin&) = delete;
        ~Pin() {
            if (slot_ != nullptr) {
                HandleTable::unpin(slot_);
            }
        }
        explicit operator bool() const { return object_ != nullptr; }
        Object* get() const { return object_; }

    private:
        friend class HandleTable;
        Pin(Slot* slot, Object* object) : slot_(slot), object_(object) {}
        Slot* slot_ = nullptr;
        Object* object_ = nullptr;
    };

    static HandleTable& instance();

    // A name for `object`: its existing name with one more reference, or a new name.
    // 0 when the table is full.
    mach_port_t insert(std::shared_ptr<Object> object);
    kern_return_t retain(mach_port_t name);
    // Drops one reference; the last one waits for pins to drain and destroys the object's
    // hold (outside the table's lock).
    kern_return_t release(mach_port_t name);
    // The object behind a name (a new shared hold), or null. Closed objects are returned too.
    std::shared_ptr<Object> get(mach_port_t name);
    // Closes the object: no pin succeeds afterwards; waits for pins to drain, then calls
    // Object::close(). False when the name is stale or the object closed already.
    bool close(mach_port_t name);

    // Lock-free: a hold on the open object behind `name`.
    Pin pin(mach_port_t name) {
        if ((name & kTagMask) != kTag) {
            return {};
        }
        std::uint32_t index = name & kIndexMask;
        Slot* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
        if (chunk == nullptr) {
            return {};
        }
        Slot* slot = &chunk[index & (kChunkSize - 1)];
        std::uint32_t before = slot->pins.fetch_add(1, std::memory_order_acquire);
        if ((before & kClosing) != 0 || slot->generation.load(std::memory_order_acquire) !=
                                            ((name >> kIndexBits) & kGenerationMask)) {
            unpin(slot);
            return {};
        }
        return Pin(slot, slot->raw);
    }

    std::size_t liveCount();

private:
    HandleTable() = default;
    static void unpin(Slot* slot) {
        std::uint32_t before = slot->pins.fetch_sub(1, std::memory_order_release);
        if ((before & kClosing) != 0 && (before & ~kClosing) == 1) {
            slot->pins.notify_all();
        }
    }
    static void drain(Slot* slot);
    Slot* slotAt(std::uint32_t index) const;
    // The live slot of a name (not dying), under mutex_.
    Slot* findLocked(mach_port_t name) const;

    std::mutex mutex_;
    std::array<std::atomic<Slot*>, kChunkCount> chunks_{};
    std::uint32_t nextIndex_ = 1;  // index 0 is never handed out
    std::vector<std::uint32_t> free_;
    std::unordered_map<const Object*, std::uint32_t> names_;
    std::size_t live_ = 0;
};

}  // namespace qmh::iokit
