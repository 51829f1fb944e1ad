#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <thread>
#include <vector>

#include "plist/Reader.h"
#include "plist/Writer.h"
#include "prefs/Store.h"
#include "testsupport/TempFolder.h"

namespace qmh::prefs {
namespace {

namespace fs = std::filesystem;
using plist::Value;
using testsupport::TempFolder;

class StoreTest : public ::testing::Test {
protected:
    fs::path file() const { return tmp_.path() / "a" / "b" / "domain.plist"; }
    Store store() const { return Store(file(), 0644, 0755); }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(file().parent_path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    TempFolder tmp_;
};

TEST_F(StoreTest, ChangesAreSeenAtOnceAndStoredBySynchronize) {
    Store s = store();
    EXPECT_FALSE(s.copyValue("k"));
    s.setValue("k", Value("v"));
    s.setValue("gone", Value(true));
    s.removeValue("gone");
    EXPECT_EQ(s.copyValue("k"), Value("v"));
    EXPECT_FALSE(s.copyValue("gone"));
    EXPECT_FALSE(fs::exists(file()));

    ASSERT_TRUE(s.synchronize());
    EXPECT_FALSE(s.hasChanges());
    Store other = store();
    EXPECT_EQ(other.copyValue("k"), Value("v"));
    EXPECT_FALSE(other.copyValue("gone"));

    // The file is a plain XML property list holding exactly the dictionary.
    std::ifstream in(file());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto read = plist::read(text);
    ASSERT_TRUE(read.value);
    EXPECT_EQ(*read.value, Value(plist::Dictionary{{"k", Value("v")}}));

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    // No temporary file is left behind, only the data and its lock.
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"domain.plist", "domain.plist.lock"}));
}

TEST_F(StoreTest, ModesDoNotDependOnTheUmask) {
    const mode_t saved = ::umask(077);
    Store s = store();
    s.setValue("k", Value(true));
    const bool stored = s.synchronize();
    ::umask(saved);
    ASSERT_TRUE(stored);
    for (const fs::path& p : {file(), file().parent_path(), file().parent_path().parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << p;
    }
}

TEST_F(StoreTest, SynchronizeKeepsOtherWritersKeys) {
    Store first = store();
    Store second = store();
    first.setValue("one", Value::integer(1));
    first.setValue("shared", Value("first"));
    ASSERT_TRUE(first.synchronize());
    // `second` loaded nothing yet and then writes its own keys: "one" must survive.
    second.setValue("two", Value::integer(2));
    second.removeValue("shared");
    ASSERT_TRUE(second.synchronize());
    EXPECT_EQ(second.copyValue("one"), Value::integer(1));
    EXPECT_FALSE(second.copyValue("shared"));
    // `first` sees the others' changes after its own synchronize.
    EXPECT_EQ(first.copyValue("shared"), Value("first"));
    ASSERT_TRUE(first.synchronize());
    EXPECT_EQ(first.copyValue("two"), Value::integer(2));
    EXPECT_FALSE(first.copyValue("shared"));
}

TEST_F(StoreTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 8, kRounds = 10;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([this, w] {
            for (int r = 0; r < kRounds; ++r) {
                Store s = store();
                s.setValue("w" + std::to_string(w) + "." + std::to_string(r), Value::integer(r));
                EXPECT_TRUE(s.synchronize());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    Store s = store();
    ASSERT_TRUE(s.synchronize());
    for (int w = 0; w < kWriters; ++w) {
        for (int r = 0; r < kRounds; ++r) {
            EXPECT_EQ(s.copyValue("w" + std::to_string(w) + "." + std::to_string(r)),
                      Value::integer(r));
        }
    }
}

TEST_F(StoreTest, AFileWithoutADictionaryReadsAsEmptyAndIsReplaced) {
    fs::create_directories(file().parent_path());
    for (const char* content : {"garbage", "<plist><string>x</string></plist>", "bplist00"}) {
        SCOPED_TRACE(content);
        std::ofstream(file()) << content;
        Store s = store();
        EXPECT_FALSE(s.copyValue("k"));
        s.setValue("k", Value(true));
        ASSERT_TRUE(s.synchronize());
        EXPECT_EQ(store().copyValue("k"), Value(true));
    }
}

TEST_F(StoreTest, FailuresKeepTheChanges) {
    // The folder cannot be made: a file stands where it would be.
    fs::create_directories(tmp_.path() / "a");
    std::ofstream(tmp_.path() / "a" / "b") << "x";
    Store s = store();
    s.setValue("k", Value(true));
    EXPECT_FALSE(s.synchronize());
    EXPECT_TRUE(s.hasChanges());
    EXPECT_EQ(s.copyValue("k"), Value(true));
    fs::remove(tmp_.path() / "a" / "b");
    EXPECT_TRUE(s.synchronize());
    EXPECT_EQ(store().copyValue("k"), Value(true));

    // The data file is a symbolic link: not followed, not replaced.
    fs::remove(file());
    fs::create_symlink(tmp_.path() / "elsewhere", file());
    s.setValue("k", Value(false));
    EXPECT_FALSE(s.synchronize());
    EXPECT_FALSE(fs::exists(tmp_.path() / "elsewhere"));

    // A value that XML cannot carry is not written, and nothing else breaks.
    Store t(tmp_.path() / "c.plist", 0600, 0700);
    t.setValue("k", Value(std::string("\x01")));
    EXPECT_FALSE(t.synchronize());
    EXPECT_FALSE(fs::exists(tmp_.path() / "c.plist"));

    Store none({}, 0600, 0700);
    none.setValue("k", Value(true));
    EXPECT_FALSE(none.synchronize());
}

TEST_F(StoreTest, AValueTheFileCouldNotBeReadBackWithIsRefused) {
    Store first = store();
    first.setValue("kept", Value::integer(1));
    ASSERT_TRUE(first.synchronize());

    // Nested as deep as a document may be on its own, one level deeper inside the file.
    Value deep{plist::Array{}};
    for (unsigned i = 1; i < plist::ReadLimits{}.maxDepth; ++i)
        deep = Value(plist::Array{std::move(deep)});
    ASSERT_TRUE(plist::read(*plist::writeXml(deep)).value);
    // Larger than a file may be.
    const Value large(plist::Data(plist::ReadLimits{}.maxBytes));

    for (const Value* v : std::array<const Value*, 2>{&deep, &large}) {
        Store s = store();
        s.setValue("bad", *v);
        EXPECT_FALSE(s.synchronize());
        EXPECT_TRUE(s.hasChanges());
        // The file still holds the other writer's key, and a later writer keeps it.
        Store later = store();
        later.setValue("later", Value(true));
        ASSERT_TRUE(later.synchronize());
        EXPECT_EQ(later.copyValue("kept"), Value::integer(1));
        EXPECT_FALSE(later.copyValue("bad"));
    }
}

TEST_F(StoreTest, SynchronizeWithoutChangesOnlyReloads) {
    Store s = store();
    EXPECT_TRUE(s.synchronize());  // no file, no folder: nothing to read, nothing made
    EXPECT_FALSE(fs::exists(file().parent_path()));
    Store writer = store();
    writer.setValue("k", Value::integer(3));
    ASSERT_TRUE(writer.synchronize());
    EXPECT_FALSE(s.copyValue("k"));  // loaded before the write
    ASSERT_TRUE(s.synchronize());
    EXPECT_EQ(s.copyValue("k"), Value::integer(3));
}

}  // namespace
}  // namespace qmh::prefs
