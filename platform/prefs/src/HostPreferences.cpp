/*
 * Turns a domain name into a store on `<directory>/<domain>.plist`, with file mode 0644 and folder
 * mode 0755. The directory is looked up at construction, so a later change of the environment does
 * not move an existing object.
 */
#include "prefs/HostPreferences.h"

#include <cstdlib>

namespace qmh::prefs {

std::filesystem::path hostPreferencesDirectory() {
    const char* overridden = ::secure_getenv("QMH_PREFS_DIR");
    if (overridden != nullptr && overridden[0] != '\0')
        return overridden;
    return std::filesystem::path(kDefaultHostPreferencesDirectory);
}

bool isValidDomainName(std::string_view domain) {
    return !domain.empty() && domain.front() != '.' && domain.find('/') == std::string_view::npos &&
           domain.find('\0') == std::string_view::npos;
}

namespace {
std::filesystem::path domainFile(std::string_view domain) {
    // The empty path makes the store's load and synchronize fail.
    if (!isValidDomainName(domain))
        return {};
    return hostPreferencesDirectory() / (std::string(domain) + ".plist");
}
}  // namespace

HostPreferences::HostPreferences(std::string_view domain) : Store(domainFile(domain), 0644, 0755) {}

}  // namespace qmh::prefs
