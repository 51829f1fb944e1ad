#pragma once
// The objects behind xpc_object_t (internal).

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xpc/xpc.h"

struct QMHXPCType {
    const char* name;
};

struct QMHXPCObject {
    explicit QMHXPCObject(xpc_type_t type) : type(type) {}
    virtual ~QMHXPCObject() = default;
    QMHXPCObject(const QMHXPCObject&) = delete;
    QMHXPCObject& operator=(const QMHXPCObject&) = delete;

    void retain() {
        if (!immortal) {
            refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release() {
        if (!immortal && refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    const xpc_type_t type;
    std::atomic<long> refs{1};
    bool immortal = false;
};

namespace qmh::xpc {

// A descriptor owned by one object; closed with it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A reference held by a container or a smart holder.
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns.
    static Ref adopt(xpc_object_t o) {
        Ref r;
        r.o_ = o;
        return r;
    }
    // Adds a reference.
    static Ref retain(xpc_object_t o) {
        if (o != nullptr) {
            o->retain();
        }
        return adopt(o);
    }
    ~Ref() { reset(); }
    Ref(const Ref& r) : o_(r.o_) {
        if (o_ != nullptr) {
            o_->retain();
        }
    }
    Ref(Ref&& r) noexcept : o_(std::exchange(r.o_, nullptr)) {}
    Ref& operator=(Ref r) noexcept {
        std::swap(o_, r.o_);
        return *this;
    }
    void reset() {
        if (o_ != nullptr) {
            std::exchange(o_, nullptr)->release();
        }
    }
    xpc_object_t get() const { return o_; }
    xpc_object_t take() { return std::exchange(o_, nullptr); }
    explicit operator bool() const { return o_ != nullptr; }

private:
    xpc_object_t o_ = nullptr;
};

struct Uint64 : QMHXPCObject {
    explicit Uint64(std::uint64_t v) : QMHXPCObject(XPC_TYPE_UINT64), value(v) {}
    std::uint64_t value;
};

struct String : QMHXPCObject {
    explicit String(std::string t) : QMHXPCObject(XPC_TYPE_STRING), text(std::move(t)) {}
    std::string text;
};

struct Bool : QMHXPCObject {
    explicit Bool(bool v) : QMHXPCObject(XPC_TYPE_BOOL), value(v) {}
    bool value;
};

// Bytes of its own, or a range of a received frame's body that it keeps alive (large values
// are not copied out of the frame).
struct Data : QMHXPCObject {
    Data() : QMHXPCObject(XPC_TYPE_DATA) {}
    void assign(const std::uint8_t* p, std::size_t n) {
        own.assign(p, p + n);
        bytes = own.data();
        length = own.size();
    }
    void refer(std::shared_ptr<const void> frame, const std::uint8_t* p, std::size_t n) {
        shared = std::move(frame);
        bytes = p;
        length = n;
    }
    std::vector<std::uint8_t> own;
    std::shared_ptr<const void> shared;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

struct Array : QMHXPCObject {
    Array() : QMHXPCObject(XPC_TYPE_ARRAY) {}
    std::vector<Ref> items;
};

struct Dictionary : QMHXPCObject {
    Dictionary() : QMHXPCObject(XPC_TYPE_DICTIONARY) {}
    std::map<std::string, Ref, std::less<>> entries;
    // A received request: the id its reply answers. A reply: the request it answers.
    std::uint64_t requestId = 0;
    std::uint64_t replyTo = 0;
    bool expectsReply = false;
};

// Shared memory: a sealed memfd, the offset of the region in it and its declared size.
struct Shmem : QMHXPCObject {
    Shmem() : QMHXPCObject(XPC_TYPE_SHMEM) {}
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Whether a surface's rows lie within its memory: each row holds its pixels and every row
// ends inside the allocation. A surface that says otherwise would send its readers past it.
inline bool surfaceGeometryFits(std::uint64_t allocSize, std::uint32_t width, std::uint32_t height,
                                std::uint32_t bytesPerRow, std::uint32_t bytesPerElement) {
    return std::uint64_t{width} * bytesPerElement <= bytesPerRow &&
           std::uint64_t{bytesPerRow} * height <= allocSize;
}

// A surface as it travels: its memfd and description.
struct SurfaceObject : QMHXPCObject {
    SurfaceObject() : QMHXPCObject(XPC_TYPE_IOSURFACE) {}
    UniqueFd fd;
    std::uint64_t allocSize = 0;
    std::uint32_t width = 0, height = 0, bytesPerRow = 0, bytesPerElement = 0, pixelFormat = 0;
};

struct Error : QMHXPCObject {
    explicit Error(std::string d) : QMHXPCObject(XPC_TYPE_ERROR), description(std::move(d)) {}
    std::string description;
};

template <class T>
T* as(xpc_object_t o, xpc_type_t type) {
    return o != nullptr && o->type == type ? static_cast<T*>(o) : nullptr;
}

inline Dictionary* asDictionary(xpc_object_t o) {
    return as<Dictionary>(o, XPC_TYPE_DICTIONARY);
}

// Checks a received memory descriptor: a regular memfd sealed against shrinking that holds
// at least `end` bytes. Returns an error text, or null when it is fine.
const char* checkSealedMemfd(int fd, std::uint64_t end);
// A new sealed memfd of `size` bytes (page-rounded), or -1.
int createSealedMemfd(const char* name, std::uint64_t size);
// Maps `size` bytes of fd at `offset`, page-rounded, with a guard page after. Null on failure.
void* mapWithGuard(int fd, std::uint64_t offset, std::uint64_t size, std::size_t* mapped);
std::size_t pageRound(std::uint64_t size);

}  // namespace qmh::xpc
