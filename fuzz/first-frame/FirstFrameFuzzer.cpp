// Any bytes as a file given to the first-frame reader: the open panel's test and the reader
// either refuse it or, for the reader, give a picture within the limit that draws into a box.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/FirstFrame.h"

namespace {

const std::string& path() {
    static const std::string kPath = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
               "/qmh-first-frame-fuzz-" + std::to_string(getpid());
    }();
    return kPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    close(fd);
    qmh::media::canOpenAsImageOrMovie(path());
    const auto frame = qmh::media::FirstFrame::open(path());
    if (frame) {
        if (!qmh::media::withinPictureLimit(frame->width(), frame->height())) {
            std::abort();
        }
        std::vector<uint8_t> box(64 * 48 * 4);
        frame->render(64, 48, box.data(), 64 * 4);
    }
    unlink(path().c_str());
    return 0;
}
