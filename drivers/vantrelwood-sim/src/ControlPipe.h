// A named pipe through which another program plugs the box out and in: each line written to
// it ("remove", "add") reaches the handler on the pipe's own thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace qmh::vantrelwoodsim {

class ControlPipe {
public:
    // Makes the pipe when the path does not exist yet. When the path is not a pipe or cannot
    // be opened, says so on standard error and listens to nothing.
    ControlPipe(std::string path, std::function<void(std::string_view line)> handler);
    ~ControlPipe();
    ControlPipe(const ControlPipe&) = delete;
    ControlPipe& operator=(const ControlPipe&) = delete;

    bool listening() const { return thread_.joinable(); }

private:
    void run();

    std::string path_;
    std::function<void(std::string_view)> handler_;
    int pipe_ = -1;
    int stop_ = -1;  // eventfd that ends the thread
    std::thread thread_;
};

}  // namespace qmh::vantrelwoodsim
