#pragma once
// Runs the ffmpeg program (and the picture writer script) for fixtures and reference decodes.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qmh::media::test {

inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The command's standard output; `ok` false when it fails.
inline std::vector<uint8_t> runForOutput(const std::string& command, bool& ok) {
    std::vector<uint8_t> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ok = pipe != nullptr;
    if (!pipe) {
        return out;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.insert(out.end(), buffer, buffer + n);
    }
    ok = ::pclose(pipe) == 0;
    return out;
}

inline bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The first frame of `path` as ffmpeg decodes it, in `pixFmt`, at `size` ("WxH") or its own.
inline std::vector<uint8_t> ffmpegDecode(const std::string& path, const std::string& pixFmt,
                                         const std::string& size = "") {
    bool ok = false;
    const std::string scale = size.empty() ? "" : " -s " + size;
    auto out = runForOutput("ffmpeg -v error -nostdin -i " + quoted(path) + " -frames:v 1" + scale +
                                " -pix_fmt " + pixFmt + " -f rawvideo -",
                            ok);
    return ok ? out : std::vector<uint8_t>{};
}

inline std::string sourceDir() {
    const char* dir = std::getenv("QMH_SOURCE_DIR");
    return dir ? dir : ".";
}

}  // namespace qmh::media::test
