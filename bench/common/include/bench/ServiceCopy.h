// What the two-process XPC benchmarks share: a copy of the program started as the service with
// a bare socket pair beside the XPC connection, and round trips timed both ways in alternating
// blocks, so that the service and its socket baseline see the same machine.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/FdIo.h"

extern char** environ;

namespace qmh::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// A directory of its own for the run's service sockets, named to the XPC layer through
// QMH_XPC_DIR (children started afterwards inherit it) and removed with everything in it.
class XpcDir {
public:
    explicit XpcDir(const std::string& tag) : path_("/tmp/qmh-" + tag + "-XXXXXX") {
        made_ = ::mkdtemp(path_.data()) != nullptr;
        if (made_) {
            ::setenv("QMH_XPC_DIR", path_.c_str(), 1);
        }
    }
    ~XpcDir() {
        if (made_) {
            std::filesystem::remove_all(path_);
        }
    }
    XpcDir(const XpcDir&) = delete;
    XpcDir& operator=(const XpcDir&) = delete;
    bool made() const { return made_; }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
    bool made_ = false;
};

// This program again, as `self --serve`: descriptor 3 is its end of a bare socket pair, and it
// writes "ready\n" on its standard output once it serves.
struct ServiceCopy {
    pid_t pid = -1;
    int bare = -1;    // this side of the socket pair
    int output = -1;  // its standard output, left open while it runs
};

// Starts the copy with its sockets in `dir` and waits for its "ready"; pid -1 when it could
// not be started.
inline ServiceCopy startServiceCopy(const char* self, const XpcDir& dir) {
    ServiceCopy copy;
    if (!dir.made()) {
        return copy;
    }
    int sv[2];
    int out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return copy;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return copy;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char serveArg[] = "--serve";
    char* argv[] = {const_cast<char*>(self), serveArg, nullptr};
    const bool started = ::posix_spawn(&copy.pid, self, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    ::close(out[1]);
    if (!started) {
        copy.pid = -1;
        ::close(sv[0]);
        ::close(out[0]);
        return copy;
    }
    char ready[6] = {};
    readAll(out[0], ready, sizeof ready);
    copy.bare = sv[0];
    copy.output = out[0];
    return copy;
}

struct RoundTripTimes {
    std::vector<double> service;
    std::vector<double> bare;
};

// `trips` round trips each way in `blocks` alternating blocks: send() through the service
// (only the call is timed; check() sees its result afterwards) and `frame` written to the bare
// socket and read back.
template <class Send, class Check>
RoundTripTimes timeRoundTrips(int trips, int blocks, Send send, Check check, int bare,
                              std::vector<std::uint8_t>& frame) {
    RoundTripTimes times;
    for (int block = 0; block < blocks; ++block) {
        for (int i = 0; i < trips / blocks; ++i) {
            const auto t0 = Clock::now();
            auto result = send();
            times.service.push_back(seconds(Clock::now() - t0));
            check(result);
        }
        for (int i = 0; i < trips / blocks; ++i) {
            const auto t0 = Clock::now();
            writeAll(bare, frame.data(), frame.size());
            readAll(bare, frame.data(), frame.size());
            times.bare.push_back(seconds(Clock::now() - t0));
        }
    }
    return times;
}

}  // namespace qmh::bench
