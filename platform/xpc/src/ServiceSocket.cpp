// Service names, socket paths and socket activation.
#include "ServiceSocket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "diag/Diagnostics.h"
#include "xpc/xpc.h"

namespace qmh::xpc {

namespace {

// Descriptors socket activation handed over that a listener has taken already.
std::mutex gActivationMutex;
// Guarded by gActivationMutex. Entries are not removed, so a number stays taken even after its
// listener closes the descriptor and the system reuses the number.
std::set<int> gActivationTaken;

}  // namespace

bool validServiceName(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '.') {
        return false;
    }
    // Length is counted in bytes. The null and empty tests above must come first, since strlen and
    // name[0] need a real string.
    const std::size_t n = std::strlen(name);
    return n <= 100 && std::strchr(name, '/') == nullptr;
}

bool socketPath(const std::string& name, sockaddr_un& addr, socklen_t& length) {
    const std::string path = std::string(serviceDirectory()) + "/" + name;
    // Leaves room for the terminating zero: with the 108 bytes Linux gives sun_path, a 107-byte
    // path fits and a 108-byte one does not. On failure addr and length are left untouched.
    if (path.size() >= sizeof addr.sun_path) {
        return false;
    }
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

int activatedSocket(const std::string& name) {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    // The variables are inherited by child processes, so LISTEN_PID must name this very process
    // before the descriptors are taken as its own.
    if (pid == nullptr || fds == nullptr || std::strtol(pid, nullptr, 10) != ::getpid()) {
        return -1;
    }
    const long count = std::strtol(fds, nullptr, 10);
    if (count <= 0 || count > 64) {
        return -1;
    }
    std::vector<std::string> names;
    if (const char* n = std::getenv("LISTEN_FDNAMES")) {
        std::string all = n;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = all.find(':', start);
            // Empty fields are kept so that positions still match descriptors: "a::b" gives "a",
            // "" and "b". For the last field the count is huge, and substr cuts it at the end of
            // the string.
            names.push_back(all.substr(start, colon - start));
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    std::lock_guard lock(gActivationMutex);
    for (long i = 0; i < count; ++i) {
        // Under systemd's protocol the descriptors start at 3, after the standard streams.
        const int fd = 3 + static_cast<int>(i);
        const bool named = static_cast<std::size_t>(i) < names.size();
        // A descriptor without a name is accepted only when it is the sole one; with several,
        // there is no telling which service it belongs to.
        if (named ? names[static_cast<std::size_t>(i)] != name : count != 1) {
            continue;
        }
        if (gActivationTaken.count(fd) != 0) {
            continue;
        }
        int type = 0, listening = 0;
        socklen_t len = sizeof type;
        sockaddr_storage addr{};
        socklen_t alen = sizeof addr;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0 ||
            addr.ss_family != AF_UNIX) {
            QMH_DIAG("activation descriptor %d is not a listening Unix stream socket", fd);
            continue;
        }
        // Marked while the lock is held, so two listeners of the same name get different
        // descriptors.
        gActivationTaken.insert(fd);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }
    return -1;
}

}  // namespace qmh::xpc

// An empty variable counts as unset. The result may point into the environment, so copy it before
// anything changes the variable.
const char* qmh::xpc::serviceDirectory() {
    const char* dir = std::getenv("QMH_XPC_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/run/ombrelstream";
}
