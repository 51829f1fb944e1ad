#include "prefs/Store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Files.h"
#include "plist/Reader.h"
#include "plist/Writer.h"

namespace qmh::prefs {

namespace {

namespace fs = std::filesystem;
using files::Fd;
using files::retry;
using files::writeAll;

// mkdir -p with the given mode for the folders it creates, whatever the umask: a folder
// of preferences for every user must be readable by every user.
bool makeFolders(const fs::path& folder, mode_t mode) {
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), mode) == 0) {
            if (::chmod(partial.c_str(), mode) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Holds an exclusive flock for its lifetime.
class ExclusiveLock {
public:
    ExclusiveLock(const fs::path& lockFile, mode_t mode)
        : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode)) {
        held_ = fd_.get() >= 0 && retry([&] { return ::flock(fd_.get(), LOCK_EX); }) == 0;
    }
    bool held() const { return held_; }

private:
    Fd fd_;
    bool held_ = false;
};

}  // namespace

Store::Store(std::filesystem::path file, mode_t fileMode, mode_t folderMode)
    : file_(std::move(file)), fileMode_(fileMode), folderMode_(folderMode) {}

Store::Load Store::load(plist::Dictionary& into) const {
    into.clear();
    if (file_.empty())
        return Load::kFailed;
    const plist::ReadLimits limits;
    const std::optional<std::string> bytes =
        files::readRegularFile(file_, limits.maxBytes, files::Follow::kNoLinks);
    if (!bytes)
        return errno == ENOENT ? Load::kOk : Load::kFailed;
    // A file that holds no dictionary holds no preferences: it reads as empty and the next
    // write replaces it.
    plist::ReadResult r = plist::read(*bytes, limits);
    if (r.value && r.value->asDictionary() != nullptr)
        into = std::move(*r.value->asDictionary());
    return Load::kOk;
}

bool Store::write(const plist::Dictionary& contents) const {
    const auto text = plist::writeXml(plist::Value(contents));
    // Write only what `load` reads back: a file too large or nested too deep would read as
    // holding nothing, and the next writer would replace every key in it.
    if (!text || !plist::read(*text, plist::ReadLimits{}).value)
        return false;
    std::string temp = file_.string() + ".XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    const bool ok = ::fchmod(fd.get(), fileMode_) == 0 && writeAll(fd.get(), *text) &&
                    retry([&] { return ::fsync(fd.get()); }) == 0 && fd.close() &&
                    ::rename(temp.c_str(), file_.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself must reach the disk.
    Fd folder(::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && retry([&] { return ::fsync(folder.get()); }) == 0;
}

std::optional<plist::Value> Store::copyValue(std::string_view key) {
    if (const auto change = changes_.find(key); change != changes_.end())
        return change->second;
    if (!loaded_) {
        // Files are only ever replaced whole, so reading needs no lock.
        loaded_ = load(contents_) == Load::kOk;
    }
    if (const auto it = contents_.find(key); it != contents_.end())
        return it->second;
    return std::nullopt;
}

void Store::setValue(std::string_view key, plist::Value value) {
    changes_.insert_or_assign(std::string(key), std::move(value));
}

void Store::removeValue(std::string_view key) {
    changes_.insert_or_assign(std::string(key), std::nullopt);
}

bool Store::synchronize() {
    if (file_.empty())
        return false;
    if (changes_.empty()) {
        plist::Dictionary fresh;
        if (load(fresh) != Load::kOk)
            return false;
        contents_ = std::move(fresh);
        loaded_ = true;
        return true;
    }
    if (!makeFolders(file_.parent_path(), folderMode_))
        return false;
    ExclusiveLock lock(file_.string() + ".lock", fileMode_);
    if (!lock.held())
        return false;
    plist::Dictionary merged;
    if (load(merged) != Load::kOk)
        return false;
    for (const auto& [key, change] : changes_) {
        if (change) {
            merged.insert_or_assign(key, *change);
        } else if (const auto it = merged.find(key); it != merged.end()) {
            merged.erase(it);
        }
    }
    if (!write(merged))
        return false;
    contents_ = std::move(merged);
    loaded_ = true;
    changes_.clear();
    return true;
}

}  // namespace qmh::prefs
