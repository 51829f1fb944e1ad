#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "testsupport/OpenFds.h"
#include "testsupport/StderrCapture.h"
#include "testsupport/TempFolder.h"

namespace qmh::testsupport {

TempFolder::TempFolder(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder " << pattern;
        return;
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::size_t openFdCount() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) {
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    std::string path = (std::filesystem::temp_directory_path() / "qmh-stderr-XXXXXX").string();
    file_ = ::mkstemp(path.data());
    if (file_ < 0) {
        std::abort();
    }
    ::unlink(path.c_str());
    saved_ = ::dup(2);
    ::dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
    text();
}

const std::string& StderrCapture::text() {
    if (saved_ < 0) {
        return text_;
    }
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    ::lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(file_, buffer, sizeof buffer)) > 0) {
        text_.append(buffer, static_cast<size_t>(n));
    }
    ::close(file_);
    file_ = -1;
    return text_;
}

}  // namespace qmh::testsupport
