#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "testsupport/OpenFds.h"
#include "testsupport/StderrCapture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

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

ToolOutput runTool(const std::string& command) {
    ToolOutput out{-1, {}};
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.text.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> pairs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (auto eq = line.find('='); eq != std::string::npos) {
            pairs.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return pairs;
}

}  // namespace qmh::testsupport
