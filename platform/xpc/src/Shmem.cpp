// Shared memory as sealed memfds. A receiver maps at the declared size and relies on the
// seal: the sender cannot shrink the file under the mapping (which would raise SIGBUS here).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Objects.h"
#include "diag/Diagnostics.h"
#include "xpc/Codec.h"

namespace qmh::xpc {
namespace {

// Turns memory into sealed memfds that can be sent, and maps such memfds with a guard page behind
// them. On the sending side, xpc_shmem_create looks the region up in /proc/self/maps, then finds
// the memfd behind it or moves the memory into a new one. On the receiving side,
// shmemCreateFromDescriptor checks a descriptor and wraps it, xpc_shmem_map maps it and unmapShmem
// undoes that. Two tables keyed by start address, under one mutex, remember the guarded mappings
// and the converted regions.
constexpr std::size_t kPage = 4096;

// Guards both tables. xpc_shmem_create holds it throughout, so the helpers it calls must not lock
// it again.
std::mutex gMutex;
// Mappings made by mapWithGuard: start -> length including the guard page.
std::unordered_map<std::uintptr_t, std::size_t> gGuarded;
// Anonymous regions turned into memfds: start -> (length, the memfd kept for later sends).
struct Converted {
    std::size_t length;
    int fd;
};
std::unordered_map<std::uintptr_t, Converted> gConverted;

struct MapsLine {
    std::uintptr_t start = 0, end = 0;
    bool shared = false;
    bool writable = false;
    std::uint64_t offset = 0;
    unsigned major = 0, minor = 0;
    std::uint64_t inode = 0;
    std::string path;
};

// Finds the one mapping that holds the whole region. The end is exclusive: in 0x10000-0x14000,
// address 0x12000 with length 0x2000 fits and with 0x3000 does not. Neighbouring mappings are not
// joined, even if they are alike.
bool findMapping(std::uintptr_t address, std::size_t length, MapsLine& out) {
    FILE* f = std::fopen("/proc/self/maps", "re");
    if (f == nullptr) {
        return false;
    }
    char line[4096];
    bool found = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        MapsLine m;
        char perms[8] = {};
        int pathAt = 0;
        // %n is not counted in sscanf's result, so 7 means every field before the path was read.
        // pathAt then gives where the path starts, which for plain anonymous memory is the end of
        // the line.
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %" SCNx64 " %x:%x %" SCNu64 " %n",
                        &m.start, &m.end, perms, &m.offset, &m.major, &m.minor, &m.inode,
                        &pathAt) < 7) {
            continue;
        }
        if (address < m.start || address >= m.end) {
            continue;
        }
        if (address + length > m.end) {
            break;  // the region spans mappings
        }
        m.writable = perms[1] == 'w';
        m.shared = perms[3] == 's';
        m.path = line + pathAt;
        while (!m.path.empty() && (m.path.back() == '\n' || m.path.back() == ' ')) {
            m.path.pop_back();
        }
        out = m;
        found = true;
        break;
    }
    std::fclose(f);
    return found;
}

// Inode numbers are unique only within one device, so the device numbers must match as well.
bool sameFile(int fd, const MapsLine& m) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_ino == m.inode && major(st.st_dev) == m.major &&
           minor(st.st_dev) == m.minor;
}

// A descriptor of the file behind a shared mapping, found among this process's descriptors.
int descriptorOf(const MapsLine& m) {
    int result = -1;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            const long n = std::strtol(e->d_name, &end, 10);
            // Skips "." and "..", and the descriptor opendir itself is using.
            if (end == e->d_name || *end != '\0' || n == ::dirfd(dir)) {
                continue;
            }
            // The duplicate is what gets tested and returned, so another thread closing n in
            // between cannot change the answer. Duplicates that do not match are closed.
            const int dup = ::fcntl(static_cast<int>(n), F_DUPFD_CLOEXEC, 0);
            if (dup >= 0 && sameFile(dup, m)) {
                result = dup;
                break;
            }
            if (dup >= 0) {
                ::close(dup);
            }
        }
        ::closedir(dir);
    }
    // The file may be mapped with no descriptor left open. The kernel then offers it under the
    // mapping's exact address range, opened with no more access than the mapping has.
    if (result < 0) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/map_files/%" PRIxPTR "-%" PRIxPTR, m.start,
                      m.end);
        result = ::open(path, (m.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    }
    return result;
}

