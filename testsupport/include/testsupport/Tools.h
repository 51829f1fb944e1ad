#pragma once
// Outside checkers (ffprobe, ffmpeg, mediainfo) run, their output read back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qmh::testsupport {

struct ToolOutput {
    int status;  // the exit status; -1 when the command did not run or did not exit
    std::string text;
};

// Runs `command` with its standard error discarded and collects its standard output.
ToolOutput runTool(const std::string& command);

// key=value lines into a map; the first value of a key wins.
std::map<std::string, std::string> keyValues(const std::string& text);

// Runs argv[0], found on $PATH, directly rather than through a shell, with standard input from
// /dev/null and standard output and error into `log`. Returns its exit status (-1 when it could
// not start or did not exit by itself).
int runProgram(std::vector<std::string> argv, const std::filesystem::path& log);

// Runs ffmpeg on one file with its messages in `log`; the options are blank-separated words,
// the paths whole. Returns ffmpeg's exit status as runProgram does. It runs on one thread: what
// it does then depends neither on the number of cores nor on how busy they are.
int runFfmpeg(const std::string& inputOptions, const std::filesystem::path& in,
              const std::string& outputOptions, const std::filesystem::path& out,
              const std::filesystem::path& log);

// Whether ffmpeg runs here (scripts/install-deps installs it).
bool haveFfmpeg();

// The whole file (empty when it cannot be read), as bytes or as text.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
std::string readText(const std::filesystem::path& file);

}  // namespace qmh::testsupport
