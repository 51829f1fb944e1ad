// Which client processes the service serves. The service drives a card for whoever talks to
// it, so not any local process may: root, the service's own user, and the users and groups
// an administrator lists.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "xpc-service/XPCEndPoint.h"

namespace {

// A decimal user or group id; a number no id can have (past 32 bits, or the all-ones value
// that stands for no id) is none, so that it never wraps round to another one.
bool parseId(const std::string& text, unsigned long& id) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    id = std::strtoul(text.c_str(), nullptr, 10);
    static_assert(sizeof(uid_t) == sizeof(std::uint32_t) && sizeof(gid_t) == sizeof(uid_t));
    if (errno == ERANGE || id >= std::numeric_limits<std::uint32_t>::max()) {
        id = std::numeric_limits<std::uint32_t>::max();
    }
    return true;
}

bool userMatches(const std::string& entry, uid_t uid) {
    unsigned long id = 0;
    if (parseId(entry, id)) {
        return id != std::numeric_limits<std::uint32_t>::max() && id == uid;
    }
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    return ::getpwnam_r(entry.c_str(), &pw, buffer, sizeof buffer, &found) == 0 &&
           found != nullptr && found->pw_uid == uid;
}

bool groupMatches(const std::string& entry, const gid_t* groups, std::size_t count) {
    unsigned long id = 0;
    gid_t gid;
    if (parseId(entry, id)) {
        if (id == std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        gid = static_cast<gid_t>(id);
    } else {
        group gr{};
        group* found = nullptr;
        char buffer[4096];
        if (::getgrnam_r(entry.c_str(), &gr, buffer, sizeof buffer, &found) != 0 ||
            found == nullptr) {
            return false;
        }
        gid = found->gr_gid;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (groups[i] == gid) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool xpcPeerAllowed(uid_t uid, const gid_t* groups, std::size_t groupCount, const char* allowList) {
    if (uid == static_cast<uid_t>(-1)) {
        return false;  // credentials unknown
    }
    if (uid == 0 || uid == ::geteuid()) {
        return true;
    }
    if (allowList == nullptr) {
        return false;
    }
    const std::string list = allowList;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        std::string entry = list.substr(start, comma - start);
        const auto first = entry.find_first_not_of(' ');
        const auto last = entry.find_last_not_of(' ');
        entry = first == std::string::npos ? "" : entry.substr(first, last - first + 1);
        if (!entry.empty()) {
            if (entry[0] == '@' ? groupMatches(entry.substr(1), groups, groupCount)
                                : userMatches(entry, uid)) {
                return true;
            }
        }
        start = comma + 1;
    }
    return false;
}
