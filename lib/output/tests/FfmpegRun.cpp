/*
 * Writes the given bytes to a file in the caller's folder, has ffmpeg decode it to raw video
 * there, and reads the result back.
 */
#include "FfmpegRun.h"

#include <fstream>

#include "testsupport/Tools.h"

namespace qmh::output::testing {

namespace fs = std::filesystem;

bool decode(const std::vector<uint8_t>& bytes, const std::string& inputOptions,
            const std::string& outputFormat, const fs::path& folder, std::vector<uint8_t>* out,
            std::string* log) {
    const fs::path in = folder / "picture.in", decoded = folder / "picture.out",
                   messages = folder / "ffmpeg.log";
    // The temporary stream is destroyed at the end of this statement, so the file is closed before
    // ffmpeg opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const int status = testsupport::runFfmpeg(
        inputOptions, in, "-f rawvideo -pix_fmt " + outputFormat, decoded, messages);
    *log = testsupport::readText(messages);
    if (status != 0) {
        return false;
    }
    *out = testsupport::readBytes(decoded);
    return true;
}

}  // namespace qmh::output::testing
