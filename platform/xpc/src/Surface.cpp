/*
 * Gives pixel memory an identity that processes can share: each surface sits on a sealed memory
 * file and travels as a descriptor. IOSurfaceCreate takes the geometry from a dictionary and makes
 * the file, while IOSurfaceLookupFromXPCObject starts from a received descriptor. Both end in
 * finish, which maps the file and enters the surface in gSurfaces by device and inode. That table
 * holds plain pointers without a reference, so the destructor takes its entry out under the mutex
 * that a lookup holds while it tries to retain.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>

#include "Objects.h"
#include "diag/Diagnostics.h"
#include "runloop/CFObject.h"
#include "xpc/Codec.h"
#include "xpc/IOSurface.h"

using namespace qmh::xpc;

namespace {

constexpr CFTypeID kSurfaceTypeID = 0x10001;

// Surfaces of this process by the identity of their memory file, so that a lookup of a
// surface this process already holds gives that surface.
using FileKey = std::pair<dev_t, ino_t>;
std::mutex gMutex;
std::map<FileKey, QMHIOSurface*> gSurfaces;

}  // namespace

struct QMHIOSurface : qmh::cf::Object {
    QMHIOSurface() : qmh::cf::Object(kSurfaceTypeID, true) {}
    ~QMHIOSurface() override {
        {
            std::lock_guard lock(gMutex);
            auto it = gSurfaces.find(key);
            // The entry may already belong to another surface over the same file: a lookup that
            // cannot retain this one builds a new one, and finish then overwrites the entry.
            // Erasing by key alone would drop the newer surface.
            if (it != gSurfaces.end() && it->second == this) {
                gSurfaces.erase(it);
            }
        }
        if (base != nullptr) {
            unmapShmem(base, mapped);
        }
    }

    UniqueFd fd;
    FileKey key{};
    void* base = nullptr;
    // The length mapWithGuard reported, which unmapShmem must get back; allocSize is only what was
    // asked for.
    std::size_t mapped = 0;
    std::uint64_t allocSize = 0;
    std::uint32_t width = 0, height = 0, bytesPerRow = 0, bytesPerElement = 0, pixelFormat = 0;
    std::atomic<std::int32_t> useCount{0};
};

const CFStringRef kIOSurfaceWidth = CFSTR("IOSurfaceWidth");
const CFStringRef kIOSurfaceHeight = CFSTR("IOSurfaceHeight");
const CFStringRef kIOSurfaceBytesPerRow = CFSTR("IOSurfaceBytesPerRow");
const CFStringRef kIOSurfaceBytesPerElement = CFSTR("IOSurfaceBytesPerElement");
const CFStringRef kIOSurfacePixelFormat = CFSTR("IOSurfacePixelFormat");
const CFStringRef kIOSurfaceAllocSize = CFSTR("IOSurfaceAllocSize");

namespace {

// A missing key, a value that is no number, a failed conversion and a negative number all give 0,
// which callers treat as "not given".
std::uint64_t number(CFDictionaryRef d, CFStringRef key) {
    auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(d, key));
    std::int64_t v = 0;
    if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID() ||
        !CFNumberGetValue(n, kCFNumberSInt64Type, &v) || v < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(v);
}

// Registers and maps; on failure the surface is dropped and null returned.
IOSurfaceRef finish(QMHIOSurface* s) {
    struct stat st {};
    if (::fstat(s->fd.get(), &st) != 0) {
        s->release();
        return nullptr;
    }
    s->base = mapWithGuard(s->fd.get(), 0, s->allocSize, &s->mapped);
    if (s->base == nullptr) {
        QMH_DIAG("cannot map a surface of %llu bytes",
                 static_cast<unsigned long long>(s->allocSize));
        s->release();
        return nullptr;
    }
    s->key = {st.st_dev, st.st_ino};
    // Locked only after the last failure path: release may run the destructor, which locks this
    // non-recursive mutex itself.
    std::lock_guard lock(gMutex);
    gSurfaces[s->key] = s;
    return s;
}

}  // namespace

IOSurfaceRef IOSurfaceCreate(CFDictionaryRef properties) {
    if (properties == nullptr) {
        return nullptr;
    }
    auto* s = new QMHIOSurface;
    s->width = static_cast<std::uint32_t>(number(properties, kIOSurfaceWidth));
    s->height = static_cast<std::uint32_t>(number(properties, kIOSurfaceHeight));
    s->bytesPerElement = static_cast<std::uint32_t>(number(properties, kIOSurfaceBytesPerElement));
    s->bytesPerRow = static_cast<std::uint32_t>(number(properties, kIOSurfaceBytesPerRow));
    s->pixelFormat = static_cast<std::uint32_t>(number(properties, kIOSurfacePixelFormat));
    // Multiplied in 64 bits so that it cannot wrap. A width of 0x40000000 with 8 bytes each gives
    // 0x200000000, which no 32-bit row can hold, so bytesPerRow stays 0 for the geometry check to
    // judge.
    const std::uint64_t pixelBytes = std::uint64_t{s->width} * s->bytesPerElement;
    if (s->bytesPerRow == 0 && pixelBytes <= UINT32_MAX) {
        s->bytesPerRow = static_cast<std::uint32_t>(pixelBytes);
    }
    s->allocSize = number(properties, kIOSurfaceAllocSize);
    // Without a given size the rows decide it: 64 by 32 elements of 4 bytes make rows of 256 and
    // 8192 bytes in all.
    if (s->allocSize == 0) {
        s->allocSize = std::uint64_t{s->bytesPerRow} * s->height;
    }
    if (s->allocSize == 0 || s->allocSize > kMaxSharedSize ||
        !surfaceGeometryFits(s->allocSize, s->width, s->height, s->bytesPerRow,
                             s->bytesPerElement)) {
        s->release();
        return nullptr;
    }
    s->fd.reset(createSealedMemfd("IOSurface", s->allocSize));
    if (!s->fd) {
        s->release();
        return nullptr;
    }
    return finish(s);
}

void* IOSurfaceGetBaseAddress(IOSurfaceRef s) {
    return s ? s->base : nullptr;
}

std::size_t IOSurfaceGetAllocSize(IOSurfaceRef s) {
    return s ? static_cast<std::size_t>(s->allocSize) : 0;
}

std::size_t IOSurfaceGetHeight(IOSurfaceRef s) {
    return s ? s->height : 0;
}

std::size_t IOSurfaceGetBytesPerRow(IOSurfaceRef s) {
    return s ? s->bytesPerRow : 0;
}

void IOSurfaceIncrementUseCount(IOSurfaceRef s) {
    if (s != nullptr) {
        s->useCount.fetch_add(1);
    }
}

void IOSurfaceDecrementUseCount(IOSurfaceRef s) {
    if (s != nullptr) {
        s->useCount.fetch_sub(1);
    }
}

std::int32_t IOSurfaceGetUseCount(IOSurfaceRef s) {
    return s ? s->useCount.load() : 0;
}

xpc_object_t IOSurfaceCreateXPCObject(IOSurfaceRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    // The object gets a descriptor of its own, so it and the surface can be released in either
    // order.
    const int fd = ::fcntl(s->fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    auto* o = new SurfaceObject;
    o->fd.reset(fd);
    o->allocSize = s->allocSize;
    o->width = s->width;
    o->height = s->height;
    o->bytesPerRow = s->bytesPerRow;
    o->bytesPerElement = s->bytesPerElement;
    o->pixelFormat = s->pixelFormat;
    return o;
}

IOSurfaceRef IOSurfaceLookupFromXPCObject(xpc_object_t object) {
    auto* o = as<SurfaceObject>(object, XPC_TYPE_IOSURFACE);
    if (o == nullptr || !o->fd) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(o->fd.get(), &st) != 0) {
        return nullptr;
    }
    {
        std::lock_guard lock(gMutex);
        auto it = gSurfaces.find({st.st_dev, st.st_ino});
        // A surface whose last reference has just gone can still be listed while its destructor
        // waits for gMutex. The pointer is valid for as long as the lock is held, but tryRetain
        // fails, and the code below builds a fresh surface.
        if (it != gSurfaces.end() && it->second->tryRetain()) {
            return it->second;
        }
    }
    // A non-null result is a refusal, so memory from outside is not mapped until its file has
    // passed for the announced size.
    if (checkSealedMemfd(o->fd.get(), o->allocSize) != nullptr) {
        return nullptr;
    }
    auto* s = new QMHIOSurface;
    s->fd.reset(::fcntl(o->fd.get(), F_DUPFD_CLOEXEC, 0));
    s->allocSize = o->allocSize;
    s->width = o->width;
    s->height = o->height;
    s->bytesPerRow = o->bytesPerRow;
    s->bytesPerElement = o->bytesPerElement;
    s->pixelFormat = o->pixelFormat;
    if (!s->fd) {
        s->release();
        return nullptr;
    }
    return finish(s);
}

std::size_t qmh::xpc::liveSurfaceCount() {
    std::lock_guard lock(gMutex);
    return gSurfaces.size();
}
