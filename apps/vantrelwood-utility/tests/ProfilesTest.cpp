// The profile menu, creating, applying and deleting profiles, the moving of profiles stored
// in the older layout, and stored profiles that cannot be read.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <fstream>
#include <sstream>

#include "UtilityTestSupport.h"
#include "plist/Reader.h"
#include "plist/Writer.h"

namespace qmh::vantrelwood::test {
namespace {

using plist::Dictionary;
using plist::Value;

// Lets the tables below nest dictionaries in place: dict({{"1", dict({{"A", dict({})}})}}) is an
// empty profile A in group "1".
Value dict(std::initializer_list<std::pair<const std::string, Value>> items) {
    return Value(Dictionary(items));
}

// A file that cannot be opened gives an empty string, which then shows up as a mismatch in the
// comparisons.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // An ofstream does not create missing folders; one that already exists is no error.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ProfilesTest : public UtilityTest {
protected:
    // Entry 0 creates a profile, entry 1 deletes the current one and entry 3 stands for no
    // profile. The profiles themselves start at index 4.
    QAction* fixed(int i) const { return o().profileMenu->actions()[i]; }
    // Goes through the name sheet as a user would. True means that the sheet closed, not that a
    // profile was saved: a name already taken closes it with an alert, while an empty name leaves
    // it open.
    bool createProfile(const QString& name) {
        fixed(0)->trigger();
        EXPECT_TRUE(c().nameSheetOpen());
        EXPECT_EQ(o().renameNotes->text(),
                  QStringLiteral("Save a new profile using the current Vantrelwood settings. Only "
                                 "settings for current Vantrelwood model will be visible in the "
                                 "profile menu."));
        o().renameNameEntered->setText(name);
        o().renameOkButton->click();
        return !c().nameSheetOpen();
    }
    // Returns a copy that is empty if "Profiles" is missing or not a dictionary, so a test can
    // erase entries without changing what is stored.
    Dictionary storedProfiles() {
        defaults().synchronize();
        auto v = defaults().valueForKey("Profiles");
        return v && v->asDictionary() ? *v->asDictionary() : Dictionary{};
    }
};

TEST_F(ProfilesTest, MenuWithoutBox) {
    start();
    // Profiles belong to a model, so without a box there are none to list and nothing to create or
    // delete.
    EXPECT_TRUE(profileMenuTitles().empty());
    EXPECT_FALSE(fixed(0)->isEnabled());
    EXPECT_FALSE(fixed(1)->isEnabled());
    EXPECT_FALSE(fixed(3)->isEnabled());
}

TEST_F(ProfilesTest, CreateApplyDelete) {
    auto box = plug(0);
    start();
    EXPECT_TRUE(fixed(0)->isEnabled());
    EXPECT_FALSE(fixed(1)->isEnabled());
    EXPECT_TRUE(fixed(3)->isChecked());
    choose(kPopupSDIOutSource, 8);
    // The name holds characters that menus, rich text and QString::arg() treat specially. Only the
    // ampersand changes, and only in the menu: Qt takes a single one as a shortcut mark, so the
    // title doubles it. The stored key keeps the name as typed.
    EXPECT_TRUE(createProfile("Studio & <b>A</b> %2"));
    EXPECT_TRUE(shown_.empty()) << shown_.front();
    EXPECT_EQ(profileMenuTitles(), (std::vector<QString>{"Studio && <b>A</b> %2"}));
    EXPECT_TRUE(fixed(1)->isEnabled());
    EXPECT_FALSE(fixed(3)->isChecked());
    // The only profile follows the fixed entries, so it is the last action.
    EXPECT_TRUE(o().profileMenu->actions().back()->isChecked());
    EXPECT_TRUE(storedProfiles().at("0").asDictionary()->contains("Studio & <b>A</b> %2"));

    // A change drops the profile; choosing it again brings its settings back.
    choose(kPopupSDIOutSource, 1);
    EXPECT_TRUE(fixed(3)->isChecked());
    o().profileMenu->actions().back()->trigger();
    EXPECT_EQ(popup(kPopupSDIOutSource)->currentData().toUInt(), 8u);
    EXPECT_TRUE(c().inDigitalToDigitalMode());
    EXPECT_EQ(c().currentDevice()->getCurrentProfile(), "Studio & <b>A</b> %2");
    EXPECT_TRUE(shown_.empty()) << shown_.front();

    // Deletes the profile in use, both from the menu and from the stored group, and the entry for
    // no profile is checked again.
    fixed(1)->trigger();
    EXPECT_TRUE(profileMenuTitles().empty());
    EXPECT_TRUE(fixed(3)->isChecked());
    EXPECT_FALSE(storedProfiles().at("0").asDictionary()->contains("Studio & <b>A</b> %2"));

    // Profiles survive a restart.
    EXPECT_TRUE(createProfile("Kept"));
    // The box stays plugged in across the restart, so its model's profiles are listed again, now
    // from the stored preferences.
    quit();
    start();
    EXPECT_EQ(profileMenuTitles(), (std::vector<QString>{"Kept"}));
}

TEST_F(ProfilesTest, NameRefusals) {
    auto box = plug(0);
    start();
    EXPECT_FALSE(createProfile(""));
    EXPECT_EQ(shown_.back(), (Shown{"Invalid Name",
                                    "The name entered is too short, please enter at least one "
                                    "character.",
                                    {}}));
    // The refused empty name left the sheet open, so it is cancelled before the next attempt.
    o().renameCancelButton->click();
    for (const char* name : {"No Profile", "nO pROFILE"}) {
        // The name of the entry for no profile is reserved in any mix of case. The sheet closes,
        // hence true, yet nothing is saved.
        EXPECT_TRUE(createProfile(name));
        EXPECT_EQ(shown_.back(), (Shown{"Profile Exists",
                                        "A profile of this name already exists, please use a "
                                        "different profile name.",
                                        {}}));
    }
    EXPECT_TRUE(createProfile("One"));
    // Cleared so that the one alert counted below can only come from the second "One".
    shown_.clear();
    EXPECT_TRUE(createProfile("One"));
    EXPECT_EQ(shown_.size(), 1u);
    EXPECT_EQ(profileMenuTitles(), (std::vector<QString>{"One"}));
}

TEST_F(ProfilesTest, NamesArePerModel) {
    auto first = plug(0);
    auto second = plug(3);
    start();
    EXPECT_TRUE(createProfile("Same"));
    o().deviceMenu->actions().back()->trigger();
    // Stops the test if the switch did not happen, since the rest would then run on the first
    // model again.
    ASSERT_EQ(c().currentDevice(), c().devices()[1]);
    EXPECT_TRUE(profileMenuTitles().empty());
    EXPECT_TRUE(createProfile("Same"));
    EXPECT_TRUE(shown_.empty()) << shown_.front();
    EXPECT_EQ(profileMenuTitles(), (std::vector<QString>{"Same"}));
}

TEST_F(ProfilesTest, Migration) {
    struct Case {
        const char* what;
        Value before;
        Value after;
    };
    // A profile in the older layout: it lies directly under its name and gives its model as text
    // in createdForDevice.
    const Value old = dict({{"createdForDevice", Value("1")}, {"VSrcSdiO0", Value("8")}});
    // In the newer layout the top keys are model numbers as text, with the profiles one level
    // below. An old entry moves only if it is a dictionary, its createdForDevice is decimal text
    // and the group has no profile of that name. In the first case B names model "1" and joins A
    // there, with its content unchanged; in the other cases everything stays where it was.
    const Case cases[] = {
        {"an old entry joins its model's group",
         dict({{"LastView", Value("0")}, {"1", dict({{"A", dict({})}})}, {"B", old}}),
         dict({{"LastView", Value("0")}, {"1", dict({{"A", dict({})}, {"B", old}})}})},
        {"without createdForDevice it stays", dict({{"B", dict({{"x", Value("1")}})}}),
         dict({{"B", dict({{"x", Value("1")}})}})},
        {"an entry that is no dictionary stays", dict({{"B", Value("text")}}),
         dict({{"B", Value("text")}})},
        {"createdForDevice that is no decimal text stays",
         dict({{"B", dict({{"createdForDevice", Value("B")}})}}),
         dict({{"B", dict({{"createdForDevice", Value("B")}})}})},
        {"createdForDevice naming another old entry stays",
         dict({{"B", dict({{"createdForDevice", Value("C")}})}, {"C", dict({})}}),
         dict({{"B", dict({{"createdForDevice", Value("C")}})}, {"C", dict({})}})},
        {"createdForDevice of another type stays",
         dict({{"B", dict({{"createdForDevice", Value::integer(1)}})}}),
         dict({{"B", dict({{"createdForDevice", Value::integer(1)}})}})},
        {"a same-named profile there is not overwritten",
         dict({{"1", dict({{"B", dict({})}})}, {"B", old}}),
         dict({{"1", dict({{"B", dict({})}})}, {"B", old}})},
        {"lastView in any case is not moved", dict({{"lastVIEW", Value("2")}}),
         dict({{"lastVIEW", Value("2")}})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        defaults().setValue("Profiles", k.before);
        defaults().synchronize();
        start();
        Dictionary stored = storedProfiles();
        // LastView shares the dictionary with the profiles but is not one, so it is left out on
        // both sides. The key is matched exactly, so "lastVIEW" in the last case is still
        // compared.
        stored.erase("LastView");
        Dictionary expected = *k.after.asDictionary();
        expected.erase("LastView");
        EXPECT_EQ(Value(stored), Value(expected));
        quit();
    }
}

TEST_F(ProfilesTest, UnreadablePreferencesAreKept) {
    struct Case {
        const char* what;
        std::string file;
    };
    const std::string notPlist = "this is not a property list\n";
    const std::string profilesText =
        *plist::writeXml(dict({{"Profiles", Value("text")}, {"lastProfile", Value("x")}}));
    // Group "1" is an array while group "3" is sound, which shows that a bad group does not take
    // the others with it.
    const std::string groupArray = *plist::writeXml(
        dict({{"Profiles", dict({{"1", Value(plist::Array{})}, {"3", dict({{"P", dict({})}})}})}}));
    // The order matters: the check after the loop looks for group "3", which only the last case
    // stores.
    const Case cases[] = {
        {"not a property list", notPlist},
        {"Profiles not a dictionary", profilesText},
        {"a model group not a dictionary", groupArray},
    };
    const std::filesystem::path file = defaults().path();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Removes the copies of the round before, so that each round finds the same names free.
        for (const char* suffix : {".unreadable", ".unreadable.1"}) {
            std::filesystem::remove(file.string() + suffix);
        }
        writeFile(file, k.file);
        // A first copy kept earlier is never replaced.
        writeFile(file.string() + ".unreadable", "earlier");
        defaults().synchronize();  // this process reads the file as it now is
        shown_.clear();
        start();
        ASSERT_EQ(shown_.size(), 1u);
        // The plain suffix is taken by the earlier copy, so the new one gets ".1", and the alert
        // has to name that path.
        const std::string kept = file.string() + ".unreadable.1";
        EXPECT_EQ(shown_[0], (Shown{"An Error Occurred",
                                    QString("The stored profiles could not be read. They were "
                                            "kept in %1.")
                                        .arg(QString::fromStdString(kept)),
                                    {}}));
        // The copy is byte for byte, so content that could not be read is not lost.
        EXPECT_EQ(fileBytes(kept), k.file);
        EXPECT_EQ(fileBytes(file.string() + ".unreadable"), "earlier");
        // The defaults work again: profiles start empty and stay usable.
        const plist::ReadResult now = plist::read(fileBytes(file));
        ASSERT_TRUE(now.value && now.value->asDictionary());
        EXPECT_TRUE(now.value->asDictionary()->at("Profiles").asDictionary() != nullptr);
        quit();
        shown_.clear();
        // A second start must be silent: the file was replaced by a readable one, so the user is
        // told once.
        start();
        EXPECT_TRUE(shown_.empty()) << shown_.front();
        quit();
    }
    // The group that could be read is still there.
    EXPECT_TRUE(storedProfiles().at("3").asDictionary()->contains("P"));
}

TEST_F(ProfilesTest, HandEditedProfilesOfWrongTypes) {
    // The group itself is a dictionary and passes as readable. The faults lie one level down: a
    // text, a profile with an integer where the other tests store text, and an array.
    defaults().setValue("Profiles",
                        dict({{"0", dict({{"Text", Value("x")},
                                          {"Numbers", dict({{"VSrcSdiO0", Value::integer(8)}})},
                                          {"Array", Value(plist::Array{Value("1")})}})}}));
    defaults().synchronize();
    auto box = plug(0);
    start();
    std::vector<QString> titles = profileMenuTitles();
    // Sorted here because the menu's order is not what this test is about.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<QString>{"Array", "Numbers", "Text"}));
    for (const QString& title : titles) {
        // The actions are fetched anew for each title, and the loop ends right after the trigger,
        // because choosing a profile may rebuild the menu and leave the old pointers dangling.
        for (QAction* item : o().profileMenu->actions().mid(4)) {
            if (item->text() == title) {
                item->trigger();
                break;
            }
        }
    }
    EXPECT_NE(c().currentDevice(), nullptr);
    // No number of alerts is required; the box must stay selected, and an alert that does appear
    // must be about loading a profile.
    for (const Shown& s : shown_) {
        EXPECT_EQ(s.title, QStringLiteral("Profile Load Failed"));
    }
}

}  // namespace
}  // namespace qmh::vantrelwood::test
