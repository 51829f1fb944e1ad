/*
 * Runs the preferences writer against a temporary folder, with a shell script in place of the
 * desktop-display tool. The fixture points two environment variables at them before each test and
 * unsets both afterwards. The script logs its first two arguments, so the log shows whether the
 * tool ran and with what.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "prefs/HostPreferences.h"
#include "spindrel/DesktopDisplayTool.h"
#include "spindrel/PreferencesWriter.h"
#include "testsupport/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class PreferencesWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.empty());
        tool_ = root_ / "tool";
        // $0 is the script's own path, so the log lands beside it, where toolLog() looks.
        std::ofstream(tool_) << "#!/bin/sh\necho \"$1 $2\" >> \"$0.log\"\n";
        fs::permissions(tool_, fs::perms::owner_all);
        ::setenv("QMH_PREFS_DIR", (root_ / "prefs").c_str(), 1);
        ::setenv("QMH_GLASSWICK_PATH", tool_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QMH_PREFS_DIR");
        ::unsetenv("QMH_GLASSWICK_PATH");
    }
    // A log that was never written reads as an empty string, which stands for "the tool did not
    // run".
    std::string toolLog() const {
        std::ifstream in(tool_.string() + ".log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    qmh::testsupport::TempFolder folder_{"writer"};
    // Refers into folder_, which must therefore be declared first.
    const fs::path& root_ = folder_.path();
    fs::path tool_;
};

TEST_F(PreferencesWriter, WritesARecordThroughItsDictionary) {
    HardwarePreferences p;
    ComQuillmarshDesignPellorinPreferences_InitialiseDefaultHardwarePreferences(0, &p);
    // The number passes through the dictionary as text: the tool is handed 1 only if the entry
    // reads "Last Frame".
    p.idleOutputOperation = 1;
    p.vancLine[2] = 42;
    EXPECT_EQ(ComQuillmarshDesignPellorinPreferences_WriteHardwarePreferences(5, &p),
              kWritePreferencesOk);
    EXPECT_EQ(toolLog(), "5 1\n");

    qmh::prefs::HostPreferences domain(kHardwarePreferencesDomain);
    EXPECT_EQ(domain.copyValue(hardwarePreferencesCardKey(5)),
              ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(&p));
    HardwarePreferences back;
    ComQuillmarshDesignPellorinPreferences_ReadHardwarePreferences(5, 0, &back);
    EXPECT_EQ(back.vancLine[2], 42);
    EXPECT_EQ(back.idleOutputOperation, 1u);
}

TEST_F(PreferencesWriter, UnsynchronisedDomainReturnsTwo) {
    // A regular file in the folder's place makes synchronising fail, and the writer returns before
    // it reaches the tool.
    std::ofstream(root_ / "prefs") << "not a folder";
    EXPECT_EQ(ComQuillmarshDesignPellorinPreferences_WriteHardwarePreferenceDictionary(
                  0, qmh::plist::Value()),
              kWritePreferencesNotSynchronised);
    EXPECT_EQ(toolLog(), "");
}

TEST(DesktopDisplayTool, PathAndMissingTool) {
    ::unsetenv("QMH_GLASSWICK_PATH");
    EXPECT_EQ(glasswickPath(),
              "/Library/Application Support/Quillmarsh Design/Quillmarsh Pellorin/Glasswick");
    ::setenv("QMH_GLASSWICK_PATH", "/nonexistent/tool", 1);
    EXPECT_EQ(glasswickPath(), "/nonexistent/tool");
    EXPECT_EQ(runDesktopDisplayTool(0, 0), -1);
    ::unsetenv("QMH_GLASSWICK_PATH");
}

}  // namespace
