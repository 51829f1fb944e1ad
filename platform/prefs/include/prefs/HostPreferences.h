// Preferences for any user on the current host, one file per domain:
//
//     /var/lib/ombrelstream/preferences/<domain>.plist
//
// /var/lib is local to the machine, so the current host is implied. The environment
// variable QMH_PREFS_DIR (read with secure_getenv, so ignored in privileged programs)
// names another folder, for tests and for installations elsewhere. Files are created
// readable by every user (0644) in folders created 0755; writing takes the rights of
// whoever administers the machine, as on the system this design comes from.
#pragma once

#include <filesystem>
#include <string_view>

#include "prefs/Store.h"

namespace qmh::prefs {

inline constexpr std::string_view kDefaultHostPreferencesDirectory =
    "/var/lib/ombrelstream/preferences";

std::filesystem::path hostPreferencesDirectory();

// True for a name usable as one file name: not empty, not starting with '.', no '/'.
bool isValidDomainName(std::string_view domain);

class HostPreferences : public Store {
public:
    // An invalid domain name gives a store that holds nothing and never synchronises.
    explicit HostPreferences(std::string_view domain);
};

}  // namespace qmh::prefs
