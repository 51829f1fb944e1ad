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
        : mFd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode)) {
        mHeld = mFd.get() >= 0 && retry([&] { return ::flock(mFd.get(), LOCK_EX); }) == 0;
    }
    bool held() const { return mHeld; }

private:
    Fd mFd;
    bool mHeld = false;
};

}  // namespace

Store::Store(std::filesystem::path file, mode_t fileMode, mode_t folderMode)
    : mFile(std::move(file)), mFileMode(fileMode), mFolderMode(folderMode) {}

Store::Load Store::load(plist::Dictionary& into) const {
    into.clear();
    if (mFile.empty())
        return Load::Failed;
    const plist::ReadLimits limits;
    const std::optional<std::string> bytes =
        files::readRegularFile(mFile, limits.maxBytes, files::Follow::NoLinks);
    if (!bytes)
        return errno == ENOENT ? Load::Ok : Load::Failed;
    // A file that holds no dictionary holds no preferences: it reads as empty and the next
    // write replaces it.
    plist::ReadResult r = plist::read(*bytes, limits);
    if (r.value && r.value->asDictionary() != nullptr)
        into = std::move(*r.value->asDictionary());
    return Load::Ok;
}

bool Store::write(const plist::Dictionary& contents) const {
    const auto text = plist::writeXml(plist::Value(contents));
    // Write only what `load` reads back: a file too large or nested too deep would read as
    // holding nothing, and the next writer would replace every key in it.
    if (!text || !plist::read(*text, plist::ReadLimits{}).value)
        return false;
    std::string temp = mFile.string() + ".XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    const bool ok = ::fchmod(fd.get(), mFileMode) == 0 && writeAll(fd.get(), *text) &&
                    retry([&] { return ::fsync(fd.get()); }) == 0 && fd.close() &&
                    ::rename(temp.c_str(), mFile.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself must reach the disk.
    Fd folder(::open(mFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && retry([&] { return ::fsync(folder.get()); }) == 0;
}

std::optional<plist::Value> Store::copyValue(std::string_view key) {
    if (const auto change = mChanges.find(key); change != mChanges.end())
        return change->second;
    if (!mLoaded) {
        // Files are only ever replaced whole, so reading needs no lock.
        mLoaded = load(mContents) == Load::Ok;
    }
    if (const auto it = mContents.find(key); it != mContents.end())
        return it->second;
    return std::nullopt;
}

void Store::setValue(std::string_view key, plist::Value value) {
    mChanges.insert_or_assign(std::string(key), std::move(value));
}

void Store::removeValue(std::string_view key) {
    mChanges.insert_or_assign(std::string(key), std::nullopt);
}

bool Store::synchronize() {
    if (mFile.empty())
        return false;
    if (mChanges.empty()) {
        plist::Dictionary fresh;
        if (load(fresh) != Load::Ok)
            return false;
        mContents = std::move(fresh);
        mLoaded = true;
        return true;
    }
    if (!makeFolders(mFile.parent_path(), mFolderMode))
        return false;
    ExclusiveLock lock(mFile.string() + ".lock", mFileMode);
    if (!lock.held())
        return false;
    plist::Dictionary merged;
    if (load(merged) != Load::Ok)
        return false;
    for (const auto& [key, change] : mChanges) {
        if (change) {
            merged.insert_or_assign(key, *change);
        } else if (const auto it = merged.find(key); it != merged.end()) {
            merged.erase(it);
        }
    }
    if (!write(merged))
        return false;
    mContents = std::move(merged);
    mLoaded = true;
    mChanges.clear();
    return true;
}

}  // namespace qmh::prefs
