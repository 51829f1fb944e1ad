// The device preferences sheet and the advanced DVI window against virtual boxes of every
// model: which controls work, what is read and written, the temperature timer, the fan
// confirmation and failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "BoxFixture.h"
#include "DeviceClasses.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "iokit/Testing.h"
#include "runloop/RunLoop.h"
#include "ui/Alert.h"
#include "vantrelwood-utility/AdvancedSettingsController.h"
#include "vantrelwood-utility/SheetDialog.h"
#include "vantrelwood-utility/VantrelwoodPreferencesController.h"

namespace qmh::vantrelwood::test {
using converter::testing::boxOf;
using converter::testing::OpenBox;

namespace {

using qmh::vantrelwoodsim::BoxConfig;

// Runs Qt and the run loop until `done` holds or a generous deadline passes.
bool runUntil(const std::function<bool()>& done) {
    // Each round gives Qt and then the run loop up to 20 ms, since some conditions depend on Qt
    // events and others on the run loop. The condition is tested before the first round, so one
    // that already holds returns without running any events, and once more at the end, so one met
    // in the last round still counts.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        runloop::RunLoop::current().runOnce(std::chrono::milliseconds(20));
    }
    return done();
}

// Once the dialog is up, runs the answer (inside its modal run).
void whenShown(QDialog* dialog, std::function<void()> answer) {
    // Must be called before the step that shows the dialog: a modal run blocks its caller, so the
    // answer has to be queued already. The dialog is the timer's context, so the answer is dropped
    // if the dialog is destroyed first. A failed ASSERT leaves just this lambda, and the answer is
    // then not run.
    QTimer::singleShot(0, dialog, [dialog, answer = std::move(answer)] {
        ASSERT_TRUE(runUntil([dialog] { return dialog->isVisible(); }));
        answer();
    });
}

class SettingsWindowsTest : public ::testing::Test {
protected:
    SettingsWindowsTest() {
        // The handler captures this fixture, so the destructor has to take it out again.
        ui::setAlertHandler([this](const QString& title, const QString& message) {
            alerts_.push_back(title + " / " + message);
        });
        window_.show();
    }
    ~SettingsWindowsTest() override {
        // Teardown goes from user to used: the sheet lets go of the device, the device goes before
        // the box it was made on, and the alert handler is cleared last so that an alert during
        // teardown still lands in alerts_.
        prefs_.closeSheetForInstance(nullptr);
        device_.reset();
        open_.reset();
        ui::setAlertHandler({});
    }
    // Replaces the current box and device, so a test can call it once per case. An ASSERT failing
    // in here returns from plug alone, not from the test that called it.
    void plug(BoxConfig config) {
        // The box before goes first: the next opening takes the first box published.
        prefs_.closeSheetForInstance(nullptr);
        // The device was built on open_->box, so it has to go before that box does.
        device_.reset();
        open_.reset();
        open_ = std::make_unique<OpenBox>(config);
        device_ = makeDeviceOfModel(config.model, open_->box, nullptr, nullptr);
        ASSERT_TRUE(device_->initialiseHardware());
        // Forgets the calls made by the hardware setup, so a test counts just what the windows
        // cause.
        open_->sim->clearCalls();
    }
    // Null when the device's class does not derive from the Halvern one. The Ostrell test calls
    // through it too, so it must not be read as a check for the Halvern model.
    VantrelwoodDeviceHalvern* halvern() const {
        return dynamic_cast<VantrelwoodDeviceHalvern*>(device_.get());
    }
    size_t callsOf(BoxSelector selector) const { return open_->sim->callsOf(selector).size(); }

