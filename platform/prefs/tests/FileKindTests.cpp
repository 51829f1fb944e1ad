// What stands at a preferences path need not be a regular file: the store and the keeping of
// unusable files never wait on a FIFO and never read more than a property list may hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "plist/Reader.h"
#include "prefs/KeepFile.h"
#include "prefs/Store.h"
#include "testsupport/PollUntil.h"
#include "testsupport/TempFolder.h"

namespace qmh::prefs {
namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

// Runs `work` on a thread and reports whether it ended by itself. One that waits on the FIFO
// is let go by opening the FIFO's other end, so a failing test still ends.
bool endsWithoutAWriter(const fs::path& fifo, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    const bool ended = testsupport::pollUntil([&] { return done.load(); });
    while (!done) {
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) {
            ::close(w);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    return ended;
}

TEST(FileKinds, AFifoIsNeverWaitedOn) {
    TempFolder tmp;
    const fs::path fifo = tmp.path() / "defaults.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    bool unusable = false;
    EXPECT_TRUE(endsWithoutAWriter(fifo, [&] { unusable = fileIsUnusable(fifo); }));
    EXPECT_TRUE(unusable);

    std::optional<fs::path> kept = fs::path("unset");
    EXPECT_TRUE(endsWithoutAWriter(fifo, [&] { kept = keepBeside(fifo, ".kept"); }));
    EXPECT_FALSE(kept);

    Store store(fifo, 0600, 0700);
    std::optional<plist::Value> value = plist::Value(true);
    EXPECT_TRUE(endsWithoutAWriter(fifo, [&] { value = store.copyValue("k"); }));
    EXPECT_FALSE(value);
    store.setValue("k", plist::Value(true));
    bool stored = true;
    EXPECT_TRUE(endsWithoutAWriter(fifo, [&] { stored = store.synchronize(); }));
    EXPECT_FALSE(stored);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(FileKinds, AFileLargerThanAPropertyListIsNotCopied) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "defaults.plist";
    {
        std::ofstream out(file, std::ios::binary);
        out << "<?xml version=\"1.0\"?><plist><dict/></plist>";
    }
    fs::resize_file(file, plist::ReadLimits{}.maxBytes + 1);
    EXPECT_TRUE(fileIsUnusable(file));
    EXPECT_FALSE(keepBeside(file, ".kept"));
    EXPECT_FALSE(fs::exists(tmp.path() / "defaults.plist.kept"));

    // At the bound it is read, and being no property list it is kept.
    fs::resize_file(file, plist::ReadLimits{}.maxBytes);
    EXPECT_TRUE(fileIsUnusable(file));
    const auto kept = keepBeside(file, ".kept");
    ASSERT_TRUE(kept);
    EXPECT_EQ(fs::file_size(*kept), plist::ReadLimits{}.maxBytes);
}

TEST(FileKinds, AReadableDictionaryIsUsableAndKeptByteForByte) {
    TempFolder tmp;
    const fs::path file = tmp.path() / "defaults.plist";
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>k</key>\n\t<true/>\n</dict>\n</plist>\n";
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_FALSE(fileIsUnusable(file));
    EXPECT_FALSE(fileIsUnusable(tmp.path() / "missing.plist"));
    const auto first = keepBeside(file, ".kept");
    const auto second = keepBeside(file, ".kept");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, tmp.path() / "defaults.plist.kept");
    EXPECT_EQ(*second, tmp.path() / "defaults.plist.kept.1");
    std::ifstream in(*second, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

}  // namespace
}  // namespace qmh::prefs
