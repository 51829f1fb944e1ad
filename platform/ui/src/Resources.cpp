#include "ui/Resources.h"

#include <cstdlib>
#include <filesystem>

namespace qmh::ui {

std::string resourcesFolder() {
    if (const char* dir = std::getenv("QMH_RESOURCES_DIR"); dir && *dir) {
        return dir;
    }
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("Resources") : (program.parent_path() / "Resources").string();
}

std::string pathForResource(const std::string& name, const std::string& type) {
    return resourcesFolder() + "/" + name + "." + type;
}

}  // namespace qmh::ui
