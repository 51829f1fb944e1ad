/*
 * Formats a box gamma table as text and stores text on disk so that the target path holds either
 * its old content or the complete new one. gammaTableText needs kBoxGammaTableWords readable words
 * and touches no file. writeFileWhole takes any string and knows nothing of gamma. They share no
 * state.
 */
#include "GammaFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "converter/BoxMethods.h"

namespace qmh::converter {

namespace {

constexpr uint32_t kComponentBits = 10;
constexpr uint32_t kComponentMask = (1u << kComponentBits) - 1;

void appendComponent(std::string& out, uint32_t component) {
    char number[16];
    // The largest component, 1023, prints as "1023.00", which fits the buffer.
    const int n = std::snprintf(number, sizeof number, "%.2f", double(component));
    out.append(number, size_t(n));
}

// The mode a plain create would give: what the umask lets through of 0666.
mode_t creationMode() {
    // The mask can only be read by replacing it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string gammaTableText(const uint32_t* words) {
    std::string text = kGammaFileHeader;
    text += "\r\n";
    for (uint32_t i = 0; i < kBoxGammaTableWords; ++i) {
        const uint32_t w = words[i];
        // Word 0x100803 gives "1.00 2.00 3.00"; the top two bits are ignored.
        appendComponent(text, (w >> (2 * kComponentBits)) & kComponentMask);
        text += ' ';
        appendComponent(text, (w >> kComponentBits) & kComponentMask);
        text += ' ';
        appendComponent(text, w & kComponentMask);
        text += "\r\n";
    }
    return text;
}

bool writeFileWhole(const char* path, const std::string& text) {
    // Created beside the target, so the rename stays within one file system.
    std::string temporary = std::string(path) + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, creationMode()) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as failure; otherwise the loop could spin.
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // The call comes before "&& ok" so that it runs even after a failed write; the same order
    // makes sure the descriptor is closed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(name.data(), path) != 0) {
        ::unlink(name.data());
        return false;
    }
    return true;
}

}  // namespace qmh::converter
