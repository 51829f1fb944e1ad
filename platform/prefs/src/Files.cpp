/*
 * Moves whole files through raw descriptors. The read side opens first and then judges the
 * descriptor with fstat, so what is checked is what is read. Callers get either complete bytes or
 * nothing, with errno giving the reason.
 */
#include "Files.h"

#include <sys/stat.h>

namespace qmh::prefs::files {

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // write may accept fewer bytes than offered, so each pass resumes at `done`; an empty string
    // succeeds without a write.
    while (done < bytes.size()) {
        const ssize_t n =
            retry([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                           Follow follow) {
    // Non-blocking, so that opening a FIFO without a writer returns at once.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (follow == Follow::kNoLinks)
        flags |= O_NOFOLLOW;
    Fd fd(retry([&] { return ::open(file.c_str(), flags); }));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = retry([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
        // The file may grow after fstat, so the bound is checked again on the bytes actually read.
        if (bytes.size() > maxBytes) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

}  // namespace qmh::prefs::files
