/*
 * Gives tests scratch folders, captured stderr, descriptor counts, child processes and file
 * reading. The folder and capture objects undo their effect on destruction. Programs run either
 * through a shell with their output returned, or directly with their output sent to a log, and
 * both ways report a plain exit code or -1.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "testsupport/OpenFds.h"
#include "testsupport/StderrCapture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

extern char** environ;

namespace qmh::testsupport {

TempFolder::TempFolder(const std::string& tag)
    : TempFolder(tag, std::filesystem::temp_directory_path()) {}

// On failure path_ stays empty, which tells the destructor there is nothing to remove.
TempFolder::TempFolder(const std::string& tag, const std::filesystem::path& parent) {
    std::string pattern = (parent / (tag + "-XXXXXX")).string();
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

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so compare
// two counts rather than reading one as exact. It is 0 if the folder cannot be opened.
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
    // Text buffered before the capture must go to the old stderr, not into the file.
    std::fflush(stderr);
    std::string path = (std::filesystem::temp_directory_path() / "qmh-stderr-XXXXXX").string();
    file_ = ::mkstemp(path.data());
    if (file_ < 0) {
        std::abort();
    }
    ::unlink(path.c_str());
    // The file has lost its name by now and lives on through file_ alone. saved_ keeps the real
    // stderr for text() to put back.
    saved_ = ::dup(2);
    ::dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
    text();
}

// The first call ends the capture: it restores stderr, then reads the file from the start. Later
// calls, the destructor's included, find saved_ at -1 and return the stored text.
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
    // A tool that exits with 3 gives 3; one killed by a signal gives -1, as does a failed popen.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> pairs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Only the first '=' splits, so "a=b=c" gives "a" the value "b=c". Lines without one are
        // skipped, and emplace keeps the first value of a repeated key.
        if (auto eq = line.find('='); eq != std::string::npos) {
            pairs.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return pairs;
}

int runProgram(std::vector<std::string> argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (std::string& a : argv) {
        // These pointers reach into argv's own strings, so argv must stay unchanged until the
        // spawn. It needs at least one entry, the program name.
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after descriptor 1 is opened, so that stderr joins stdout in the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A signal may interrupt the wait; trying again avoids leaving the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runFfmpeg(const std::string& inputOptions, const std::filesystem::path& in,
              const std::string& outputOptions, const std::filesystem::path& out,
              const std::filesystem::path& log) {
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-filter_threads", "1"};
    // Splits on whitespace with no quoting, so an option value cannot contain a space. Paths are
    // pushed whole instead.
    const auto words = [&](const std::string& options) {
        std::istringstream split(options);
        for (std::string word; split >> word;) {
            args.push_back(word);
        }
    };
    // ffmpeg applies options to the file that follows them, so this limit is given once before the
    // input and again before the output.
    words("-threads 1 " + inputOptions);
    args.push_back("-i");
    args.push_back(in.string());
    words("-threads 1 " + outputOptions);
    args.push_back("-y");
    args.push_back(out.string());
    return runProgram(std::move(args), log);
}

bool haveFfmpeg() {
    return runProgram({"ffmpeg", "-hide_banner", "-version"}, "/dev/null") == 0;
}

// A file that cannot be opened gives an empty result, just like an empty file.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::filesystem::path& file) {
    const std::vector<std::uint8_t> bytes = readBytes(file);
    return {bytes.begin(), bytes.end()};
}

}  // namespace qmh::testsupport
