// Resources of the application bundle: files in the Resources folder beside the program, or
// in $QMH_RESOURCES_DIR when set.
#pragma once

#include <string>

namespace qmh::ui {

std::string resourcesFolder();
// "<folder>/<name>.<type>" (the file need not exist).
std::string pathForResource(const std::string& name, const std::string& type);

}  // namespace qmh::ui