    // Declared first so that it is destroyed last, after the box and the objects that use it.
    iokit::testing::ScopedRegistry registry_;
    QMainWindow window_;
    std::unique_ptr<OpenBox> open_;
    std::unique_ptr<VantrelwoodDevice> device_;
    VantrelwoodPreferencesController prefs_;
    AdvancedSettingsController advanced_;
    std::vector<QString> alerts_;
};

// Title and text are joined with " / ", the same way the fixture's alert handler joins them.
const QString kPrefsFailed =
    "An Error Occurred / Vantrelwood Preferences cannot be changed at this time.";
const QString kDviFailed = "An Error Occurred / DVI settings cannot be changed at this time.";

TEST_F(SettingsWindowsTest, PreferencesPerModel) {
    // Temperature and timer go together in these rows, while the fan control belongs to the
    // Halvern alone. The Zavi has identify and LED control but no temperature.
    const struct {
        VantrelwoodModelID model;
        bool identifyAndLed, temperature, fan, timer;
    } cases[] = {
        {kModelID_Vantrelwood, false, false, false, false},
        {kModelID_Lumo, false, false, false, false},
        {kModelID_Halvern, true, true, true, true},
        {kModelID_Zavi, true, false, false, false},
        {kModelID_Ostrell, true, true, false, true},
        {kModelID_Zavi2, true, true, false, true},
        {kModelID_Trennel, true, true, false, true},
    };
    // One controller serves all the models in turn, so each opening also has to undo what the
    // model before it left enabled or filled in.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.model));
        BoxConfig config = boxOf(c.model);
        config.temperature = 45;
        plug(config);
        prefs_.openSheetForInstance(device_.get(), &window_, nullptr);
        EXPECT_TRUE(prefs_.sheetOpen());
        EXPECT_TRUE(prefs_.vwPreferencesSheet()->isVisible());
        EXPECT_EQ(prefs_.checkIdentifyVw()->isEnabled(), c.identifyAndLed);
        EXPECT_EQ(prefs_.sliderLedLuma()->isEnabled(), c.identifyAndLed);
        EXPECT_EQ(prefs_.editCpuTemp()->isEnabled(), c.temperature);
        EXPECT_EQ(prefs_.popupTempScale()->isEnabled(), c.temperature);
        EXPECT_EQ(prefs_.lowFanSpeedCheckbox()->isEnabled(), c.fan);
        EXPECT_EQ(bool(prefs_.timerTempUpdate()), c.timer);
        EXPECT_EQ(prefs_.editCpuTemp()->text().isEmpty(), !c.temperature);
        // Opening reads each supported value exactly once. The test runs no events between opening
        // and counting, so a tick of the temperature timer cannot add to the count.
        EXPECT_EQ(callsOf(BoxSelector::GetThermalStatus), c.temperature ? 1u : 0u);
        EXPECT_EQ(callsOf(BoxSelector::GetLowSpeedFanOperation), c.fan ? 1u : 0u);
        if (!c.identifyAndLed) {
            // With no LED control the slider rests at 64 without a read, which the empty call log
            // on the next line confirms.
            EXPECT_EQ(prefs_.sliderLedLuma()->value(), 64);
            EXPECT_TRUE(open_->sim->calls().empty()) << "reads and writes nothing";
        }
        EXPECT_TRUE(prefs_.labelLedLuma()->isHidden());
        EXPECT_TRUE(alerts_.empty());
        prefs_.closeSheetForInstance(nullptr);
        EXPECT_FALSE(prefs_.sheetOpen());
        // The timer has to go with the sheet, or it would go on reading a device that the next
        // plug destroys.
        EXPECT_FALSE(prefs_.timerTempUpdate());
        EXPECT_FALSE(prefs_.vwPreferencesSheet()->isVisible());
    }
}

