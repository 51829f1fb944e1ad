// The box's state as text in a file, replaced whole so a reader never sees half of it.
#pragma once

#include <string>

namespace qmh::vantrelwoodsim {

// Writes the text to <path>.tmp and renames it over the path; false when either fails.
bool replaceFile(const std::string& path, const std::string& text);

}  // namespace qmh::vantrelwoodsim
