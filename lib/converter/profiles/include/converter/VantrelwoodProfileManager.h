// Named profiles of box settings, kept per model in the utility's user defaults:
// "Profiles" -> model id as decimal text -> profile name -> value label -> "%d" text, and
// "lastProfile", the name last created or applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "prefs/UserDefaults.h"

class VantrelwoodProfileManager {
public:
    // Stores an empty "Profiles" when there is none.
    explicit VantrelwoodProfileManager(qmh::prefs::UserDefaults& defaults);

    // The next name of the model's profiles (restart: the first); none after the last.
    std::optional<std::string> enumerateProfiles(uint64_t model, bool restart);
    bool profileExists(uint64_t model, const std::string& name);
    // False when there is no such profile or the defaults could not be written.
    bool deleteProfile(uint64_t model, const std::string& name);
    // False when the defaults could not be written.
    bool storeValueToProfile(uint64_t model, const std::string& name, const std::string& label,
                             long value);
    // False when the model, profile or label is missing, or the stored text is not a whole
    // decimal 32-bit integer.
    bool loadValueFromProfile(uint64_t model, const std::string& name, const std::string& label,
                              long* value);
    // The label of a value: base name and index, "%s%d".
    std::string label(std::string_view base, uint64_t index);
    bool setLastUsedProfile(uint64_t model, const std::string& name);

private:
    // NOLINTNEXTLINE(readability-identifier-naming)
    uint64_t mEnumerationIndex = 0;
    // NOLINTNEXTLINE(readability-identifier-naming)
    qmh::prefs::UserDefaults& mUserDefaults;
};
