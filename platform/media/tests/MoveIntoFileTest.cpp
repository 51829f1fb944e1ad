// Bytes of another file moved into the movie file: they land whole at the offset asked, in
// moves longer than the pipe as in short ones; a source that holds fewer bytes fails the move
// as the source's, and the moves after a failed one carry nothing of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/MovieFile.h"
#include "testsupport/TempFolder.h"

namespace qmh::media::test {
namespace {

std::string bytes(std::size_t size, unsigned seed) {
    std::string b(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<char>(i * 131 + (i >> 12) + seed * 29);
    }
    return b;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Case {
    const char* name;
    std::size_t sourceBytes;  // what the source holds
    std::uint64_t from;       // in the source
    std::uint64_t size;
    int status;
};

TEST(MoveIntoFile, BytesLandWholeAndAShortSourceFailsAsTheSource) {
    const std::size_t pipe = MovieFile::kPipeBytes;
    const Case cases[] = {
        {"a frame", 10000, 0, 10000, 0},
        {"longer than the pipe, from inside the source", 3 * pipe + 123, 100, 3 * pipe, 0},
        {"a source cut to half", 5000, 0, 10000, EIO},
        {"a source cut past the pipe's first fill", pipe + 10, 0, 2 * pipe, EIO},
        {"an empty source", 0, 0, 10000, EIO},
        {"after the failures, a frame", 20000, 0, 20000, 0},
    };
    qmh::testsupport::TempFolder dir;
    // Shared memory, as a recording's segments are, and a file of the temporary directory.
    const qmh::testsupport::TempFolder shmFolder("qmh-move", "/dev/shm");
    const std::string shm = shmFolder.path().string();
    for (const std::string& folder : {shm, dir.path().string()}) {
        SCOPED_TRACE(folder);
        const std::string path = dir.file("movie.mov");
        ASSERT_EQ(createFileAnew(path.c_str()), 0);
        MovieFile file;
        ASSERT_EQ(file.open(path.c_str(), true), 0);
        std::string expected;
        unsigned seed = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string source = folder + "/source";
            const std::string content = bytes(c.sourceBytes, ++seed);
            std::ofstream(source, std::ios::binary | std::ios::trunc) << content;
            int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Each move goes where the last one that landed ended, a page further.
            const std::uint64_t at = expected.size() + 4096;
            bool sourceFailed = false;
            EXPECT_EQ(file.writeFrom(fd, c.from, at, c.size, &sourceFailed), c.status);
            EXPECT_EQ(sourceFailed, c.status != 0);
            close(fd);
            if (c.status == 0) {
                expected.resize(at, '\0');
                expected += content.substr(c.from, c.size);
            }
        }
        EXPECT_EQ(file.close(), 0);
        // What the failed moves put after the end was written over or is cut here.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(expected.size())), 0);
        EXPECT_TRUE(slurp(path) == expected);
    }
}

TEST(MoveIntoFile, NothingMovesWithoutAnOpenFileOrFromNoSource) {
    MovieFile closed;
    bool sourceFailed = true;
    EXPECT_EQ(closed.writeFrom(0, 0, 0, 1, &sourceFailed), EBADF);
    EXPECT_FALSE(sourceFailed);
    qmh::testsupport::TempFolder dir;
    const std::string path = dir.file("movie.mov");
    ASSERT_EQ(createFileAnew(path.c_str()), 0);
    MovieFile file;
    ASSERT_EQ(file.open(path.c_str(), true), 0);
    EXPECT_EQ(file.writeFrom(-1, 0, 0, 1, &sourceFailed), EBADF);
    EXPECT_TRUE(sourceFailed);
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

}  // namespace
}  // namespace qmh::media::test