bool sealShrink(int fd) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0) {
        return false;
    }
    // A memfd that already has the seal is accepted without adding it, which matters if its owner
    // has locked the set of seals.
    return (seals & F_SEAL_SHRINK) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) == 0;
}

// Moves anonymous memory into a new memfd mapped at the same address, contents kept.
int convertAnonymous(void* region, std::size_t length, const MapsLine& m) {
    const std::size_t size = pageRound(length);
    const int fd = createSealedMemfd("xpc-shmem", size);
    if (fd < 0) {
        return -1;
    }
    const auto* p = static_cast<const std::uint8_t*>(region);
    // pwrite may write less than asked, so the loop goes on from where it stopped. Reading up to
    // the rounded size stays inside the mapping, because mappings end on page boundaries.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    const int prot = PROT_READ | (m.writable ? PROT_WRITE : 0);
    // MAP_FIXED replaces the old pages at the same address, so the caller's pointers stay valid.
    // The old contents vanish here, which is why the memfd must be completely filled first.
    if (::mmap(region, size, prot, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Rounds up to whole pages: 1 and 4096 give 4096, 4097 gives 8192, and 0 stays 0.
std::size_t pageRound(std::uint64_t size) {
    return static_cast<std::size_t>((size + kPage - 1) / kPage * kPage);
}

const char* checkSealedMemfd(int fd, std::uint64_t end) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return "descriptor is not a memory file";
    }
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0) {
        return "descriptor is not a memfd";
    }
    // Tested before the size: once shrinking is sealed off, the file can only grow, so the size
    // read above remains a lower bound.
    if ((seals & F_SEAL_SHRINK) == 0) {
        return "memfd is not sealed against shrinking";
    }
    if (static_cast<std::uint64_t>(st.st_size) < end) {
        return "memfd is shorter than declared";
    }
    return nullptr;
}

