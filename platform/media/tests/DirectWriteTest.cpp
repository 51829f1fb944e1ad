// Runs of frames written past the page cache where the file system takes direct writes and
// the run is aligned for them, through the cache otherwise: the file's bytes are the same
// either way, and a direct run leaves none of its pages cached (mincore).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/MovieFile.h"
#include "testsupport/TempFolder.h"

namespace qmh::media::test {
namespace {

constexpr std::size_t kPage = 4096;

// Page-aligned frame buffers, unmapped with the object.
class Frames {
public:
    Frames(int count, std::size_t bytes) : bytes_(bytes) {
        for (int i = 0; i < count; ++i) {
            void* p = mmap(nullptr, bytes + kPage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            EXPECT_NE(p, MAP_FAILED);
            auto* b = static_cast<unsigned char*>(p);
            for (std::size_t k = 0; k < bytes + kPage; ++k) {
                b[k] = static_cast<unsigned char>(k * 13 + static_cast<std::size_t>(i) * 101 + 7);
            }
            frames_.push_back(b);
        }
    }
    ~Frames() {
        for (unsigned char* f : frames_) {
            munmap(f, bytes_ + kPage);
        }
    }
    // The run of every frame, each starting `shift` bytes into its buffer.
    std::vector<iovec> run(std::size_t shift) const {
        std::vector<iovec> run;
        for (unsigned char* f : frames_) {
            run.push_back({f + shift, bytes_});
        }
        return run;
    }

private:
    std::size_t bytes_;
    std::vector<unsigned char*> frames_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Pages of [offset, offset + size) of the file in the page cache.
std::size_t cachedPages(const std::string& path, std::uint64_t offset, std::uint64_t size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void* map = mmap(nullptr, offset + size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    EXPECT_NE(map, MAP_FAILED);
    std::vector<unsigned char> resident((offset + size + kPage - 1) / kPage);
    EXPECT_EQ(mincore(map, offset + size, resident.data()), 0);
    munmap(map, offset + size);
    std::size_t cached = 0;
    for (std::size_t page = offset / kPage; page < resident.size(); ++page) {
        cached += resident[page] & 1;
    }
    return cached;
}

// What the file system says of direct writes to the file at `path`, asked on its own: the
// alignment of their buffers and of their offsets and sizes; 0 and 0 when it takes none.
struct Asked {
    std::uint32_t memory = 0;
    std::uint32_t offset = 0;
};
Asked directAlignmentOf(const std::string& path) {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_DIOALIGN, &st) != 0 ||
        (st.stx_mask & STATX_DIOALIGN) == 0) {
        return {};
    }
    return {st.stx_dio_mem_align, st.stx_dio_offset_align};
}

struct Case {
    const char* name;
    std::size_t frameBytes;
    std::size_t shift;     // of each frame in its buffer
    std::uint64_t offset;  // of the run
};

TEST(DirectWrites, AlignedRunsGoPastTheCacheAndEveryRunLandsWhole) {
    const Case cases[] = {
        {"aligned", 3 * kPage, 0, kPage},
        {"frames of whole 512-byte blocks", 81 * 512, 0, kPage},
        {"frame buffers off their alignment", 3 * kPage, 16, kPage},
        {"frame size not whole blocks", 3 * kPage + 100, 0, kPage},
        {"run offset off its alignment", 3 * kPage, 0, kPage + 100},
    };
    qmh::testsupport::TempFolder dir;
    // The temporary directory's file system, and shared memory's, which may take no direct
    // writes.
    const qmh::testsupport::TempFolder shmFolder("qmh-direct", "/dev/shm");
    const std::string shm = shmFolder.path().string();
    for (const std::string& folder : {dir.path().string(), shm}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(folder + ": " + c.name);
            const std::string path = folder + "/movie.mov";
            ASSERT_EQ(createFileAnew(path.c_str()), 0);
            const Asked asked = directAlignmentOf(path);
            MovieFile file;
            ASSERT_EQ(file.open(path.c_str(), true), 0);
            ASSERT_EQ(file.turnCachingOff(), 0);
            EXPECT_EQ(file.writeRunsDirect(), asked.offset != 0);
            const bool direct = asked.offset != 0 && c.offset % asked.offset == 0 &&
                                c.frameBytes % asked.offset == 0 && c.shift % asked.memory == 0;
            Frames frames(5, c.frameBytes);
            const std::vector<iovec> run = frames.run(c.shift);
            ASSERT_EQ(file.writeRun(c.offset, run), 0);
            const std::size_t cached = cachedPages(path, c.offset, 5 * c.frameBytes);
            if (direct) {
                EXPECT_EQ(cached, 0u);
            } else {
                EXPECT_GT(cached, 0u);
            }
            EXPECT_EQ(file.close(), 0);
            std::string expected(c.offset, '\0');
            for (const iovec& v : run) {
                expected.append(static_cast<const char*>(v.iov_base), v.iov_len);
            }
            EXPECT_TRUE(slurp(path) == expected);
        }
    }
}

}  // namespace
}  // namespace qmh::media::test
