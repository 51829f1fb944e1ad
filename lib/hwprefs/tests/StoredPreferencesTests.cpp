/*
 * Reads hardware preferences back from a temporary store and checks where a value comes from: the
 * card's own key first, then the domain-wide entry, then the defaults of the card model. The
 * fixture points QMH_PREFS_DIR at its own folder for each test, so tests do not see each other's
 * entries.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "hwprefs/HardwarePreferences.h"
#include "prefs/HostPreferences.h"
#include "testsupport/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using qmh::plist::Dictionary;
using qmh::plist::Value;

class StoredPreferences : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("QMH_PREFS_DIR", dir_.c_str(), 1); }
    void TearDown() override { ::unsetenv("QMH_PREFS_DIR"); }
    void store(const std::string& key, Value v) {
        qmh::prefs::HostPreferences d(kHardwarePreferencesDomain);
        d.setValue(key, std::move(v));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(d.synchronize());
    }
    HardwarePreferences read(uint32_t card, uint32_t model) {
        HardwarePreferences p;
        ComQuillmarshDesignPellorinPreferences_ReadHardwarePreferences(card, model, &p);
        return p;
    }
    qmh::testsupport::TempFolder folder_{"hwprefs"};
    // Has to follow folder_, since members are initialised in order of declaration.
    fs::path dir_ = folder_.path();
};

TEST_F(StoredPreferences, NothingStoredKeepsTheModelDefaults) {
    EXPECT_EQ(read(0, 31).videoInput, kQmhVideoFormatComponent);
    EXPECT_EQ(read(0, 1).videoInput, kQmhVideoFormatSDI);
    EXPECT_EQ(read(0, 1).vancLine[0], 18);
}

TEST_F(StoredPreferences, CardKeyThenDomainWideEntry) {
    EXPECT_EQ(hardwarePreferencesCardKey(3), "com.quillmarsh-design.ombrelstream.prefspanel.3");
    store(std::string(kHardwarePreferencesDomain),
          Value(Dictionary{{"VANCLine1", Value::integer(5)}}));
    store(hardwarePreferencesCardKey(1), Value(Dictionary{{"VANCLine1", Value::integer(9)}}));
    EXPECT_EQ(read(1, 0).vancLine[0], 9);  // its own key
    EXPECT_EQ(read(2, 0).vancLine[0], 5);  // the older domain-wide entry
    // A stored value that is no dictionary is ignored, without falling back.
    store(hardwarePreferencesCardKey(4), Value("not a dictionary"));
    // 18 is the default; a fallback would have given the 5 stored above.
    EXPECT_EQ(read(4, 0).vancLine[0], 18);
}

}  // namespace