int createSealedMemfd(const char* name, std::uint64_t size) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    // Only shrinking is sealed; the memory can still be written and the file can still grow.
    if (::ftruncate(fd, static_cast<off_t>(pageRound(size))) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void* mapWithGuard(int fd, std::uint64_t offset, std::uint64_t size, std::size_t* mapped) {
    const std::size_t length = pageRound(size);
    // Reserves the data and the guard in one piece, then lays the file over the front, so nothing
    // else can land right behind it. For 5000 bytes the data takes 8192, the reservation is 12288,
    // and an access at base + 8192 faults.
    void* base = ::mmap(nullptr, length + kPage, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    // A shared writable mapping of a read-only descriptor would be refused, so the protection
    // follows how the descriptor was opened.
    const int prot = access == O_RDONLY ? PROT_READ : PROT_READ | PROT_WRITE;
    if (::mmap(base, length, prot, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(offset)) ==
        MAP_FAILED) {
        ::munmap(base, length + kPage);
        return nullptr;
    }
    {
        std::lock_guard lock(gMutex);
        gGuarded[reinterpret_cast<std::uintptr_t>(base)] = length + kPage;
    }
    *mapped = length;
    return base;
}

xpc_object_t shmemCreateFromDescriptor(int fd, std::uint64_t offset, std::size_t length) {
    // Takes over fd at once, so it is closed on the failure path as well.
    UniqueFd owned(fd);
    if (fd < 0 || length == 0 || length > kMaxSharedSize || offset % kPage != 0 ||
        checkSealedMemfd(fd, offset + length) != nullptr) {
        QMH_DIAG("shared memory needs a sealed memfd of 1 to %llu bytes",
                 static_cast<unsigned long long>(kMaxSharedSize));
        return nullptr;
    }
    auto* s = new Shmem;
    s->fd = std::move(owned);
    s->offset = offset;
    s->size = length;
    return s;
}

int unmapShmem(void* address, std::size_t length) {
    {
        std::lock_guard lock(gMutex);
        auto it = gGuarded.find(reinterpret_cast<std::uintptr_t>(address));
        if (it != gGuarded.end()) {
            // The caller knows the length without the guard page; the recorded one includes it, so
            // both go together. The entry is erased before munmap, because afterwards another
            // thread could map and record the same address. An address not in the table is
            // unmapped with the length given.
            length = it->second;
            gGuarded.erase(it);
        }
    }
    return ::munmap(address, length);
}

}  // namespace qmh::xpc

using namespace qmh::xpc;

xpc_object_t xpc_shmem_create(void* region, std::size_t length) {
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    if (region == nullptr || length == 0 || length > kMaxSharedSize || start % 4096 != 0) {
        QMH_DIAG("xpc_shmem_create needs a page-aligned region of 1 to %llu bytes",
                 static_cast<unsigned long long>(kMaxSharedSize));
        return nullptr;
    }
    std::lock_guard lock(gMutex);
    MapsLine m;
    if (!findMapping(start, length, m)) {
        QMH_DIAG("xpc_shmem_create: %p is not one mapping of %zu bytes", region, length);
        return nullptr;
    }
    int fd = -1;
    std::uint64_t offset = 0;
    auto converted = gConverted.find(start);
    // The region was converted by an earlier call, so its memfd is used again and both objects
    // share the same memory. sameFile makes sure the address has not been reused for something
    // else. The offset stays 0, since the region starts the file.
    if (converted != gConverted.end() && m.shared && sameFile(converted->second.fd, m)) {
        fd = ::fcntl(converted->second.fd, F_DUPFD_CLOEXEC, 0);
    } else if (m.shared && m.inode != 0 && m.path.rfind("/memfd:", 0) == 0) {
        fd = descriptorOf(m);
        // Adds the region's place in the mapping to the mapping's place in the file: mapped at
        // 0x10000 from offset 0x1000, a region at 0x12000 starts at 0x3000.
        offset = m.offset + (start - m.start);
    } else if (m.inode == 0 || m.path == "/dev/zero (deleted)" || m.path.rfind("/SYSV", 0) == 0) {
        if (converted != gConverted.end()) {
            ::close(converted->second.fd);  // stale: that region was unmapped since
            gConverted.erase(converted);
        }
        fd = convertAnonymous(region, length, m);
        if (fd >= 0) {
            // The table keeps a duplicate of its own, as the first descriptor goes to the new
            // object and is closed with it.
            gConverted[start] = {length, ::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
        }
    }
    if (fd < 0) {
        QMH_DIAG("xpc_shmem_create: the memory at %p cannot be shared", region);
        return nullptr;
    }
    if (!sealShrink(fd)) {
        QMH_DIAG("xpc_shmem_create: the memory at %p cannot be sealed", region);
        ::close(fd);
        return nullptr;
    }
    auto* s = new Shmem;
    s->fd.reset(fd);
    s->offset = offset;
    s->size = length;
    return s;
}

// Returns the page-rounded length, so an object of 5000 bytes gives 8192; the guard page is not
// counted. On failure it returns 0 and leaves *region as it was.
std::size_t xpc_shmem_map(xpc_object_t shmem, void** region) {
    auto* s = as<Shmem>(shmem, XPC_TYPE_SHMEM);
    if (s == nullptr || region == nullptr) {
        return 0;
    }
    std::size_t mapped = 0;
    void* p = mapWithGuard(s->fd.get(), s->offset, s->size, &mapped);
    if (p == nullptr) {
        return 0;
    }
    *region = p;
    return mapped;
}
