/*
 * Builds paths under one resources folder without checking that the files exist. The folder is
 * worked out again at each call, so a change of the environment variable takes effect at once.
 */
#include "ui/Resources.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace qmh::ui {

std::string resourcesFolder() {
    if (const char* dir = std::getenv("QMH_RESOURCES_DIR"); dir && *dir) {
        return dir;
    }
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the path is relative to the current directory.
    return error ? std::string("Resources") : (program.parent_path() / "Resources").string();
}

std::string pathForResource(const std::string& name, const std::string& type) {
    return resourcesFolder() + "/" + name + "." + type;
}

std::string pathForImageResource(const std::string& fileName) {
    const std::filesystem::path file(fileName);
    std::string type = file.extension().string();
    for (char& c : type) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (type == ".tif" || type == ".tiff") {
        // Only the base name is kept: "chip2.TIFF" becomes "<folder>/chip2.png".
        return pathForResource(file.stem().string(), "png");
    }
    return resourcesFolder() + "/" + fileName;
}

}  // namespace qmh::ui
