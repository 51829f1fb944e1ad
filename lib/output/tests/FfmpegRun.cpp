#include "FfmpegRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace qmh::output::testing {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Run(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool HaveFfmpeg() {
    const fs::path log =
        fs::temp_directory_path() / ("qmh-output-ffmpeg-" + std::to_string(getpid()) + ".log");
    const bool ok = Run({"ffmpeg", "-hide_banner", "-version"}, log) == 0;
    fs::remove(log);
    return ok;
}

bool Decode(const std::vector<uint8_t>& bytes, const std::string& inputOptions,
            const std::string& outputFormat, const fs::path& folder, std::vector<uint8_t>* out,
            std::string* log) {
    const fs::path in = folder / "picture.in", decoded = folder / "picture.out",
                   messages = folder / "ffmpeg.log";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::vector<std::string> args = {"ffmpeg",    "-nostdin", "-hide_banner",
                                     "-loglevel", "error",    "-filter_threads",
                                     "1",         "-threads", "1"};
    std::istringstream words(inputOptions);
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    for (const std::string& a :
         {std::string("-i"), in.string(), std::string("-threads"), std::string("1"),
          std::string("-f"), std::string("rawvideo"), std::string("-pix_fmt"), outputFormat,
          std::string("-y"), decoded.string()}) {
        args.push_back(a);
    }
    const int status = Run(args, messages);
    const std::vector<uint8_t> said = ReadAll(messages);
    *log = std::string(said.begin(), said.end());
    if (status != 0) {
        return false;
    }
    *out = ReadAll(decoded);
    return true;
}

}  // namespace qmh::output::testing
