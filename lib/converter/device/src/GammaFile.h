// The lookup-table text file: a header line and one line of red, green and blue per entry,
// lines ended by CR LF.
#pragma once

#include <cstdint>
#include <string>

namespace qmh::converter {

inline constexpr char kGammaFileHeader[] = "R      G      B - QUILLMARSH GAMMA TABLE";

// The file's text for 1024 packed entries (red << 20 | green << 10 | blue).
std::string gammaTableText(const uint32_t* words);

// Writes the text to a temporary file beside `path` and renames it over `path` once whole:
// a write that cannot finish leaves what was at `path` as it was.
bool writeFileWhole(const char* path, const std::string& text);

}  // namespace qmh::converter
