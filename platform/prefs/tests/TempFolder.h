// A temporary folder removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qmh::prefs {

// Makes a uniquely named folder under the system's temporary directory and deletes the tree on
// destruction, so objects using the path should be declared after it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "prefs-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp";
        mPath = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(mPath); }
    const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

}  // namespace qmh::prefs
