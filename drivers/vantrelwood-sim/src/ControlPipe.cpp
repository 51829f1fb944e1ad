/*
 * Turns the bytes written to a named pipe into lines and hands each to a handler. The constructor
 * opens the pipe and an eventfd, then starts a thread that polls both. The destructor writes to
 * the eventfd to end that thread. The handler runs on the pipe's thread, so whatever it touches
 * must allow for that, and it must not destroy the ControlPipe, as a thread cannot join itself.
 */
#include "ControlPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qmh::vantrelwoodsim {

ControlPipe::ControlPipe(std::string path, std::function<void(std::string_view)> handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
    // An existing path is accepted here, and fstat below then refuses it unless it is a pipe.
    if (mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vantrelwood: cannot make control pipe %s: %s\n", path_.c_str(),
                     std::strerror(errno));
        return;
    }
    struct stat st {};
    // Read and write: the pipe never reports end of file when a writer closes it.
    pipe_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pipe_ < 0 || fstat(pipe_, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        std::fprintf(stderr, "vantrelwood: %s is not a usable control pipe\n", path_.c_str());
        return;
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
        return;
    }
    // Started last, when both descriptors exist. Each earlier return leaves no thread, so
    // listening() is false.
    thread_ = std::thread([this] { run(); });
}

ControlPipe::~ControlPipe() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // Any value above zero makes the eventfd readable, which wakes the poll. The join also
        // waits for a handler that is still running.
        if (write(stop_, &one, sizeof one) == sizeof one) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
    for (int fd : {pipe_, stop_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void ControlPipe::run() {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{pipe_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the pipe, so lines still unread at teardown are dropped.
        if (fds[1].revents != 0) {
            return;
        }
        char buffer[256];
        const ssize_t got = read(pipe_, buffer, sizeof buffer);
        // The pipe is non-blocking, so a read with nothing to take fails at once and the loop goes
        // back to poll.
        if (got <= 0) {
            continue;
        }
        pending.append(buffer, size_t(got));
        // One read may bring several lines or part of one: "rem" followed by "ove\n" reaches the
        // handler once, as "remove".
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            handler_(line);
        }
        // A line that never ends is not a command.
        if (pending.size() > 4096) {
            pending.clear();
        }
    }
}

}  // namespace qmh::vantrelwoodsim
