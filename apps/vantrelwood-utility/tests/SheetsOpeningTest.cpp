// The sheets opened from the main window for the current box, and closed when it goes.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTimer>

#include "UtilityTestSupport.h"
#include "ui/ResponsiveWait.h"
#include "vantrelwood-utility/AdvancedSettingsController.h"
#include "vantrelwood-utility/CurveView.h"
#include "vantrelwood-utility/DviSettingsController.h"
#include "vantrelwood-utility/NtscConfigController.h"
#include "vantrelwood-utility/VantrelwoodPreferencesController.h"

namespace qmh::vantrelwood::test {
namespace {

TEST_F(UtilityTest, LevelsSheetChangesTheBoxGainsUntilTheBoxGoes) {
    start();
    auto box = plug(kModelID_Vantrelwood);
    // The main window takes up a new box through events, so the sheet can be opened only after
    // waiting for a current device.
    runUntil([&] { return c().currentDevice() != nullptr; });
    NtscConfigController* levels = c().ntscConfigController;
    ASSERT_NE(levels, nullptr);
    o().buttonNtscConfig->click();
    ASSERT_TRUE(levels->sheetOpen());
    EXPECT_EQ(beeps_, 0);
    // A second request while the sheet is open beeps instead of opening it again. The beep count
    // runs on through the test, which is why the last check expects 2.
    o().buttonNtscConfig->click();  // already open
    EXPECT_EQ(beeps_, 1);

    box->clearCalls();
    auto* gain = levels->outlets().ntscConfigSheet->findChild<QDoubleSpinBox*>("videoOutGain");
    ASSERT_NE(gain, nullptr);
    // A single change of the spin box must give a single write to the box, not one for each signal
    // or linked control.
    gain->setValue(0.5);
    EXPECT_EQ(box->callsOf(BoxSelector::SetAnalogComponentOutGain).size(), 1u);

    box->unplug();
    runUntil([&] { return c().currentDevice() == nullptr; });
    EXPECT_FALSE(levels->sheetOpen());
    box->clearCalls();
    // The box handle still records calls after the unplug, so the empty log proves that a value
    // set now no longer goes out.
    levels->setValueForKey("videoOutGain", -0.5);
    EXPECT_TRUE(box->calls().empty());
    c().openNtscConfigSheet();  // no box
    EXPECT_EQ(beeps_, 2);
    EXPECT_TRUE(shown_.empty());
}

TEST_F(UtilityTest, DviSheetWritesTheBoxTableUntilTheBoxGoes) {
    start();
    auto box = plug(kModelID_Halvern);
    runUntil([&] { return c().currentDevice() != nullptr; });
    DviSettingsController* dvi = c().dviSettingsController;
    ASSERT_NE(dvi, nullptr);
    c().openDviSettingsSheet();
    // On failure this prints the first alert, which tells why the sheet did not open.
    ASSERT_TRUE(dvi->sheetOpen()) << (shown_.empty() ? "" : shown_[0].message.toStdString());
    box->clearCalls();
    CurveView* red = dvi->outlets().curveRed;
    red->setIdentity();
    // Grabs the curve in the middle of a 256 by 256 view and moves the point from 128 to 200.
    // Halfway across the view is entry 128 / 256 * 1024 = 512, the one checked below.
    red->curve()->mouseDown({128, 128}, {256, 256}, red, true);
    red->curve()->mouseDragged({128, 200}, {256, 256}, red);
    const std::vector<uint32_t> live = box->gammaTable();
    ASSERT_EQ(live.size(), 1024u);
    // Red sits in bits 20 to 29 of each table word, so the shift and the mask with 1023 give a
    // value from 0 to 1023.
    EXPECT_EQ((live[512] >> 20) & 1023, uint32_t(red->valueForPoint(512)));

    // Storing stops the poll, makes the live table the stored one and starts the poll again.
    ui::setWaitHandler([&](int) { EXPECT_FALSE(c().halvernPollRunning()); });
    dvi->btnSaveToHardwareClicked();
    ui::setWaitHandler({});
    EXPECT_EQ(box->gammaTable(true), live);
    EXPECT_TRUE(c().halvernPollRunning());

    box->unplug();
    runUntil([&] { return c().currentDevice() == nullptr; });
    EXPECT_FALSE(dvi->sheetOpen());
    box->clearCalls();
    // Changing the curve would write the table while a box is attached; with the box gone it must
    // reach nothing.
    red->setZero();
    EXPECT_TRUE(box->calls().empty());
}

TEST_F(UtilityTest, PreferencesSheetServesTheBoxUntilItGoes) {
    start();
    auto box = plug(kModelID_Halvern);
    runUntil([&] { return c().currentDevice() != nullptr; });
    VantrelwoodPreferencesController* prefs = c().vwPreferencesController;
    ASSERT_NE(prefs, nullptr);
    o().preferencesMenuItem->trigger();
    ASSERT_TRUE(prefs->sheetOpen());
    EXPECT_EQ(prefs->currentDevice(), c().currentDevice());
    EXPECT_TRUE(prefs->checkIdentifyVw()->isEnabled());
    o().preferencesMenuItem->trigger();  // already open
    EXPECT_EQ(beeps_, 1);

    box->unplug();
    runUntil([&] { return c().currentDevice() == nullptr; });
    EXPECT_FALSE(prefs->sheetOpen());
    // The temperature timer must stop with the removal, or it would go on reading a device that no
    // longer exists.
    EXPECT_FALSE(prefs->timerTempUpdate());
    c().openDevicePreferencesSheet();  // no box
    EXPECT_EQ(beeps_, 2);
    EXPECT_TRUE(shown_.empty());
}

// Unplugged while the advanced window runs over the DVI sheet: the removal waits for the
// window, a write meanwhile fails with its text, then both windows go with the box.
TEST_F(UtilityTest, AdvancedWindowHoldsTheRemovalUntilItCloses) {
    start();
    auto box = plug(kModelID_Halvern);
    runUntil([&] { return c().currentDevice() != nullptr; });
    DviSettingsController* dvi = c().dviSettingsController;
    c().openDviSettingsSheet();
    ASSERT_TRUE(dvi->sheetOpen());
    AdvancedSettingsController* advanced = dvi->advancedSettingsController();
    bool heldWhileOpen = false;
    // Queued first, because btnAdvancedSettingsClicked returns only once the advanced window is
    // closed; this runs inside its modal run.
    QTimer::singleShot(0, advanced, [&] {
        box->unplug();
        // Gives the removal every chance to be handled, so that finding both devices still set
        // means it was held back and not merely late.
        settle();
        heldWhileOpen = c().currentDevice() != nullptr && advanced->currentDevice() != nullptr;
        advanced->checkViewIllegalYUV()->click();
        advanced->advancedSettingsSheet()->close();
    });
    dvi->btnAdvancedSettingsClicked();
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_EQ(shown_,
              (std::vector<Shown>{
                  {"An Error Occurred", "DVI settings cannot be changed at this time.", {}}}));
    // The failed write disabled the control, and closing the window does not enable it again.
    EXPECT_FALSE(advanced->checkViewIllegalYUV()->isEnabled());
    // With the modal run over, the pending removal goes through and takes the DVI sheet and the
    // device list entry with it.
    runUntil([&] { return c().currentDevice() == nullptr; });
    EXPECT_FALSE(dvi->sheetOpen());
    EXPECT_FALSE(advanced->sheetOpen());
    EXPECT_TRUE(c().devices().empty());
}

}  // namespace
}  // namespace qmh::vantrelwood::test
