/*
 * Checks where host and user preferences are placed, which names are refused, and how typed values
 * survive a round trip through the file. Each test points the environment at a temporary folder
 * through ScopedEnv. The ScopedEnv is declared after the folder, so the variable is restored
 * before the folder is removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "prefs/HostPreferences.h"
#include "prefs/UserDefaults.h"
#include "testsupport/TempFolder.h"

namespace qmh::prefs {
namespace {

namespace fs = std::filesystem;
using plist::Value;
using testsupport::TempFolder;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // A null `value` unsets the variable for the scope. `name` is kept as a pointer and must
    // outlive the object; string literals do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied, since setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HostPreferences, LiveInTheSystemFolderUnlessOverridden) {
    {
        ScopedEnv env("QMH_PREFS_DIR", nullptr);
        EXPECT_EQ(hostPreferencesDirectory(), fs::path("/var/lib/ombrelstream/preferences"));
        EXPECT_EQ(HostPreferences("com.example.d").path(),
                  fs::path("/var/lib/ombrelstream/preferences/com.example.d.plist"));
    }
    TempFolder tmp;
    ScopedEnv env("QMH_PREFS_DIR", tmp.path().c_str());
    HostPreferences p("com.example.d");
    EXPECT_EQ(p.path(), tmp.path() / "com.example.d.plist");
    p.setValue("k", Value::integer(7));
    ASSERT_TRUE(p.synchronize());
    // A second object has no pending changes of its own, so the 7 must come from the file.
    EXPECT_EQ(HostPreferences("com.example.d").copyValue("k"), Value::integer(7));
    struct stat st {};
    ASSERT_EQ(::stat(p.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(HostPreferences, RefusesDomainNamesThatAreNoFileName) {
    // ".hidden" and ".." fail on the leading dot, "a/b" on the slash, "../x" on both.
    for (const char* name : {"", ".", "..", ".hidden", "a/b", "../x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isValidDomainName(name));
        HostPreferences p(name);
        EXPECT_TRUE(p.path().empty());
        p.setValue("k", Value(true));
        EXPECT_FALSE(p.synchronize());
    }
    EXPECT_TRUE(isValidDomainName("com.quillmarsh-design.ombrelstream.prefspanel"));
}

TEST(UserDefaults, TypedValuesPersistPerApplication) {
    TempFolder tmp;
    ScopedEnv env("XDG_CONFIG_HOME", tmp.path().c_str());
    {
        // The inner scope ends this object's life, so the reads further down are served from the
        // file by a new one.
        UserDefaults d("Fendral");
        EXPECT_EQ(d.path(), tmp.path() / "Fendral" / "defaults.plist");
        d.setBool("b", true);
        d.setInteger("i", -5);
        d.setDouble("r", 0.25);
        d.setString("s", "text");
        d.setValue("data", Value(plist::Data{1, 2}));
        d.setInteger("removed", 1);
        // Setting and then removing a key leaves a pending removal, which must not reach the file
        // as a value.
        d.remove("removed");
        // Destruction writes what was not synchronised.
    }
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "Fendral" / "defaults.plist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The application's folder is created by the store, so it shows the folder mode 0700.
    ASSERT_EQ(::stat((tmp.path() / "Fendral").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    UserDefaults d("Fendral");
    EXPECT_EQ(d.boolForKey("b"), true);
    EXPECT_EQ(d.integerForKey("i"), -5);
    EXPECT_EQ(d.doubleForKey("r"), 0.25);
    EXPECT_EQ(d.doubleForKey("i"), -5.0);
    EXPECT_EQ(d.stringForKey("s"), "text");
    EXPECT_EQ(d.dataForKey("data"), (plist::Data{1, 2}));
    EXPECT_FALSE(d.valueForKey("removed"));
    // Another kind, or nothing, reads as nothing.
    EXPECT_FALSE(d.boolForKey("i"));
    EXPECT_FALSE(d.integerForKey("b"));
    // 0.25 is a real, and reals are not truncated to integers.
    EXPECT_FALSE(d.integerForKey("r"));
    EXPECT_FALSE(d.stringForKey("missing"));
    EXPECT_FALSE(d.dataForKey("s"));
    d.setValue("big", Value(plist::Integer::fromUnsigned(UINT64_MAX)));
    // UINT64_MAX is stored as an integer but exceeds int64_t, so the typed getter gives nothing
    // while the value itself can still be written.
    EXPECT_FALSE(d.integerForKey("big"));
    EXPECT_TRUE(d.synchronize());

    // Another application has its own file.
    EXPECT_FALSE(UserDefaults("Scrivel").boolForKey("b"));
}

TEST(UserDefaults, FallsBackToHomeConfig) {
    TempFolder tmp;
    // The value has no leading slash, so the HOME branch is taken.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnv home("HOME", tmp.path().c_str());
    EXPECT_EQ(userDefaultsFile("App"), tmp.path() / ".config" / "App" / "defaults.plist");
    EXPECT_TRUE(userDefaultsFile("../App").empty());
}

}  // namespace
}  // namespace qmh::prefs
