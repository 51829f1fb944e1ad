// One preferences file: a property-list dictionary on disk plus this process's changes.
//
// Reads see this process's changes over the contents last loaded. `synchronize` takes an
// exclusive lock (flock on "<file>.lock"), re-reads the file, applies this process's
// changes to what it found and replaces the file atomically (temporary file, fsync,
// rename, fsync of the folder), so that processes changing different keys never lose
// each other's keys. A Store is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plist/Value.h"

namespace qmh::prefs {

class Store {
public:
    // `fileMode` and `folderMode` apply to files and folders the store creates. An empty
    // path makes a store that holds nothing and never synchronises.
    Store(std::filesystem::path file, mode_t fileMode, mode_t folderMode);

    const std::filesystem::path& path() const { return file_; }

    std::optional<plist::Value> copyValue(std::string_view key);
    void setValue(std::string_view key, plist::Value value);
    void removeValue(std::string_view key);
    bool hasChanges() const { return !changes_.empty(); }

    // Writes this process's changes (when there are any) and reloads. False when the
    // folder, the lock or the file could not be had, or the file could not be read or
    // written; the changes are then kept for another attempt.
    bool synchronize();

private:
    enum class Load { kOk, kFailed };
    Load load(plist::Dictionary& into) const;
    bool write(const plist::Dictionary& contents) const;

    std::filesystem::path file_;
    mode_t fileMode_;
    mode_t folderMode_;
    plist::Dictionary contents_;
    bool loaded_ = false;
    // A value to store, or nothing to remove the key.
    std::map<std::string, std::optional<plist::Value>, std::less<>> changes_;
};

}  // namespace qmh::prefs
