// Runs ffmpeg as an independent decoder of the pictures the tests make.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qmh::output::testing {

// Decodes `bytes` with ffmpeg: `inputOptions` describe the input (format, size, codec),
// `outputFormat` is the raw pixel format written. Runs ffmpeg directly (no shell), on one
// thread, with its messages kept; returns false (and the messages in *log) when it fails.
bool decode(const std::vector<uint8_t>& bytes, const std::string& inputOptions,
            const std::string& outputFormat, const std::filesystem::path& folder,
            std::vector<uint8_t>* out, std::string* log);

}  // namespace qmh::output::testing
