// Preferences that cannot be used are kept, not overwritten: a check of a defaults file and a
// copy of it beside itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qmh::prefs {

// True when the file exists and does not hold a property-list dictionary (or cannot be
// read): writing the defaults would replace what it holds.
bool fileIsUnusable(const std::filesystem::path& file);

// Copies the file byte for byte to the first free name of "<file><suffix>",
// "<file><suffix>.1", "<file><suffix>.2", ... (never replacing one), private to the user.
// The copy's path, or nothing when the file could not be read or no copy written.
std::optional<std::filesystem::path> keepBeside(const std::filesystem::path& file,
                                                std::string_view suffix);

}  // namespace qmh::prefs
