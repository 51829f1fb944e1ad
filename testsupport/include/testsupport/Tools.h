#pragma once
// Outside checkers (ffprobe, ffmpeg, mediainfo) run through the shell, their output read back.

#include <map>
#include <string>

namespace qmh::testsupport {

struct ToolOutput {
    int status;  // the exit status; -1 when the command did not run or did not exit
    std::string text;
};

// Runs `command` with its standard error discarded and collects its standard output.
ToolOutput runTool(const std::string& command);

// key=value lines into a map; the first value of a key wins.
std::map<std::string, std::string> keyValues(const std::string& text);

}  // namespace qmh::testsupport
