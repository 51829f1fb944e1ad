// Resources of the application bundle: files in the Resources folder beside the program, or
// in $QMH_RESOURCES_DIR when set.
#pragma once

#include <string>

namespace qmh::ui {

std::string resourcesFolder();
// "<folder>/<name>.<type>" (the file need not exist).
std::string pathForResource(const std::string& name, const std::string& type);
// The picture file of an image resource named with its extension ("chip2.tif"): Qt reads no
// TIFF, so a TIFF name finds the PNG of the same base name.
std::string pathForImageResource(const std::string& fileName);

}  // namespace qmh::ui