// On an Ostrell the level reads back as written (a Halvern maps it through its LED curve).
TEST_F(SettingsWindowsTest, LedLevelWrittenAndShownInPercentWhileHovered) {
    plug(boxOf(kModelID_Ostrell));
    prefs_.openSheetForInstance(device_.get(), &window_, nullptr);
    // The label is not the nearest whole percent of level / 127: level 1 is about 0.8 percent of
    // 127 and still shows 0%, while 64 is about 50.4 percent and shows 50%.
    for (const auto& [level, label] :
         std::vector<std::pair<int, QString>>{{127, "100%"}, {64, "50%"}, {1, "0%"}}) {
        SCOPED_TRACE(level);
        // QSlider signals a new value only when it changes; the three levels differ, so each step
        // after the first is sure to signal.
        prefs_.sliderLedLuma()->setValue(level);  // as the user moves it
        EXPECT_EQ(prefs_.labelLedLuma()->text(), label);
        // Reading back through the device shows that the level reached the box and not just the
        // label.
        uint8_t read = 0;
        ASSERT_TRUE(halvern()->getLedBrightness(&read));
        EXPECT_EQ(read, level);
    }
    // The text was kept up to date above although the label stayed hidden; moving the slider does
    // not reveal it, only hovering does.
    EXPECT_TRUE(prefs_.labelLedLuma()->isHidden());
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // sendEvent delivers at once, so the label can be checked without a real pointer or a turn of
    // the event loop.
    QCoreApplication::sendEvent(prefs_.sliderLedLuma(), &enter);
    EXPECT_FALSE(prefs_.labelLedLuma()->isHidden());
    QCoreApplication::sendEvent(prefs_.sliderLedLuma(), &leave);
    EXPECT_TRUE(prefs_.labelLedLuma()->isHidden());

    prefs_.checkIdentifyVw()->click();
    EXPECT_TRUE(halvern()->getLedFlashing());
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(SettingsWindowsTest, ScaleSwitchesAtOnceAndTheTimerKeepsReading) {
    BoxConfig config = boxOf(kModelID_Halvern);
    config.temperature = 40;
    plug(config);
    prefs_.openSheetForInstance(device_.get(), &window_, nullptr);
    uint32_t fahrenheit = 0, celsius = 0, level = 0;
    // Both scales are read straight from the device as reference values. They must differ, or the
    // checks on the text could not tell which scale is shown.
    ASSERT_TRUE(halvern()->getThermalStatus(&fahrenheit, false, &level));
    ASSERT_TRUE(halvern()->getThermalStatus(&celsius, true, &level));
    ASSERT_NE(fahrenheit, celsius);
    EXPECT_EQ(prefs_.editCpuTemp()->text(), QString::number(fahrenheit));
    prefs_.popupTempScale()->setCurrentIndex(1);
    // Calls the slot itself, so the text is compared right after the switch and without waiting
    // for a timer tick.
    prefs_.tempScaleChanged(prefs_.popupTempScale());
    EXPECT_EQ(prefs_.editCpuTemp()->text(), QString::number(celsius));

    // Counted after the scale switch, so any read the switch made is left out. Waiting for two
    // more reads shows that the timer repeats rather than firing once.
    const size_t before = callsOf(BoxSelector::GetThermalStatus);
    EXPECT_TRUE(runUntil([&] { return callsOf(BoxSelector::GetThermalStatus) >= before + 2; }));
    EXPECT_EQ(prefs_.editCpuTemp()->text(), QString::number(celsius));

    // A failed read leaves the last read-out.
    open_->sim->failSelector(BoxSelector::GetThermalStatus, kIOReturnError);
    // The log counts failed calls too, so one more entry means that a failing read has been tried.
    // Unlike a failed write, it raises no alert.
    const size_t failing = callsOf(BoxSelector::GetThermalStatus);
    EXPECT_TRUE(runUntil([&] { return callsOf(BoxSelector::GetThermalStatus) > failing; }));
    EXPECT_EQ(prefs_.editCpuTemp()->text(), QString::number(celsius));
    EXPECT_TRUE(alerts_.empty());
}

// Closing the confirmation without choosing a button counts as Cancel: the checkbox goes back to
// unticked and the box stays at normal speed.
TEST_F(SettingsWindowsTest, FanConfirmation) {
    const struct {
        const char* name;
        std::function<void(VantrelwoodPreferencesController&)> answer;
        bool lowSpeed;
    } cases[] = {
        {"OK", [](auto& p) { p.fanSpeedConfirmOK(nullptr); }, true},
        {"Cancel", [](auto& p) { p.fanSpeedConfirmCancel(nullptr); }, false},
        {"closed", [](auto& p) { p.fanSpeedConfirmAlert()->close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plug(boxOf(kModelID_Halvern));
        prefs_.openSheetForInstance(device_.get(), &window_, nullptr);
        auto& loop = runloop::RunLoop::current();
        unsigned modeWhileAsked = 0;
        // Queued before the click, because click() does not return until the confirmation is
        // answered. That also keeps the locals captured by reference alive while the answer runs.
        whenShown(prefs_.fanSpeedConfirmAlert(), [&] {
            modeWhileAsked = loop.currentMode();
            c.answer(prefs_);
        });
        prefs_.lowFanSpeedCheckbox()->click();
        EXPECT_EQ(modeWhileAsked, unsigned(runloop::kModeModal));
        EXPECT_FALSE(prefs_.fanSpeedConfirmAlert()->isVisible());
        EXPECT_EQ(prefs_.lowFanSpeedCheckbox()->isChecked(), c.lowSpeed);
        // Starts at the opposite of the expected value, so a getter that returned true without
        // filling it in would fail the next check.
        bool lowSpeed = !c.lowSpeed;
        ASSERT_TRUE(halvern()->getLowSpeedFanOperation(&lowSpeed));
        EXPECT_EQ(lowSpeed, c.lowSpeed);
        if (c.lowSpeed) {
            // Unchecking writes at once, without asking.
            prefs_.lowFanSpeedCheckbox()->click();
            // No answer was queued for this second click, so a confirmation shown here would have
            // kept it from returning.
            ASSERT_TRUE(halvern()->getLowSpeedFanOperation(&lowSpeed));
            EXPECT_FALSE(lowSpeed);
        }
        prefs_.closeSheetForInstance(nullptr);
    }
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(SettingsWindowsTest, PreferencesFailures) {
    const struct {
        const char* name;
        BoxSelector selector;
        // Identify and LED level go through the same selector, so one injected failure covers
        // both; the fan case must answer its confirmation before any write happens.
        std::function<void(VantrelwoodPreferencesController&)> action;
    } cases[] = {
        {"identify", BoxSelector::SetLedSettings, [](auto& p) { p.checkIdentifyVw()->click(); }},
        {"LED level", BoxSelector::SetLedSettings,
         [](auto& p) { p.sliderLedLuma()->setValue(100); }},
        {"fan", BoxSelector::SetLowSpeedFanOperation,
         [](auto& p) {
             whenShown(p.fanSpeedConfirmAlert(), [&p] { p.fanSpeedConfirmOK(nullptr); });
             p.lowFanSpeedCheckbox()->click();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_.clear();
        plug(boxOf(kModelID_Halvern));
        // Set after plug, so the hardware setup succeeds, and before the sheet opens. The controls
        // still come up enabled, so opening does not depend on these writes.
        open_->sim->failSelector(c.selector, kIOReturnError);
        prefs_.openSheetForInstance(device_.get(), &window_, nullptr);
        EXPECT_TRUE(prefs_.checkIdentifyVw()->isEnabled());
        c.action(prefs_);
        // Comparing the whole list also proves that a failure is reported once and not repeated.
        EXPECT_EQ(alerts_, std::vector<QString>{kPrefsFailed});
        // One failed write disables all five controls, even those whose own calls would still
        // work.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 prefs_.checkIdentifyVw(), prefs_.sliderLedLuma(), prefs_.editCpuTemp(),
                 prefs_.popupTempScale(), prefs_.lowFanSpeedCheckbox()}) {
            EXPECT_FALSE(control->isEnabled());
        }
        prefs_.closeSheetForInstance(nullptr);
    }
}

// Unplugged while the confirmation is up: the write fails and is reported, nothing else.
TEST_F(SettingsWindowsTest, UnpluggedDuringTheFanConfirmation) {
    plug(boxOf(kModelID_Halvern));
    prefs_.openSheetForInstance(device_.get(), &window_, nullptr);
    whenShown(prefs_.fanSpeedConfirmAlert(), [&] {
        // The box goes while the click is still waiting inside the modal run, so the OK that
        // follows writes to a box that is no longer there.
        open_->sim->unplug();
        prefs_.fanSpeedConfirmOK(nullptr);
    });
    prefs_.lowFanSpeedCheckbox()->click();
    EXPECT_EQ(alerts_, std::vector<QString>{kPrefsFailed});
    EXPECT_FALSE(prefs_.lowFanSpeedCheckbox()->isEnabled());
}

// A Halvern that keeps the arguments of its forced-pulldown writes.
struct PulldownRecordingHalvern : VantrelwoodDeviceHalvern {
    using VantrelwoodDeviceHalvern::VantrelwoodDeviceHalvern;
    bool setDviForcedPulldownRatio(bool on, uint32_t ratio) override {
        // Recorded before the call is passed on, so a write that fails would be kept as well.
        writes.emplace_back(on, ratio);
        return VantrelwoodDeviceHalvern::setDviForcedPulldownRatio(on, ratio);
    }
    std::vector<std::pair<bool, uint32_t>> writes;
};

// Runs the advanced window with `act` inside its modal run; the window is closed after it.
void runAdvanced(AdvancedSettingsController& advanced, VantrelwoodDevice* device, QWidget* parent,
                 std::function<void()> act) {
    // The close is what lets openSheetForInstance return. A failed ASSERT inside act leaves act
    // alone, so the window is closed all the same and the test cannot hang on it.
    whenShown(advanced.advancedSettingsSheet(), [&advanced, act = std::move(act)] {
        act();
        advanced.advancedSettingsSheet()->close();
    });
    advanced.openSheetForInstance(device, parent, nullptr);
}

TEST_F(SettingsWindowsTest, AdvancedWindowRunsModallyCentredAndWrites) {
    plug(boxOf(kModelID_Halvern));
    // Takes the place of the device that plug made, on the same box. device_ owns it; the raw
    // pointer is kept only to read the recorded writes later.
    auto* recording = new PulldownRecordingHalvern(open_->box, nullptr, nullptr);
    device_.reset(recording);
    window_.setGeometry(100, 100, 800, 600);
    unsigned mode = 0;
    runAdvanced(advanced_, device_.get(), &window_, [&] {
        mode = runloop::RunLoop::current().currentMode();
        EXPECT_TRUE(advanced_.sheetOpen());
        EXPECT_EQ(advanced_.advancedSettingsSheet()->frameGeometry().center(),
                  window_.frameGeometry().center());
        ASSERT_EQ(advanced_.popupPulldownMode()->count(), 5);
        EXPECT_EQ(advanced_.popupPulldownMode()->itemText(0),
                  "Force 2:1 Interlaced or 3:1 Progressive Display");
        // Each entry carries its ratio value and not its index: index 4 holds 16, and choosing
        // index 3 below writes 8.
        EXPECT_EQ(advanced_.popupPulldownMode()->itemData(4).toUInt(), 16u);
        EXPECT_TRUE(advanced_.checkForcePulldown()->isEnabled());
        EXPECT_TRUE(advanced_.checkViewIllegalYUV()->isEnabled());
        EXPECT_FALSE(advanced_.checkForcePulldown()->isChecked());
        EXPECT_FALSE(advanced_.popupPulldownMode()->isEnabled());

        // Choosing a mode while the checkbox is off writes nothing, as the list of writes at the
        // end has no entry for it. The ratio goes out when the box is ticked.
        advanced_.popupPulldownMode()->setCurrentIndex(3);
        advanced_.checkForcePulldown()->click();
        EXPECT_TRUE(advanced_.popupPulldownMode()->isEnabled());
        bool on = false;
        uint32_t ratio = 0;
        ASSERT_TRUE(halvern()->getDviForcedPulldownRatio(&on, &ratio));
        EXPECT_TRUE(on);
        EXPECT_EQ(ratio, 8u);

        advanced_.checkForcePulldown()->click();
        EXPECT_FALSE(advanced_.popupPulldownMode()->isEnabled());
        ASSERT_TRUE(halvern()->getDviForcedPulldownRatio(&on, &ratio));
        EXPECT_FALSE(on);

        advanced_.checkViewIllegalYUV()->click();
        bool illegal = false;
        ASSERT_TRUE(halvern()->getViewIllegalYuvValues(&illegal));
        EXPECT_TRUE(illegal);
    });
    EXPECT_EQ(mode, unsigned(runloop::kModeModal));
    // Off writes ratio 0 (the box keeps its last ratio).
    EXPECT_EQ(recording->writes, (std::vector<std::pair<bool, uint32_t>>{{true, 8}, {false, 0}}));
    EXPECT_FALSE(advanced_.sheetOpen());
    EXPECT_FALSE(advanced_.advancedSettingsSheet()->isVisible());
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(SettingsWindowsTest, AdvancedWindowFailures) {
    // A failed read: the alert, every control disabled.
    plug(boxOf(kModelID_Halvern));
    // Set after plug so that the setup succeeds and the read made on opening is the one that
    // fails.
    open_->sim->failSelector(BoxSelector::GetDVIGeneralSettings, kIOReturnError);
    runAdvanced(advanced_, device_.get(), &window_, [&] {
        EXPECT_FALSE(advanced_.checkForcePulldown()->isEnabled());
        EXPECT_FALSE(advanced_.popupPulldownMode()->isEnabled());
        EXPECT_FALSE(advanced_.checkViewIllegalYUV()->isEnabled());
    });
    EXPECT_EQ(alerts_, std::vector<QString>{kDviFailed});

    // A failed write: the alert, then all three disabled until the window opens again.
    alerts_.clear();
    plug(boxOf(kModelID_Halvern));
    runAdvanced(advanced_, device_.get(), &window_, [&] {
        // Set once the window is up, so the opening read succeeds and only the write fails. The
        // click also shows that reopening enabled the checkbox again after the failed read above,
        // as a disabled one ignores click().
        open_->sim->failSelector(BoxSelector::SetDVIGeneralSettings, kIOReturnError);
        advanced_.checkViewIllegalYUV()->click();
        EXPECT_FALSE(advanced_.checkForcePulldown()->isEnabled());
        EXPECT_FALSE(advanced_.popupPulldownMode()->isEnabled());
        EXPECT_FALSE(advanced_.checkViewIllegalYUV()->isEnabled());
    });
    EXPECT_EQ(alerts_, std::vector<QString>{kDviFailed});

    // No Halvern: nothing to read.
    alerts_.clear();
    plug(boxOf(kModelID_Vantrelwood));
    // The window still appears and runs modally for a device it cannot serve; without that, the
    // visibility check in whenShown would fail.
    runAdvanced(advanced_, device_.get(), &window_, [] {});
    EXPECT_EQ(alerts_, std::vector<QString>{kDviFailed});
}

}  // namespace
}  // namespace qmh::vantrelwood::test
