#pragma once
// A temporary folder of one test, removed with everything in it.

#include <filesystem>
#include <string>

namespace qmh::testsupport {

class TempFolder {
public:
    // A new folder "<tag>-XXXXXX" in the system's temporary folder ($TMPDIR or /tmp); the test
    // fails when it cannot be made.
    explicit TempFolder(const std::string& tag = "qmh-test");
    // The same in `parent`: a short one such as /tmp where the paths must stay short (Unix
    // socket addresses).
    TempFolder(const std::string& tag, const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the folder, as the calls that take a string want it.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace qmh::testsupport
