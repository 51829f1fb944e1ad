/*
 * Writes the text beside the target first, so a failed write leaves the old file as it was.
 */
#include "StateFile.h"

#include <cstdio>

namespace qmh::vantrelwoodsim {

bool replaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may reach the disk only at fclose, so its result counts too.
    if (std::fclose(f) != 0 || !written) {
        std::remove(temporary.c_str());
        return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace qmh::vantrelwoodsim
