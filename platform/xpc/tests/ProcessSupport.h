#pragma once
// A private service directory and the peer process of the connection tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempFolder.h"

extern char** environ;

namespace qmh::xpc::testing {

// A fresh $QMH_XPC_DIR for one test, removed afterwards; under /tmp, whatever $TMPDIR says,
// so that socket paths stay short.
class ServiceDir {
public:
    ServiceDir() { ::setenv("QMH_XPC_DIR", path_.c_str(), 1); }
    ~ServiceDir() { ::unsetenv("QMH_XPC_DIR"); }
    ServiceDir(const ServiceDir&) = delete;
    ServiceDir& operator=(const ServiceDir&) = delete;

    const std::string& path() const { return path_; }
    std::string socket(const std::string& name) const { return path_ + "/" + name; }

private:
    testsupport::TempFolder folder_{"qmh-xpc", "/tmp"};
    std::string path_ = folder_.path().string();
};

// A child process whose standard output the test reads.
class Child {
public:
    // argv[0] is the program; `env` entries are added to this process's environment;
    // `listenFd` becomes descriptor 3 when not -1.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
          int listenFd = -1) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (listenFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, listenFd, 3);
        }
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) {
            envStrings.emplace_back(*e);
        }
        envStrings.insert(envStrings.end(), env.begin(), env.end());
        std::vector<char*> envp, args;
        for (auto& s : envStrings) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> argStrings = argv;
        for (auto& s : argStrings) {
            args.push_back(s.data());
        }
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(out_);
    }
    pid_t pid() const { return pid_; }
    // The next line of its output ("" at its end).
    std::string readLine() {
        std::string line;
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    // The exit status (or 128 + signal) once it ended within `cap`; -1 when it still runs.
    int waitFor(std::chrono::milliseconds cap) {
        const auto deadline = std::chrono::steady_clock::now() + cap;
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (pid_ <= 0) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Waits for the end and returns the exit status (or 128 + signal).
    int wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace qmh::xpc::testing
