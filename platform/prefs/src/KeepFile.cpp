/*
 * Tells whether a preferences file holds a usable dictionary, and copies a file's bytes to a free
 * name next to it. Both go through one bounded read, so a FIFO or an oversized file counts as
 * unusable and also cannot be copied.
 */
#include "prefs/KeepFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Files.h"
#include "plist/Reader.h"

namespace qmh::prefs {

namespace {

// Preferences files are read whole as the store reads them, links followed: a copy is of
// what the link names.
std::optional<std::string> readWhole(const std::filesystem::path& file) {
    return files::readRegularFile(file, plist::ReadLimits{}.maxBytes, files::Follow::kLinks);
}

// Writes a new file only: O_EXCL never replaces an earlier copy.
enum class Made { kOk, kExists, kFailed };
Made writeNew(const std::filesystem::path& file, const std::string& bytes) {
    files::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return errno == EEXIST ? Made::kExists : Made::kFailed;
    }
    bool ok = files::writeAll(fd.get(), bytes);
    // The call stands before `&& ok`, so fsync and close run even after a failed write, and one
    // failure is enough to discard the copy.
    ok = files::retry([&] { return ::fsync(fd.get()); }) == 0 && ok;
    ok = fd.close() && ok;
    if (!ok) {
        ::unlink(file.c_str());
    }
    return ok ? Made::kOk : Made::kFailed;
}

}  // namespace

bool fileIsUnusable(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return false;
    }
    const std::optional<std::string> bytes = readWhole(file);
    if (!bytes) {
        return true;
    }
    const plist::ReadResult r = plist::read(*bytes);
    // A well-formed property list with another root, such as a string, is unusable too.
    return !r.value || r.value->asDictionary() == nullptr;
}

std::optional<std::filesystem::path> keepBeside(const std::filesystem::path& file,
                                                std::string_view suffix) {
    const std::optional<std::string> bytes = readWhole(file);
    if (!bytes) {
        return std::nullopt;
    }
    const std::string base = file.string() + std::string(suffix);
    for (int n = 0; n < 10000; ++n) {
        // With suffix ".kept", "defaults.plist" is tried as "defaults.plist.kept", then
        // "defaults.plist.kept.1", up to "defaults.plist.kept.9999".
        std::filesystem::path copy = n == 0 ? base : base + "." + std::to_string(n);
        switch (writeNew(copy, *bytes)) {
            case Made::kOk:
                return copy;
            case Made::kExists:
                continue;
            // Only a taken name moves on to the next number; any other failure ends the search.
            case Made::kFailed:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace qmh::prefs
