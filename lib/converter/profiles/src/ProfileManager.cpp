// The profile store in the user defaults.
#include <charconv>
#include <cstdint>
#include <limits>

#include "converter/VantrelwoodProfileManager.h"

using qmh::plist::Dictionary;
using qmh::plist::Value;

namespace {

constexpr char kProfilesKey[] = "Profiles";
constexpr char kLastProfileKey[] = "lastProfile";

// Only the low 32 bits of the id count: 1 and 4294967297 share the key "1".
std::string modelKey(uint64_t model) {
    // The model id as the store has always written it, "%u".
    return std::to_string(static_cast<uint32_t>(model));
}

// "Profiles" as a dictionary; anything else counts as none.
Dictionary storedProfiles(qmh::prefs::UserDefaults& defaults) {
    std::optional<Value> v = defaults.valueForKey(kProfilesKey);
    if (v && v->asDictionary() != nullptr) {
        // The caller gets a dictionary of its own to edit. Changes reach the defaults only when it
        // passes the whole tree back through setValue.
        return std::move(*v->asDictionary());
    }
    return {};
}

// The dictionary under `key`, or null when it is missing or of another type.
const Dictionary* child(const Dictionary& parent, std::string_view key) {
    const auto it = parent.find(key);
    return it == parent.end() ? nullptr : it->second.asDictionary();
}

// The mutable form, which deleteProfile needs to erase inside the tree.
Dictionary* child(Dictionary& parent, std::string_view key) {
    const auto it = parent.find(key);
    return it == parent.end() ? nullptr : it->second.asDictionary();
}

// A whole decimal integer of 32 bits, nothing before or after it.
std::optional<long> parseStored(const std::string& text) {
    int32_t v = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a minus sign but no plus sign or leading space: "-5" gives -5, while "+5"
    // and " 5" set ec. "12x" stops at the x, short of end, and "2147483648" is out of range.
    const auto [at, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || at != end || text.empty()) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

VantrelwoodProfileManager::VantrelwoodProfileManager(qmh::prefs::UserDefaults& defaults)
    : mUserDefaults(defaults) {
    std::optional<Value> profiles = mUserDefaults.valueForKey(kProfilesKey);
    // A value of another type is overwritten as well, in line with storedProfiles, which reads it
    // as no profiles.
    if (!profiles || profiles->asDictionary() == nullptr) {
        mUserDefaults.setValue(kProfilesKey, Value(Dictionary{}));
        mUserDefaults.synchronize();
    }
}

// The position is one plain count shared by all models, and the store is read again on each call.
// Pass restart when changing model or after adding or deleting a profile, or names may be skipped
// or repeated. With profiles A and B, the calls give A, B, then none until a restart.
std::optional<std::string> VantrelwoodProfileManager::enumerateProfiles(uint64_t model,
                                                                        bool restart) {
    if (restart) {
        mEnumerationIndex = 0;
    }
    const Dictionary profiles = storedProfiles(mUserDefaults);
    const Dictionary* group = child(profiles, modelKey(model));
    if (group == nullptr || mEnumerationIndex >= group->size()) {
        return std::nullopt;
    }
    auto it = group->begin();
    // The position moves on only when a name is returned, so it stays put once the end is reached.
    std::advance(it, mEnumerationIndex++);
    return it->first;
}

bool VantrelwoodProfileManager::profileExists(uint64_t model, const std::string& name) {
    const Dictionary profiles = storedProfiles(mUserDefaults);
    const Dictionary* group = child(profiles, modelKey(model));
    // The name alone counts. loadValueFromProfile also needs the entry to be a dictionary.
    return group != nullptr && group->contains(name);
}

bool VantrelwoodProfileManager::deleteProfile(uint64_t model, const std::string& name) {
    // This check also shows that the model's group is a dictionary, which the dereference of
    // child's result below relies on.
    if (!profileExists(model, name)) {
        return false;
    }
    Dictionary profiles = storedProfiles(mUserDefaults);
    child(profiles, modelKey(model))->erase(name);
    // A group that has lost its last profile stays in the store as an empty dictionary, which
    // enumerates as none.
    mUserDefaults.setValue(kProfilesKey, Value(std::move(profiles)));
    return mUserDefaults.synchronize();
}

// The value is narrowed to a signed 32-bit integer before it becomes text, so parseStored can read
// back whatever is written here.
bool VantrelwoodProfileManager::storeValueToProfile(uint64_t model, const std::string& name,
                                                    const std::string& label, long value) {
    Dictionary profiles = storedProfiles(mUserDefaults);
    // Indexing creates a missing entry, and an entry of another type is replaced by an empty
    // dictionary. Both references point into profiles, so their last use must come before it is
    // moved into setValue.
    Value& group = profiles[modelKey(model)];
    if (group.asDictionary() == nullptr) {
        group = Value(Dictionary{});
    }
    Value& profile = (*group.asDictionary())[name];
    if (profile.asDictionary() == nullptr) {
        profile = Value(Dictionary{});
    }
    (*profile.asDictionary())[label] = Value(std::to_string(static_cast<int32_t>(value)));
    mUserDefaults.setValue(kProfilesKey, Value(std::move(profiles)));
    return mUserDefaults.synchronize();
}

// On each false return *value is left as it was, so a caller may preset a default.
bool VantrelwoodProfileManager::loadValueFromProfile(uint64_t model, const std::string& name,
                                                     const std::string& label, long* value) {
    const Dictionary profiles = storedProfiles(mUserDefaults);
    const Dictionary* group = child(profiles, modelKey(model));
    const Dictionary* profile = group ? child(*group, name) : nullptr;
    if (profile == nullptr) {
        return false;
    }
    const auto it = profile->find(label);
    if (it == profile->end() || it->second.asString() == nullptr) {
        return false;
    }
    const std::optional<long> stored = parseStored(*it->second.asString());
    if (!stored) {
        return false;
    }
    *value = *stored;
    return true;
}

// Base "In" and index 3 give "In3".
std::string VantrelwoodProfileManager::label(std::string_view base, uint64_t index) {
    return std::string(base) + std::to_string(static_cast<int32_t>(index));
}

// The model plays no part: one last name is kept for all models, and it is not checked against the
// stored profiles.
bool VantrelwoodProfileManager::setLastUsedProfile(uint64_t, const std::string& name) {
    mUserDefaults.setString(kLastProfileKey, name);
    return mUserDefaults.synchronize();
}
