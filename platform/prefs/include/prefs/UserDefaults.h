// Per-user defaults of one application, in $XDG_CONFIG_HOME/<application>/defaults.plist
// ($HOME/.config when XDG_CONFIG_HOME is unset or not absolute). Private to the user:
// files 0600, folders 0700.
//
// Setters change this object at once and the file at `synchronize` or destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plist/Value.h"
#include "prefs/Store.h"

namespace qmh::prefs {

std::filesystem::path userDefaultsFile(std::string_view application);

class UserDefaults {
public:
    explicit UserDefaults(std::string_view application);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Typed reads: nothing when the key is absent or holds another kind. Integers read
    // integers in the signed 64-bit range; doubles read reals and integers.
    std::optional<bool> boolForKey(std::string_view key);
    std::optional<int64_t> integerForKey(std::string_view key);
    std::optional<double> doubleForKey(std::string_view key);
    std::optional<std::string> stringForKey(std::string_view key);
    std::optional<plist::Data> dataForKey(std::string_view key);
    std::optional<plist::Value> valueForKey(std::string_view key);

    void setBool(std::string_view key, bool v);
    void setInteger(std::string_view key, int64_t v);
    void setDouble(std::string_view key, double v);
    void setString(std::string_view key, std::string v);
    void setValue(std::string_view key, plist::Value v);
    void remove(std::string_view key);

    bool synchronize();
    const std::filesystem::path& path() const { return store_.path(); }

private:
    Store store_;
};

}  // namespace qmh::prefs
