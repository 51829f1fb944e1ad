/*
 * Drives the DVI settings sheet against a simulated Halvern box and checks both ends: what the
 * curve views show, and what the box's gamma tables and recorded calls contain. A test usually
 * starts from an Opened, which loads the box with three different tables and opens the sheet, then
 * acts through the controller's button slots, its keys or its widgets. A curve change travels as a
 * notification to the controller, which writes the table to the box live; storing it permanently
 * is a separate call. Panels and waits are replaced through handlers set by free functions, so
 * they must be taken out again before the next test.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SheetRig.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "testsupport/TempFolder.h"
#include "ui/Controls.h"
#include "ui/OpenPanel.h"
#include "ui/Resources.h"
#include "ui/ResponsiveWait.h"
#include "ui/SavePanel.h"
#include "vantrelwood-utility/CurveView.h"
#include "vantrelwood-utility/DviSettingsController.h"
#include "vantrelwood-utility/LookupTableFile.h"
#include "vantrelwood-utility/LookupTableNotification.h"

namespace qmh::vantrelwood {
namespace {

using test::Alerts;
using Rig = test::BoxRig<VantrelwoodDeviceHalvern>;
using Table = std::array<uint16_t, kLookupTableSize>;

const QString kErrorTitle = "An Error Occurred";
const QString kDviFailed = "DVI settings cannot be changed at this time.";

qmh::vantrelwoodsim::BoxConfig halvern() {
    qmh::vantrelwoodsim::BoxConfig c;
    c.model = kModelID_Halvern;
    return c;
}

// Entry i is i * step modulo 1024, which keeps it within ten bits: with step 3, entry 400 is 1200
// - 1024 = 176. Step 1 gives the identity table. Different steps per channel make swapped channels
// visible in a comparison.
Table ramp(int step) {
    Table t{};
    for (int i = 0; i < kLookupTableSize; ++i) {
        t[size_t(i)] = uint16_t((i * step) % 1024);
    }
    return t;
}

// The live (or stored) table of the virtual box as three arrays.
std::array<Table, 3> boxTables(const Rig& rig, bool saved = false) {
    std::array<Table, 3> out{};
    const std::vector<uint32_t> words = rig.sim->gammaTable(saved);
    // Bounded by both sizes, so a short answer from the box leaves the remaining entries zero
    // instead of reading past it.
    for (size_t i = 0; i < words.size() && i < kLookupTableSize; ++i) {
        // One word carries a full entry, ten bits per channel: red from bit 20, green from bit 10,
        // blue from bit 0. The word (512 << 20) | (256 << 10) | 1 unpacks to 512, 256 and 1.
        out[0][i] = uint16_t((words[i] >> 20) & 1023);
        out[1][i] = uint16_t((words[i] >> 10) & 1023);
        out[2][i] = uint16_t(words[i] & 1023);
    }
    return out;
}

// Returns the channels in the same red, green, blue order as boxTables, so the two results can be
// compared directly.
std::array<Table, 3> curveTables(const DviSettingsController& c) {
    std::array<Table, 3> out{};
    c.outlets().curveRed->getLookupTable(out[0]);
    c.outlets().curveGreen->getLookupTable(out[1]);
    c.outlets().curveBlue->getLookupTable(out[2]);
    return out;
}

// Keeps the order of the calls instead of running a timer, so a test can tell whether polling was
// stopped at a given moment and resumed afterwards.
struct PollTimer : HalvernPollTimer {
    std::vector<std::string> events;
    void startHalvernPollTimer() override { events.push_back("start"); }
    void stopHalvernPollTimer() override { events.push_back("stop"); }
};

// The controller is declared after the rig, the alert recorder and the timer, and so is destroyed
// before them; it holds pointers into the first and the last. Keep that order when adding members.
struct Opened {
    Rig rig{halvern()};
    Alerts alerts;
    PollTimer timer;
    DviSettingsController c;
    Opened() {
        const Table r = ramp(1), g = ramp(3), b = ramp(7);
        // Written through the device before the sheet exists, so the sheet can only learn these
        // tables by reading the box.
        EXPECT_TRUE(rig.device->writeGammaTables(r.data(), g.data(), b.data(), false, nullptr));
        // Forgets the setup write; otherwise the tests that expect no writes, or count them, would
        // be off by one.
        rig.sim->clearCalls();
        c.beep = [this] { ++beeps; };
        c.openSheetForInstance(rig.device.get(), nullptr, &timer);
    }
    bool enabled() const { return c.valueForKey("enableInterface").toBool(); }
    bool tablesChanged() const { return c.valueForKey("tablesChanged").toBool(); }
    // Counts live table writes only. Storing to the hardware goes through SaveGammaTable and is
    // counted separately.
    size_t liveWrites() const { return rig.countOf(BoxSelector::WriteGammaTable); }
    int beeps = 0;
};

TEST(DviSettings, OpeningWritesNothingAndShowsTheBoxTable) {
    Opened o;
    // Filling the curves from the box must not come back as change notifications that write the
    // same table again.
    EXPECT_TRUE(o.rig.writes().empty());
    EXPECT_TRUE(o.enabled());
    EXPECT_FALSE(o.tablesChanged());
    EXPECT_EQ(curveTables(o.c), (std::array<Table, 3>{ramp(1), ramp(3), ramp(7)}));
    EXPECT_EQ(o.c.outlets().curveRed->backgroundColour(), QColor::fromRgbF(1.0, 0.9, 0.9, 1.0));
    EXPECT_EQ(o.c.outlets().curveBlue->frameColour(), QColor::fromRgbF(0.5, 0.5, 0.5, 1.0));
}

// The curves follow "enableInterface" with one change each time it is set, and only then.
TEST(DviSettings, CurvesFollowTheInterfaceKeyOnce) {
    Opened o;
    CurveView* views[] = {o.c.outlets().curveRed, o.c.outlets().curveGreen,
                          o.c.outlets().curveBlue};
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (CurveView* v : views) {
        EXPECT_TRUE(v->active());
        // Attached after opening, so the activation that opening causes is not counted.
        spies.push_back(std::make_unique<QSignalSpy>(v, &CurveView::activeChanged));
    }
    o.c.setValueForKey("enableInterface", false);
    // Changing an unrelated key must not touch the curves; a second activeChanged here would raise
    // the count below to 2.
    o.c.setValueForKey("tablesChanged", true);
    for (size_t i = 0; i < std::size(views); ++i) {
        EXPECT_FALSE(views[i]->active());
        EXPECT_EQ(spies[i]->count(), 1);
    }
}

TEST(DviSettings, UnityWritesTheIdentityLive) {
    Opened o;
    o.c.btnResetUnityClicked();
    EXPECT_EQ(o.liveWrites(), 3u);  // one notification per curve
    EXPECT_EQ(boxTables(o.rig), (std::array<Table, 3>{ramp(1), ramp(1), ramp(1)}));
    // A live write leaves the tables marked as changed, because the stored copy in the box still
    // differs from them.
    EXPECT_TRUE(o.tablesChanged());
    EXPECT_EQ(o.rig.countOf(BoxSelector::SaveGammaTable), 0u);
}

TEST(DviSettings, EveryNotificationWritesOnce) {
    Opened o;
    QSignalSpy spy(&LookupTableNotificationCenter::defaultCenter(),
                   &LookupTableNotificationCenter::lookupTableDidChange);
    // Changes one curve only, which accounts for the first of the five notifications counted
    // below.
    o.c.outlets().curveGreen->curve()->setGamma(2.0);
    const Table t = ramp(5);
    o.c.setLookupTableWithRed(t.data(), t.data(), t.data(), false);
    // Ties the number of box writes to the number of notifications, so a write that is skipped,
    // merged or doubled fails even if the final table is right.
    EXPECT_EQ(o.liveWrites(), size_t(spy.count()));
    EXPECT_EQ(spy.count(), 5);  // gamma, three tables, gamma back to 1
    EXPECT_EQ(boxTables(o.rig), (std::array<Table, 3>{t, t, t}));
}

TEST(DviSettings, DraggingACurvePointWritesTheBox) {
    Opened o;
    CurveView* red = o.c.outlets().curveRed;
    red->setIdentity();
    // Positions are in a 256 by 256 view while the table has 1024 entries, so x = 128 falls on
    // entry 512.
    red->curve()->mouseDown({128, 128}, {256, 256}, red, true);
    red->curve()->mouseDragged({128, 200}, {256, 256}, red);
    EXPECT_EQ(boxTables(o.rig)[0][512], red->valueForPoint(512));
    // The identity holds 512 here. Dragging to y = 200 of 256 aims at about 800 of 1024, so a
    // value above 700 shows that the curve followed the mouse, with some room for its exact shape.
    EXPECT_GT(boxTables(o.rig)[0][512], 700);
}

TEST(DviSettings, OptionsWriteTheDviWords) {
    struct Case {
        const char* what;
        std::function<void(Opened&)> act;
        BoxSelector setter;
        uint64_t word;
    };
    // The general options share one word with a bit for each: 2, 4, 16 and 128 in the order
    // listed. The scale choice goes out through its own setter, shifted left by two, so row 2
    // gives 3 << 2 = 12 and row 1 gives 1 << 2 = 4.
    const Case cases[] = {
        {"blue only", [](Opened& o) { o.c.outlets().checkBlueOnly->click(); },
         BoxSelector::SetDVIGeneralSettings, 1u << 1},
        {"interlace", [](Opened& o) { o.c.outlets().checkSimulateInterlace->click(); },
         BoxSelector::SetDVIGeneralSettings, 1u << 2},
        {"scale to fit", [](Opened& o) { o.c.outlets().checkScaleToFitScreen->click(); },
         BoxSelector::SetDVIGeneralSettings, 1u << 4},
        {"24p as 48i",
         [](Opened& o) { o.c.outlets().matrixHD24Interpretation->cellAtRow(1)->click(); },
         BoxSelector::SetDVIGeneralSettings, 1u << 7},
        {"SD mode 4", [](Opened& o) { o.c.outlets().matrixSdScale->cellAtRow(2)->click(); },
         BoxSelector::SetDVIScaleSettings, 3u << 2},
        {"SD mode 2", [](Opened& o) { o.c.outlets().matrixSdScale->cellAtRow(1)->click(); },
         BoxSelector::SetDVIScaleSettings, 1u << 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        {
            // The successful run has its own scope, so its sheet, box and alert recorder are gone
            // before the failing run builds new ones.
            Opened o;
            k.act(o);
            const auto w = o.rig.writes();
            ASSERT_EQ(w.size(), 1u);
            // Compares the whole word, so a stray bit from another option fails as well as a
            // missing one.
            EXPECT_EQ(w[0], (std::pair{k.setter, std::vector<uint64_t>{k.word}}));
            EXPECT_TRUE(o.alerts.shown.empty());
        }
        Opened o;
        // Set after opening, so the reads made while opening succeed and only the option's own
        // write fails.
        o.rig.sim->failSelector(k.setter, kIOReturnError);
        k.act(o);
        ASSERT_EQ(o.alerts.shown.size(), 1u);
        EXPECT_EQ(o.alerts.shown[0], (std::pair{kErrorTitle, kDviFailed}));
        EXPECT_FALSE(o.enabled());
    }
}

TEST(DviSettings, FailedReadAtOpeningDisables) {
    for (BoxSelector s : {BoxSelector::ReadGammaTable, BoxSelector::GetDVIGeneralSettings,
                          BoxSelector::GetDVIScaleSettings}) {
        Rig rig(halvern());
        Alerts alerts;
        DviSettingsController c;
        // Must come before the sheet opens, since the reads under test happen during opening.
        rig.sim->failSelector(s, kIOReturnError);
        c.openSheetForInstance(rig.device.get(), nullptr, nullptr);
        // A failed read still leaves the sheet up, but with its interface disabled and a single
        // alert.
        EXPECT_TRUE(c.sheetOpen());
        EXPECT_FALSE(c.valueForKey("enableInterface").toBool());
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].second, kDviFailed);
    }
}

TEST(DviSettings, StoreWaitsSixtyStepsWithThePollTimerStopped) {
    Opened o;
    o.c.btnResetUnityClicked();
    std::vector<int> waits;
    // Called in place of a real one-second wait, so the test finishes at once and can look at the
    // state in the middle of the store.
    ui::setWaitHandler([&](int ms) {
        waits.push_back(ms);
        // At every step polling has been stopped and not yet started again, which keeps the poll
        // from reaching the box during the store.
        EXPECT_EQ(o.timer.events, std::vector<std::string>{"stop"});
        EXPECT_TRUE(o.c.outlets().eepromUpdateProgressSheet->isVisible());
    });
    QSignalSpy progress(o.c.outlets().eepromUpdateProgressBar, &QProgressBar::valueChanged);
    o.c.btnSaveToHardwareClicked();
    // The handler refers to locals of this test, so it has to be removed before they go out of
    // scope.
    ui::setWaitHandler({});
    EXPECT_EQ(waits, std::vector<int>(60, 1000));
    ASSERT_EQ(progress.count(), 60);  // 0 before the first step, then steps 1-59
    EXPECT_EQ(progress.at(0).at(0).toInt(), 0);
    // Step n shows n * 10000 / 60 with the fraction dropped: step 1 gives 166 and step 59 gives
    // 9833.
    EXPECT_EQ(progress.at(1).at(0).toInt(), 166);
    EXPECT_EQ(progress.last().at(0).toInt(), 9833);  // 98.33 %, never 100
    EXPECT_EQ(o.timer.events, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(o.rig.countOf(BoxSelector::SaveGammaTable), 1u);
    // Reads the stored table rather than the live one, which proves that the identity was saved
    // and not just displayed.
    EXPECT_EQ(boxTables(o.rig, true), (std::array<Table, 3>{ramp(1), ramp(1), ramp(1)}));
    EXPECT_FALSE(o.tablesChanged());
    EXPECT_FALSE(o.c.outlets().eepromUpdateProgressSheet->isVisible());
}

TEST(DviSettings, FailingStoreSkipsTheWait) {
    Opened o;
    o.rig.sim->failSelector(BoxSelector::SaveGammaTable, kIOReturnError);
    int waits = 0;
    ui::setWaitHandler([&](int) { ++waits; });
    // The save fails before the first wait. The poll timer still has to be restarted on this path,
    // or polling would stay off; the events below check that.
    o.c.btnSaveToHardwareClicked();
    ui::setWaitHandler({});
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(o.alerts.shown,
              (std::vector<std::pair<QString, QString>>{{kErrorTitle, kDviFailed}}));
    EXPECT_EQ(o.timer.events, (std::vector<std::string>{"stop", "start"}));
    EXPECT_FALSE(o.enabled());
}

class DviFiles : public ::testing::Test {
protected:
    // The handlers live outside the fixture and may refer to a test's locals or folder. Clearing
    // them here also covers a test that an ASSERT ended early.
    ~DviFiles() override {
        ui::setSavePanelHandler({});
        ui::setOpenPanelHandler({});
    }
    std::string path(const char* name) const { return (folder_.path() / name).string(); }
    // The answer is copied into the handler, so it outlives this call. A path is a chosen file, an
    // empty string is a choice without a name, and nullopt is a cancelled panel.
    void saveAs(const std::optional<QString>& answer) {
        ui::setSavePanelHandler([answer](const QString& type, const QString& name) {
            EXPECT_EQ(type, "txt");
            EXPECT_EQ(name, "Gamma Table");
            return answer;
        });
    }
    testsupport::TempFolder folder_{"qmh-dvi"};
};

TEST_F(DviFiles, SavedFileLoadsBackIntoTheSameTable) {
    Opened o;
    o.c.btnResetUnityClicked();
    saveAs(QString::fromStdString(path("identity.txt")));
    o.c.btnSaveTableClicked();
    // Pins the file's layout: a different line ending, separator or padding would change the size
    // even if the file still loaded.
    EXPECT_EQ(std::filesystem::file_size(path("identity.txt")), 22312u);
    // Moves two curves away from the identity, so the load below has to change something in order
    // to pass.
    o.c.outlets().curveBlue->setZero();
    o.c.outlets().curveRed->curve()->setGamma(2);
    o.rig.sim->clearCalls();
    o.c.parseLookupTable(QString::fromStdString(path("identity.txt")));
    EXPECT_EQ(curveTables(o.c), (std::array<Table, 3>{ramp(1), ramp(1), ramp(1)}));
    EXPECT_EQ(boxTables(o.rig), curveTables(o.c));
    EXPECT_TRUE(o.alerts.shown.empty());
    // A table of three different channels too.
    const Table r = ramp(2), g = ramp(9), b = ramp(1);
    o.c.setLookupTableWithRed(r.data(), g.data(), b.data(), true);
    saveAs(QString::fromStdString(path("three.txt")));
    o.c.btnSaveTableClicked();
    // Resets the curves between saving and loading; without it the comparison would succeed even
    // if the file were ignored.
    o.c.btnResetUnityClicked();
    o.c.parseLookupTable(QString::fromStdString(path("three.txt")));
    EXPECT_EQ(curveTables(o.c), (std::array<Table, 3>{r, g, b}));
}

TEST_F(DviFiles, SaveFailures) {
    Opened o;
    // The parent folder does not exist, so the file cannot be created.
    saveAs(QString::fromStdString(path("missing-folder/t.txt")));
    o.c.btnSaveTableClicked();
    saveAs(QString());
    o.c.btnSaveTableClicked();
    // Cancelling is not an error, which is why three attempts lead to only two alerts below.
    saveAs(std::nullopt);
    o.c.btnSaveTableClicked();
    const QString writeError = "File Write Error";
    EXPECT_EQ(o.alerts.shown, (std::vector<std::pair<QString, QString>>{
                                  {writeError,
                                   "The file cannot be written. Ensure you have appropriate "
                                   "permissions or choose another filename."},
                                  {writeError, "The file name specified is invalid."}}));
    EXPECT_TRUE(o.rig.writes().empty());
}

TEST_F(DviFiles, RefusedFilesChangeNothing) {
    Opened o;
    { std::ofstream(path("short.txt")) << "header\r\n1 2 3\r\n"; }
    const auto before = curveTables(o.c);
    // This file exists but holds too few values, so it gets the format message; the absent one
    // gets the message about reading.
    o.c.parseLookupTable(QString::fromStdString(path("short.txt")));
    o.c.parseLookupTable(QString::fromStdString(path("absent.txt")));
    EXPECT_EQ(o.alerts.shown, (std::vector<std::pair<QString, QString>>{
                                  {kErrorTitle,
                                   "The selected file was not in the expected format.  The lookup "
                                   "table could not be read."},
                                  {kErrorTitle, "The selected file could not be read."}}));
    EXPECT_EQ(curveTables(o.c), before);
    EXPECT_TRUE(o.rig.writes().empty());
}

TEST_F(DviFiles, ChooserLoadsFromDiskOrMemory) {
    Opened o;
    o.c.btnResetUnityClicked();
    saveAs(QString::fromStdString(path("identity.txt")));
    o.c.btnSaveTableClicked();
    o.c.outlets().curveRed->setZero();

    // The panel's filter is tested here as well: it must offer text files and hide others.
    ui::setOpenPanelHandler([&](const ui::PathFilter& show) -> std::optional<QString> {
        EXPECT_TRUE(show("/somewhere/t.txt"));
        EXPECT_FALSE(show("/somewhere/t.png"));
        return QString::fromStdString(path("identity.txt"));
    });
    o.c.btnLoadTableClicked();
    LoadLookupTableController* chooser = o.c.loadLookupTableController();
    EXPECT_TRUE(chooser->loadLookupTableSheetOpen());
    EXPECT_EQ(chooser->selectedBuiltInTablePopup()->count(), 2);
    // With the source choice left as the chooser opened it, committing loads the file that the
    // panel handler returns. Red was zeroed above, so its identity can only come from that file.
    chooser->commitLoadLookupTable();
    EXPECT_EQ(curveTables(o.c), (std::array<Table, 3>{ramp(1), ramp(1), ramp(1)}));

    for (uint32_t tag : {kBuiltInVaricam, kBuiltInViper}) {
        o.c.importLookupTableFromMemory(tag);
        GammaTables file;
        const char* name = tag == kBuiltInVaricam ? kBuiltInVaricamResource : kBuiltInViperResource;
        // The resource is parsed separately as the reference. An ASSERT is used because comparing
        // against a table that failed to parse would mean nothing.
        ASSERT_EQ(readLookupTableFile(ui::pathForResource(name, "txt"), file),
                  LookupTableRead::kOk);
        EXPECT_EQ(curveTables(o.c), (std::array<Table, 3>{file.red, file.green, file.blue}));
        EXPECT_EQ(boxTables(o.rig), curveTables(o.c));
        // Makes sure that the three channels really differ, since equal ones would hide a mix-up
        // between them.
        EXPECT_NE(file.red, file.green);
        EXPECT_NE(file.green, file.blue);
    }
    o.rig.sim->clearCalls();
    // This tag loads nothing: it causes neither a write nor an alert.
    o.c.importLookupTableFromMemory(kBuiltInBlackAndWhite);
    EXPECT_TRUE(o.rig.writes().empty());
    EXPECT_TRUE(o.alerts.shown.empty());
}

TEST_F(DviFiles, ClosingTheSheetEndsTheChooser) {
    Opened o;
    o.c.btnLoadTableClicked();
    o.c.closeSheetForInstance();  // as when the box is removed
    EXPECT_FALSE(o.c.loadLookupTableController()->loadLookupTableSheetOpen());
    o.c.loadLookupTableController()->lookupTableSourceMatrix()->selectCellAtRow(1);
    // A commit that arrives after the sheet has closed must have no effect.
    o.c.loadLookupTableController()->commitLoadLookupTable();
    // A curve still posts its change after closing, but the controller must no longer pass it on
    // to the box.
    o.c.outlets().curveRed->setZero();
    EXPECT_TRUE(o.rig.writes().empty());
    EXPECT_TRUE(o.alerts.shown.empty());
}

TEST_F(DviFiles, ClosingTheSheetEndsTheOpenPanel) {
    Opened p;
    p.c.btnResetUnityClicked();
    saveAs(QString::fromStdString(path("identity.txt")));
    p.c.btnSaveTableClicked();
    p.c.outlets().curveRed->setZero();
    p.rig.sim->clearCalls();
    // Closes the sheet and unplugs the box while the panel is still up, then returns a valid file,
    // so the load resumes with its sheet gone.
    ui::setOpenPanelHandler([&](const ui::PathFilter&) -> std::optional<QString> {
        p.c.closeSheetForInstance();
        p.rig.sim->unplug();
        return QString::fromStdString(path("identity.txt"));
    });
    p.c.btnLoadTableClicked();
    p.c.loadLookupTableController()->commitLoadLookupTable();
    EXPECT_FALSE(p.c.sheetOpen());
    // Red was zeroed before the panel opened. Loading the identity file would have made this entry
    // 1023.
    EXPECT_EQ(curveTables(p.c)[0][1023], 0);  // the chosen file was not loaded
    p.c.outlets().curveRed->setIdentity();
    EXPECT_TRUE(p.rig.writes().empty());
    EXPECT_TRUE(p.alerts.shown.empty());
}

// The advanced window runs modally over the sheet for its box; a second click while it is up
// beeps.
TEST(DviSettings, AdvancedSettingsOpenOnceOverTheSheet) {
    Opened o;
    AdvancedSettingsController* advanced = o.c.advancedSettingsController();
    bool openForTheBox = false;
    // Queued before the click because the click blocks in the window's own event loop; the timer
    // fires inside that loop, where the open window can be inspected.
    QTimer::singleShot(0, advanced, [&] {
        openForTheBox = advanced->sheetOpen() && advanced->currentDevice() == o.rig.device.get();
        o.c.btnAdvancedSettingsClicked();
        // Ends the nested loop. Without it the click below would not return.
        advanced->advancedSettingsSheet()->close();
    });
    o.c.btnAdvancedSettingsClicked();
    EXPECT_TRUE(openForTheBox);
    EXPECT_EQ(o.beeps, 1);
    EXPECT_FALSE(advanced->sheetOpen());
    EXPECT_TRUE(o.alerts.shown.empty());
}

}  // namespace
}  // namespace qmh::vantrelwood
