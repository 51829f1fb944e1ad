// Start-up, the output-standard menu, stored settings, output and the Open command.
#include <sys/stat.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

#include <cstdlib>
#include <cstring>

#include "CardOutput.h"
#include "FendralTestSupport.h"
#include "fendral/DisplayModes.h"
#include "fendral/FendralMovieView.h"
#include "ui/Controls.h"

namespace qmh::fendral::test {
namespace {

using S = CardSelector;
using pellorinsim::CardConfig;

const QString kCannotRun = "Fendral cannot run";

// A mode mask of 0 does not give an empty menu: StoredStandardSelectsByHeightAndRate finds PAL, HD
// 1080i 50 and HD 720p 60 with it.
CardConfig cardWith(uint32_t flags, uint64_t modes = 0) {
    CardConfig c;
    c.hardwareFlags = flags;
    c.supportedDisplayModes = modes;
    return c;
}

// The settings are stored before start(), because start-up is what reads them. KeyEnabled and
// KeyImageAboveIsSet are both true, so the checks for no output and key row 0 show that the
// missing card holds them back, not the defaults.
TEST_F(FendralTest, WithoutACardKeyingIsUnavailableButSettingsAreRestored) {
    defaults().setBool("AutoKeyIsSet", true);
    defaults().setInteger("ManualKeyValue", 77);
    defaults().setInteger("KeyOnTimeValue", 12);
    defaults().setBool("KeyImageAboveIsSet", true);
    defaults().setBool("KeyEnabled", true);
    start(std::nullopt);
    // A fatal check, since the next lines index the first alert and would read past an empty
    // vector.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, kCannotRun);
    EXPECT_EQ(alerts_[0].second, "Quillmarsh Fendral requires Pellorin hardware installed.");
    EXPECT_EQ(controller().pellorinInstance(), nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{
             o().keyOffRadio, o().externalKeyRadio, o().internalKeyRadio, o().outputStandardMenu}) {
        EXPECT_FALSE(w->isEnabled());
    }
    EXPECT_FALSE(controller().openMenuItemEnabled());
    EXPECT_FALSE(o().openItem->isEnabled());
    EXPECT_FALSE(controller().validateMenuItem(o().openItem));
    // Only the Open item follows the disabled state here; an item that isn't openItem, here null,
    // stays valid.
    EXPECT_TRUE(controller().validateMenuItem(nullptr));
    EXPECT_FALSE(o().movieView->acceptDrags());
    EXPECT_EQ(o().outputStandardMenu->count(), 13) << "keeps the items it was loaded with";
    EXPECT_TRUE(o().autoKeyRadio->isChecked());
    EXPECT_FALSE(o().manualKeyRadio->isChecked());
    EXPECT_EQ(o().manKeySlider->value(), 77);
    EXPECT_EQ(o().manKeySliderText->text(), "77");
    EXPECT_EQ(o().keyOnTime->text(), "12");
    EXPECT_TRUE(o().keyImageAboveCheck->isChecked());
    EXPECT_FALSE(controller().videoOutputIsOn());
    EXPECT_EQ(o().keySettingMatrix->selectedRow(), 0) << "no key setting applied";
    // The Open command does nothing while disabled.
    controller().performOpen();
    EXPECT_EQ(panelsRun_, 0);
}

// The flags 0x2 contain neither 0x100 nor 0x200, the two keyer bits used in
// EachKeyerEnablesItsChoice. The card is found but refused, with another message than for no card
// at all.
TEST_F(FendralTest, ACardWithoutKeyersIsRefused) {
    start(cardWith(0x2));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, kCannotRun);
    EXPECT_EQ(alerts_[0].second, "Quillmarsh Fendral is not supported on this Pellorin model.");
    EXPECT_FALSE(o().keyOffRadio->isEnabled());
    EXPECT_FALSE(controller().openMenuItemEnabled());
}

// Bit 0x100 enables the internal choice and 0x200 the external one, so 0x300 enables both. Nothing
// is stored, so start-up ends with key off and the standard menu disabled even on a usable card.
TEST_F(FendralTest, EachKeyerEnablesItsChoice) {
    const struct {
        uint32_t flags;
        bool internal, external;
    } cases[] = {{0x100, true, false}, {0x200, false, true}, {0x300, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Each round needs its own card, window and empty alert list; without reset() a card of
        // the round before would still be published when the next one starts.
        reset();
        start(cardWith(c.flags));
        EXPECT_TRUE(alerts_.empty());
        EXPECT_TRUE(o().keyOffRadio->isEnabled());
        EXPECT_EQ(o().internalKeyRadio->isEnabled(), c.internal);
        EXPECT_EQ(o().externalKeyRadio->isEnabled(), c.external);
        EXPECT_TRUE(controller().openMenuItemEnabled());
        EXPECT_FALSE(o().outputStandardMenu->isEnabled()) << "key is off";
    }
}

// Two filters act together. The mask names the card's modes by bit: bits 0, 2 and 17 give NTSC,
// PAL and HD 720p 50, while bits 1 and 3 match no menu row. The flags then remove rows: 0x8 leaves
// the two SD standards, and 0x10 drops HD 1080p 50, 59.94 and 60.
TEST_F(FendralTest, MenuFollowsModeMaskAndRgbFlags) {
    const uint64_t all = pellorinsim::kSDAndHDModes;
    const struct {
        uint64_t modes;
        uint32_t flags;
        std::vector<QString> titles;
    } cases[] = {
        {all,
         0x300,
         {"NTSC", "PAL", "HD 1080p 23.976", "HD 1080p 24", "HD 1080i 50", "HD 1080i 59.94",
          "HD 1080i 60", "HD 1080p 50", "HD 1080p 59.94", "HD 1080p 60", "HD 720p 50",
          "HD 720p 59.94", "HD 720p 60"}},
        {all, 0x300 | 0x8, {"NTSC", "PAL"}},
        {all,
         0x300 | 0x10,
         {"NTSC", "PAL", "HD 1080p 23.976", "HD 1080p 24", "HD 1080i 50", "HD 1080i 59.94",
          "HD 1080i 60", "HD 720p 50", "HD 720p 59.94", "HD 720p 60"}},
        {(1u << 0) | (1u << 2) | (1u << 17), 0x100, {"NTSC", "PAL", "HD 720p 50"}},
        {(1u << 1) | (1u << 3), 0x100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modes);
        reset();
        start(cardWith(c.flags, c.modes));
        EXPECT_EQ(menuTitles(), c.titles);
        // Each item carries its row in fendralDisplayModes, which differs from its menu index once
        // rows are filtered out: with bits 0, 2 and 17, HD 720p 50 is item 2 but row 10.
        for (int i = 0; i < o().outputStandardMenu->count(); ++i) {
            const int row = o().outputStandardMenu->itemData(i).toInt();
            EXPECT_EQ(o().outputStandardMenu->itemText(i), fendralDisplayModes[size_t(row)].name);
        }
    }
}

// Both values must match one row. The rate 0x00190000 occurs with heights 1080 and 576, and the
// height decides between HD 1080i 50 and PAL. A rate off by one, 0x00190001, matches nothing, and
// then, as with a row the card lacks, the first item NTSC is selected.
TEST_F(FendralTest, StoredStandardSelectsByHeightAndRate) {
    const struct {
        int64_t height, rate;
        uint64_t modes;
        QString selected;
    } cases[] = {
        {1080, 0x00190000, 0, "HD 1080i 50"},
        {576, 0x00190000, 0, "PAL"},
        {720, 0x003C0000, 0, "HD 720p 60"},
        {1080, 0x00190000, (1u << 0) | (1u << 2), "NTSC"},  // the card lacks the row
        {1080, 0x00190001, 0, "NTSC"},                      // no such row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.toStdString());
        reset();
        // Stored after reset(), which replaces the defaults object, and before start(), which
        // reads it.
        defaults().setInteger("DisplayModeHeight", c.height);
        defaults().setInteger("DisplayModeFrameRate", c.rate);
        start(cardWith(0x300, c.modes));
        EXPECT_EQ(o().outputStandardMenu->currentText(), c.selected);
    }
}

// The stored key setting comes back at start-up: the output starts with the image, then the
// blender is switched and the manual level sent.
TEST_F(FendralTest, StoredKeySettingTurnsOutputAndKeyOn) {
    defaults().setBool("KeyEnabled", true);
    defaults().setBool("ExternalKeyIsSet", true);
    defaults().setBool("KeyImageAboveIsSet", true);
    defaults().setInteger("ManualKeyValue", 200);
    start();
    EXPECT_EQ(o().keySettingMatrix->selectedRow(), 1);
    EXPECT_TRUE(controller().videoOutputIsOn());
    // The comparison covers order as well as arguments: the output runs and has its frame before
    // the blender is switched, and the level comes last. The 1 is external keying and the 200 the
    // stored manual level.
    const std::vector<Call> expected = {{S::VideoOutputOn, {0, 0}},
                                        {S::DrawFrameNow, {}},
                                        {S::SetAlphaBlendModeOff, {}},
                                        {S::SetAlphaBlendModeOn, {1}},
                                        {S::SetGlobalAlphaLevel, {200}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    EXPECT_EQ(defaults().stringForKey("InitialKeyImage"), defaultImagePath());
    // The card shows the default image as the view holds it.
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown);
    void* buffer = nullptr;
    int w = 0, h = 0;
    o().movieView->getImageGWorldStorage(&buffer, &w, &h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 486);
    EXPECT_EQ(shown->width, 720u);
    EXPECT_EQ(shown->height, 486u);
    // Four bytes a pixel, so 720 x 486 makes 1,399,680 bytes. The size check is fatal because the
    // memcmp below reads that many bytes from the view's buffer.
    ASSERT_EQ(shown->bytes.size(), size_t(w) * h * 4);
    EXPECT_EQ(0, std::memcmp(shown->bytes.data(), buffer, shown->bytes.size()));
}

// A card that takes no 8-bit RGB in SD gets the image converted by the output pipeline.
TEST_F(FendralTest, ThePipelineConvertsTheImageForTheCard) {
    defaults().setBool("KeyEnabled", true);
    defaults().setBool("ExternalKeyIsSet", true);
    defaults().setBool("KeyImageAboveIsSet", true);
    CardConfig c;
    c.hardwareFlags2 = 0x8000;  // no 8-bit RGB frames on outputs up to 720 wide
    start(c);
    ASSERT_TRUE(controller().videoOutputIsOn());
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown);
    // The view's frames are 32-bit ARGB, so another format on the card shows that a conversion
    // took place; width and height must survive it.
    EXPECT_NE(shown->pixelFormat, 32u);
    EXPECT_EQ(shown->width, 720u);
    EXPECT_EQ(shown->height, 486u);
}

// The stored choice is internal, but flags 0x200 offer the external keyer alone. Start-up then
// stays at key off and sends nothing, rather than falling back to the other keyer.
TEST_F(FendralTest, StoredInternalKeyWaitsForItsKeyer) {
    defaults().setBool("KeyEnabled", true);
    defaults().setBool("ExternalKeyIsSet", false);
    start(cardWith(0x200));
    EXPECT_EQ(o().keySettingMatrix->selectedRow(), 0);
    EXPECT_TRUE(keyAndOutputCalls().empty());
}

// The 320 x 200 picture can't be mistaken for the 720-wide default image, so the width tells which
// one was loaded. A missing file and a folder both lead to the default, and its path then replaces
// the stored one.
TEST_F(FendralTest, StoredImageIsUsedWhenItLoadsElseTheDefault) {
    const std::string picture =
        makeFile("key.png", "ffmpeg -v error -f lavfi -i testsrc=size=320x200 -frames:v 1 \"$1\"");
    defaults().setString("InitialKeyImage", picture);
    start();
    void* buffer = nullptr;
    int w = 0, h = 0;
    o().movieView->getImageGWorldStorage(&buffer, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(defaults().stringForKey("InitialKeyImage"), picture);

    for (const std::string& stored :
         {(folder_.path() / "gone.png").string(), folder_.path().string()}) {
        reset();
        defaults().setString("InitialKeyImage", stored);
        start();
        o().movieView->getImageGWorldStorage(&buffer, &w, &h);
        EXPECT_EQ(w, 720) << stored;
        EXPECT_EQ(defaults().stringForKey("InitialKeyImage"), defaultImagePath());
    }
}

TEST_F(FendralTest, NothingIsSentWithOutputOffOrWithoutImage) {
    ::setenv("QMH_RESOURCES_DIR", folder_.path().c_str(), 1);  // no default image
    // The test's folder has no default image in it, so start-up leaves the view without a picture.
    // The variable points there just for this call.
    start();
    ::setenv("QMH_RESOURCES_DIR", "", 1);
    // The first call finds the output off, the second finds it on but has no image. Neither may
    // draw, so the single recorded call is the switch-on between them.
    controller().outputCurrentFrame();
    controller().videoOutputOnForMode(0);
    ASSERT_TRUE(controller().videoOutputIsOn());
    controller().outputCurrentFrame();
    const std::vector<Call> expected = {{S::VideoOutputOn, {0, 0}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
}

// At four bytes a pixel, a width of 300 gives rows of 1200 bytes. The picture's address is
// compared, not its contents, so a 16-byte array is enough.
TEST_F(FendralTest, FrameRecordHasOnlyTheSevenFields) {
    uint8_t picture[16];
    const QuillmarshOutputFrameParamRec r = argbFrameRecord(picture, 300, 7);
    EXPECT_EQ(r.frameBuffer, uint64_t(uintptr_t(picture)));
    EXPECT_EQ(r.activeRowBytes, 1200u);
    EXPECT_EQ(r.rowBytes, 1200u);
    EXPECT_EQ(r.height, 7u);
    EXPECT_EQ(r.width, 300u);
    EXPECT_EQ(r.pixelFormat, 32u);
    QuillmarshOutputFrameParamRec rest = r;
    // The fields checked above are cleared in a copy; whatever is still not zero was set by
    // argbFrameRecord() without being expected. The static_assert stops the build if the record's
    // size changes, so that this list gets another look.
    rest.frameBuffer = rest.activeRowBytes = rest.rowBytes = rest.height = rest.width =
        rest.pixelFormat = 0;
    const uint8_t zero[sizeof rest] = {};
    static_assert(sizeof rest == 168);
    EXPECT_EQ(0, std::memcmp(&rest, zero, sizeof rest)) << "flags, ancillary buffers, timing";
}

TEST_F(FendralTest, OutputStandardChangeRestartsARunningOutput) {
    start();
    controller().videoOutputOnForMode(0);
    clearCalls();
    controller().videoOutputOnForMode(0);
    EXPECT_TRUE(keyAndOutputCalls().empty()) << "the running standard is not restarted";
    // Row 10 is looked up by item data, not by menu position. Its card mode is 17, which is why
    // VideoOutputOn gets 17 below while currentVideoOutputMode() reports 10.
    o().outputStandardMenu->setCurrentIndex(o().outputStandardMenu->findData(10));
    controller().outputStandardChanged();
    const std::vector<Call> expected = {
        {S::VideoOutputOff, {}}, {S::VideoOutputOn, {17, 0}}, {S::DrawFrameNow, {}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    EXPECT_EQ(controller().currentVideoOutputMode(), 10);
    EXPECT_EQ(defaults().integerForKey("DisplayModeHeight"), 720);
    // 0x00320000 is 50 shifted left by 16 bits, the rate of HD 720p 50.
    EXPECT_EQ(defaults().integerForKey("DisplayModeFrameRate"), 0x00320000);
    // With output off only the choice is stored.
    controller().videoOutputOff();
    // Cleared after the switch-off, so that its own VideoOutputOff call isn't counted against the
    // standard change.
    clearCalls();
    o().outputStandardMenu->setCurrentIndex(o().outputStandardMenu->findData(1));
    controller().outputStandardChanged();
    EXPECT_TRUE(keyAndOutputCalls().empty());
    EXPECT_EQ(defaults().integerForKey("DisplayModeHeight"), 576);
}

// The fields are free text: "7 s" is stored as 7 and "x" as 0. A second UserDefaults object reads
// the values back, so the check doesn't rest on the object the controller wrote to.
TEST_F(FendralTest, TerminationStoresTheTimingFields) {
    start();
    o().keyTransition->setText("45");
    o().keyOnTime->setText("7 s");
    o().keyOffTime->setText("x");
    controller().applicationWillTerminate();
    prefs::UserDefaults reread("Fendral");
    EXPECT_EQ(reread.integerForKey("KeyTransitionValue"), 45);
    EXPECT_EQ(reread.integerForKey("KeyOnTimeValue"), 7);
    EXPECT_EQ(reread.integerForKey("KeyOffTimeValue"), 0);
}

// Runs the panel three times: a picture, a text file and a cancel. The picture becomes the stored
// image. The text file raises one alert and leaves the stored path alone, and the cancel adds no
// alert.
TEST_F(FendralTest, OpenLoadsTheChosenFileOrAlerts) {
    start();
    const std::string picture =
        makeFile("open.png", "ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 \"$1\"");
    const std::string text = makeFile("notes.txt", "echo hello > \"$1\"");
    panelAnswer_ = QString::fromStdString(picture);
    controller().performOpen();
    EXPECT_TRUE(alerts_.empty());
    EXPECT_EQ(defaults().stringForKey("InitialKeyImage"), picture);
    panelAnswer_ = QString::fromStdString(text);
    controller().performOpen();
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].first, "The selected file could not be opened.");
    EXPECT_EQ(alerts_[0].second,
              "Quillmarsh Fendral could not opened the selected file.  It may not be an image "
              "format that QuickTime understands.");
    EXPECT_EQ(defaults().stringForKey("InitialKeyImage"), picture);
    // An empty answer stands for a cancelled panel.
    panelAnswer_.reset();
    controller().performOpen();
    EXPECT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(panelsRun_, 3);

    // Folders are listed although they are no pictures, so that the user can walk into them; a
    // path that doesn't exist is not.
    EXPECT_TRUE(
        controller().panelShouldShowFilename(QString::fromStdString(folder_.path().string())));
    EXPECT_TRUE(controller().panelShouldShowFilename(QString::fromStdString(picture)));
    EXPECT_FALSE(controller().panelShouldShowFilename(QString::fromStdString(text)));
    EXPECT_FALSE(controller().panelShouldShowFilename("/no/such/file.png"));
    // Text FFmpeg could draw as a picture, pictures over the limit, a FIFO: none is listed.
    const char* source = std::getenv("QMH_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(controller().panelShouldShowFilename(
        QString::fromStdString(std::string(source) + "/CMakeLists.txt")));
    // The script fills the whole folder, so the command passes the directory of $1 and the
    // returned path is not needed. The loop below then checks several of the files there.
    makeFile("oversized.png",
             "\"$QMH_SOURCE_DIR/scripts/picture-fixtures\" hostile \"$(dirname \"$1\")\"");
    for (const char* name : {"oversized.png", "oversized.jpg", "oversized.mov", "notes.txt"}) {
        EXPECT_FALSE(controller().panelShouldShowFilename(
            QString::fromStdString((folder_.path() / name).string())))
            << name;
    }
    // Opening a FIFO for reading normally blocks until a writer comes, so the filter must reject
    // it by its file type before trying to read. The .png ending makes sure that the name alone
    // doesn't settle it.
    const std::string fifo = (folder_.path() / "fifo.png").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(controller().panelShouldShowFilename(QString::fromStdString(fifo)));
}

}  // namespace
}  // namespace qmh::fendral::test
