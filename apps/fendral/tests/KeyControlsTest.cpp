// The key and blend controls driven as a user does: clicks, slider moves, typed values.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "FendralTestSupport.h"
#include "fendral/DisplayModes.h"
#include "fendral/FendralMovieView.h"
#include "ui/Controls.h"

namespace qmh::fendral::test {
namespace {

using S = CardSelector;

// The row in each case picks a display mode, and its frame rate is what the seconds are multiplied
// by. Row 1 runs at 25 a second, so the last case is 4294967295 x 25 = 107374182375, of which the
// low 32 bits are 4294967271: an oversized count wraps, it is not clamped.
TEST(FrameCount, RoundsToNearestWithTiesToEven) {
    const struct {
        uint32_t seconds;
        int row;
        uint32_t frames;
    } cases[] = {
        {5, 0, 150},         // 149.85
        {10, 2, 240},        // 23.976 x 10
        {2, 4, 50},          // 1080i 50 counts frames: 25 a second
        {0, 0, 0},           //
        {16384, 0, 491028},  // exactly 491028.5
        {1, 8, 60},          // 59.94
        {0xFFFFFFFFu, 1, uint32_t(uint64_t(0xFFFFFFFFull * 25))},  // low 32 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            framesForSeconds(c.seconds, int32_t(fendralDisplayModes[size_t(c.row)].frameRate)),
            c.frames)
            << c.seconds << " s on row " << c.row;
    }
}

// Each test begins with the program started and the call record empty, so an expected list holds
// just the calls that the test's own steps cause. The lists are compared whole, so an extra call
// or a changed order fails as surely as a missing one.
class KeyControls : public FendralTest {
protected:
    void SetUp() override {
        start();
        // Calls recorded while starting would otherwise stand at the head of the first list
        // compared.
        clearCalls();
    }
    // Row 0 is key off, 1 external and 2 internal. It clicks the cell because selecting a row from
    // code sends nothing, as the last test here shows.
    void chooseKey(int row) { o().keySettingMatrix->cellAtRow(row)->click(); }
    // The controls that must go on and off together with the key. The blend buttons are left out
    // because they also depend on automatic mode: in manual mode they stay off while the key is
    // on.
    std::vector<QWidget*> keyControls() const {
        return {o().keyImageAboveCheck, o().outputStandardMenu, o().manualKeyRadio,
                o().manKeySlider,       o().manKeySliderText,   o().autoKeyRadio,
                o().keyTransition,      o().keyOnTime,          o().keyOffTime};
    }
};

TEST_F(KeyControls, ExternalFromOffSwitchesTheBlenderAndSendsTheLevel) {
    o().manKeySlider->setValue(90);
    // Drops anything the slider move caused, so the level of 90 in the list can come only from
    // choosing the key.
    clearCalls();
    chooseKey(1);
    // The order matters: the blender goes off, then on with 1 for the external key, and the
    // slider's level follows because manual mode is in force.
    const std::vector<Call> expected = {{S::SetAlphaBlendModeOff, {}},
                                        {S::SetAlphaBlendModeOn, {1}},
                                        {S::SetGlobalAlphaLevel, {90}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    EXPECT_FALSE(controller().videoOutputIsOn()) << "the key image is not to be sent";
    EXPECT_EQ(defaults().boolForKey("KeyEnabled"), true);
    EXPECT_EQ(defaults().boolForKey("ExternalKeyIsSet"), true);
    for (QWidget* w : keyControls()) {
        EXPECT_TRUE(w->isEnabled());
    }
    EXPECT_FALSE(o().autoStart->isEnabled()) << "manual key: blend buttons stay off";
    EXPECT_TRUE(o().keyOnStaticText->isEnabled());
    EXPECT_TRUE(o().movieView->acceptDrags());
}

TEST_F(KeyControls, ExternalWhileInternalTurnsTheBlenderOffFirst) {
    chooseKey(2);
    // Automatic mode is chosen while the internal key is on, so the switch to external has to
    // carry that mode over and leave the level out.
    o().autoKeyRadio->click();
    clearCalls();
    chooseKey(1);
    const std::vector<Call> expected = {{S::SetAlphaBlendModeOff, {}},
                                        {S::SetAlphaBlendModeOn, {1}}};
    EXPECT_EQ(keyAndOutputCalls(), expected) << "automatic key: no level";
}

TEST_F(KeyControls, KeyImageAboveDecidesTheOutput) {
    // A click on a disabled check box does nothing, so the box is enabled by hand before the test
    // relies on it.
    o().keyImageAboveCheck->setEnabled(true);
    chooseKey(2);
    clearCalls();
    o().keyImageAboveCheck->click();
    EXPECT_TRUE(controller().videoOutputIsOn());
    EXPECT_EQ(defaults().boolForKey("KeyImageAboveIsSet"), true);
    // Output has to be on before the frame is drawn. The blender is not touched, since the key
    // itself does not change.
    std::vector<Call> expected = {{S::VideoOutputOn, {0, 0}}, {S::DrawFrameNow, {}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    clearCalls();
    // Key off turns the output off and the controls with it.
    chooseKey(0);
    // Turning off runs the other way round from turning on: output stops first, then the blender.
    expected = {{S::VideoOutputOff, {}}, {S::SetAlphaBlendModeOff, {}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    EXPECT_FALSE(controller().videoOutputIsOn());
    EXPECT_EQ(defaults().boolForKey("KeyEnabled"), false);
    // Row 2 had stored false here. Key off changes KeyEnabled alone and leaves the last kind of
    // key on record.
    EXPECT_EQ(defaults().boolForKey("ExternalKeyIsSet"), false) << "left as it was";
    for (QWidget* w : keyControls()) {
        EXPECT_FALSE(w->isEnabled());
    }
    EXPECT_FALSE(o().keyOffSecondsStaticText->isEnabled());
    EXPECT_FALSE(o().movieView->acceptDrags());
    // Back on: the check box is still on, so output and image come back first.
    clearCalls();
    chooseKey(1);
    // The slider has not been moved in this test, so the level sent is the 255 it started with.
    expected = {{S::VideoOutputOn, {0, 0}},
                {S::DrawFrameNow, {}},
                {S::SetAlphaBlendModeOff, {}},
                {S::SetAlphaBlendModeOn, {1}},
                {S::SetGlobalAlphaLevel, {255}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    clearCalls();
    o().keyImageAboveCheck->click();
    // Unchecking the box stops the output only. The blender stays on, because the external key is
    // still chosen.
    expected = {{S::VideoOutputOff, {}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    EXPECT_EQ(defaults().boolForKey("KeyImageAboveIsSet"), false);
}

// Follows one blend through its states: started by the timer button, ended by a ramp, then started
// and stopped by the same button.
TEST_F(KeyControls, TimedBlendStartsStopsAndYieldsToRamps) {
    chooseKey(1);
    clearCalls();
    o().autoKeyRadio->click();
    EXPECT_TRUE(keyAndOutputCalls().empty()) << "choosing automatic sends nothing";
    EXPECT_FALSE(o().manualKeyRadio->isChecked());
    EXPECT_TRUE(o().autoStart->isEnabled());
    EXPECT_TRUE(o().blendOn->isEnabled());
    EXPECT_EQ(defaults().boolForKey("AutoKeyIsSet"), true);
    o().keyTransition->setText("7");
    o().keyOnTime->setText("5");
    o().keyOffTime->setText("10");
    o().autoStart->click();
    // The on and off times are typed in seconds and sent as frames, 5 as 150 and 10 as 300, while
    // the transition of 7 goes through unchanged. The final 1 starts the blend; four zeros stop
    // it.
    std::vector<Call> expected = {{S::SetAutoBlendSettings, {7, 150, 300, 1}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    EXPECT_TRUE(controller().autoBlendIsOn());
    EXPECT_EQ(o().autoStart->text(), "Auto Stop");
    clearCalls();
    o().blendOn->click();
    // A ramp first stops the timed blend that is running, then sends its own call with the
    // transition length from the field.
    expected = {{S::SetAutoBlendSettings, {0, 0, 0, 0}}, {S::PerformBlendRampUp, {7}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    EXPECT_EQ(o().autoStart->text(), "Auto Start");
    EXPECT_FALSE(controller().autoBlendIsOn());
    clearCalls();
    o().blendOff->click();
    o().autoStart->click();
    o().autoStart->click();
    // The earlier ramp already ended the timed blend, so this ramp sends no stop before it. The
    // two clicks on the start button then give one start and one stop.
    expected = {{S::PerformBlendRampDown, {7}},
                {S::SetAutoBlendSettings, {7, 150, 300, 1}},
                {S::SetAutoBlendSettings, {0, 0, 0, 0}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
}

TEST_F(KeyControls, ManualModeStopsARunningBlendAndSendsTheLevel) {
    chooseKey(2);
    o().autoKeyRadio->click();
    // In automatic mode a moved slider only stores its level. The 40 reaches the card later, when
    // manual mode is chosen.
    o().manKeySlider->setValue(40);
    o().autoStart->click();
    clearCalls();
    o().manualKeyRadio->click();
    // The stop comes before the level, so the manual level is the last thing the card is told.
    const std::vector<Call> expected = {{S::SetAutoBlendSettings, {0, 0, 0, 0}},
                                        {S::SetGlobalAlphaLevel, {40}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    EXPECT_FALSE(o().autoKeyRadio->isChecked());
    EXPECT_FALSE(o().autoStart->isEnabled());
    EXPECT_EQ(o().autoStart->text(), "Auto Start");
    EXPECT_EQ(defaults().boolForKey("AutoKeyIsSet"), false);
}

// A running blend belongs to its own start and stop, not to the key: choosing key off leaves both
// the state and the button's text as they were.
TEST_F(KeyControls, BlendRunsOnThroughKeyOffAndStandardChange) {
    chooseKey(1);
    o().autoKeyRadio->click();
    o().autoStart->click();
    chooseKey(0);
    EXPECT_TRUE(controller().autoBlendIsOn());
    EXPECT_EQ(o().autoStart->text(), "Auto Stop");
}

TEST_F(KeyControls, LevelFromSliderOrTypedText) {
    chooseKey(1);
    clearCalls();
    o().manKeySlider->setValue(120);  // as a slider move reports it
    EXPECT_EQ(o().manKeySliderText->text(), "120");
    EXPECT_EQ(defaults().integerForKey("ManualKeyValue"), 120);
    // Text set from code skips the checks made on typed keys and does not report the end of
    // editing, so 300 gets in and the signal is emitted by hand.
    o().manKeySliderText->setText("300");
    emit o().manKeySliderText->editingFinished();
    EXPECT_EQ(defaults().integerForKey("ManualKeyValue"), 300) << "stored as typed";
    // The three places differ on purpose: the text and the stored value keep 300, while the slider
    // stops at its top of 255, and that is the level sent.
    EXPECT_EQ(o().manKeySlider->value(), 255);
    EXPECT_EQ(o().manKeySliderText->text(), "300");
    // One call for each change. Moving the slider to match the typed text must not send the level
    // a second time.
    const std::vector<Call> expected = {{S::SetGlobalAlphaLevel, {120}},
                                        {S::SetGlobalAlphaLevel, {255}}};
    EXPECT_EQ(keyAndOutputCalls(), expected);
    // In automatic mode the level is stored but not sent.
    o().autoKeyRadio->click();
    clearCalls();
    o().manKeySlider->setValue(10);
    EXPECT_TRUE(keyAndOutputCalls().empty());
    EXPECT_EQ(defaults().integerForKey("ManualKeyValue"), 10);
}

// The typed level takes digits only, up to the slider's top, and says what it takes.
TEST_F(KeyControls, TypedLevelTakesNumbersInRangeOnly) {
    chooseKey(1);
    QLineEdit* field = o().manKeySliderText;
    EXPECT_TRUE(field->toolTip().contains("0 to 255"));
    // A key that would make the text invalid is dropped and the rest are kept. For 300 the field
    // holds 30 when the last 0 arrives, and since 300 is above 255 that 0 is refused, leaving 30.
    const struct {
        const char* typed;
        const char* kept;
        int sent;  // the level the card gets on Return; -1: none
    } cases[] = {
        {"12a", "12", 12},   {"abc", "", -1},   {"300", "30", 30},
        {"255", "255", 255}, {"256", "25", 25}, {"-5", "5", 5},
        {"1e2", "12", 12},   {" 7", "7", 7},    {"0", "0", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        field->clear();
        // Emptied after the field is cleared, so that only the typing and Return of this case are
        // recorded.
        clearCalls();
        // The keys arrive one at a time, so each is judged against the text already in the field.
        QTest::keyClicks(field, k.typed);
        EXPECT_EQ(field->text(), k.kept);
        QTest::keyClick(field, Qt::Key_Return);
        const std::vector<Call> sent = keyAndOutputCalls();
        // With no digit kept the field is empty, and Return must send nothing rather than a level
        // of 0.
        if (k.sent < 0) {
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(sent, (std::vector<Call>{{S::SetGlobalAlphaLevel, {uint64_t(k.sent)}}}));
            EXPECT_EQ(o().manKeySlider->value(), k.sent);
        }
    }
}

TEST_F(KeyControls, SettingControlsFromCodeFiresNothing) {
    chooseKey(1);
    clearCalls();
    // A plain setValue counts as a user's move, as the level tests rely on, so the slider needs
    // the silent wrapper. The three controls below are set directly and must stay quiet without
    // it.
    ui::setSilently(o().manKeySlider, [&] { o().manKeySlider->setValue(3); });
    o().keyImageAboveCheck->setChecked(true);
    o().outputStandardMenu->setCurrentIndex(3);
    o().keySettingMatrix->selectCellAtRow(2);
    EXPECT_TRUE(keyAndOutputCalls().empty());
    // The setting must be absent, not merely false: a stored false would mean that the handler had
    // run.
    EXPECT_FALSE(defaults().boolForKey("KeyImageAboveIsSet").has_value());
}

}  // namespace
}  // namespace qmh::fendral::test
