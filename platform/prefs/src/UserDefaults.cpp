/*
 * Gives an application typed access to its own store in the user's configuration folder. Setters
 * record a change in the store, getters see it at once, and synchronize or destruction writes it
 * to the file. A getter yields nothing when the stored value is of another kind, except that an
 * integer can be read as a double.
 */
#include "prefs/UserDefaults.h"

#include <cstdlib>

#include "prefs/HostPreferences.h"

namespace qmh::prefs {

std::filesystem::path userDefaultsFile(std::string_view application) {
    if (!isValidDomainName(application))
        return {};
    std::filesystem::path base;
    const char* config = ::secure_getenv("XDG_CONFIG_HOME");
    // A relative value is passed over in favour of HOME, so the file's place does not depend on
    // the working directory.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = ::secure_getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return {};
        base = std::filesystem::path(home) / ".config";
    }
    return base / application / "defaults.plist";
}

UserDefaults::UserDefaults(std::string_view application)
    : store_(userDefaultsFile(application), 0600, 0700) {}

// A failed write is not reported here; a caller that needs the result calls synchronize first.
// Without changes the call is skipped, as it would just reload the file.
UserDefaults::~UserDefaults() {
    if (store_.hasChanges())
        store_.synchronize();
}

std::optional<plist::Value> UserDefaults::valueForKey(std::string_view key) {
    return store_.copyValue(key);
}

std::optional<bool> UserDefaults::boolForKey(std::string_view key) {
    const auto v = store_.copyValue(key);
    if (v && v->asBoolean())
        return *v->asBoolean();
    return std::nullopt;
}

std::optional<int64_t> UserDefaults::integerForKey(std::string_view key) {
    const auto v = store_.copyValue(key);
    // An integer above the int64_t range, such as UINT64_MAX, gives nothing rather than a wrapped
    // number.
    if (v && v->asInteger())
        return v->asInteger()->toInt64();
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleForKey(std::string_view key) {
    const auto v = store_.copyValue(key);
    if (!v)
        return std::nullopt;
    if (v->asReal())
        return *v->asReal();
    // Integers are widened: -5 reads as -5.0. One that does not fit int64_t is taken as unsigned,
    // and large values are rounded to the nearest double.
    if (const plist::Integer* i = v->asInteger()) {
        if (const auto s = i->toInt64())
            return static_cast<double>(*s);
        return static_cast<double>(*i->toUInt64());
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) {
    const auto v = store_.copyValue(key);
    if (v && v->asString())
        return *v->asString();
    return std::nullopt;
}

std::optional<plist::Data> UserDefaults::dataForKey(std::string_view key) {
    const auto v = store_.copyValue(key);
    if (v && v->asData())
        return *v->asData();
    return std::nullopt;
}

void UserDefaults::setBool(std::string_view key, bool v) {
    store_.setValue(key, plist::Value(v));
}
void UserDefaults::setInteger(std::string_view key, int64_t v) {
    store_.setValue(key, plist::Value::integer(v));
}
void UserDefaults::setDouble(std::string_view key, double v) {
    store_.setValue(key, plist::Value(v));
}
void UserDefaults::setString(std::string_view key, std::string v) {
    store_.setValue(key, plist::Value(std::move(v)));
}
void UserDefaults::setValue(std::string_view key, plist::Value v) {
    store_.setValue(key, std::move(v));
}
void UserDefaults::remove(std::string_view key) {
    store_.removeValue(key);
}
bool UserDefaults::synchronize() {
    return store_.synchronize();
}

}  // namespace qmh::prefs
