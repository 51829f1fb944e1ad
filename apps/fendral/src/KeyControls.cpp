// The key and blend controls: key off, external or internal, manual level, timed automatic
// blend, ramps, the key image's output and the output standard.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "fendral/DisplayModes.h"
#include "fendral/FendralController.h"
#include "fendral/FendralMovieView.h"
#include "hardware/Keying.h"
#include "ui/Controls.h"

namespace qmh::fendral {

namespace {

constexpr uint32_t kExternalKeying = 1;
constexpr uint32_t kInternalKeying = 0;

uint32_t fieldValue(const QLineEdit* field) {
    return uint32_t(ui::intValueOf(field->text()));
}

}  // namespace

void FendralController::setKeyLabelsEnabled(bool enabled) {
    for (QLabel* label :
         {o_.quickKeyStaticText, o_.keyTransitionStaticText, o_.keyTransitionSecondsStaticText,
          o_.keyOnStaticText, o_.keyOnSecondsStaticText, o_.keyOffStaticText,
          o_.keyOffSecondsStaticText}) {
        label->setEnabled(enabled);
    }
}

// Disables the blend buttons whatever the blend mode, and stops the output even with
// keyImageAboveCheck checked. The radios and the box keep their state, which enableKeyControls()
// reads to bring things back.
void FendralController::disableKeyControls() {
    for (QWidget* control : std::initializer_list<QWidget*>{
             o_.keyImageAboveCheck, o_.outputStandardMenu, o_.manualKeyRadio, o_.manKeySlider,
             o_.manKeySliderText, o_.autoKeyRadio, o_.keyTransition, o_.keyOnTime, o_.keyOffTime,
             o_.blendOn, o_.blendOff, o_.autoStart}) {
        control->setEnabled(false);
    }
    setKeyLabelsEnabled(false);
    o_.movieView->setAcceptDrags(false);
    videoOutputOff();
}

void FendralController::enableKeyControls() {
    for (QWidget* control : std::initializer_list<QWidget*>{
             o_.keyImageAboveCheck, o_.outputStandardMenu, o_.manualKeyRadio, o_.manKeySlider,
             o_.manKeySliderText, o_.autoKeyRadio, o_.keyTransition, o_.keyOnTime, o_.keyOffTime}) {
        control->setEnabled(true);
    }
    // The blend buttons belong to automatic keying; with the manual radio checked they are left as
    // they are.
    if (o_.autoKeyRadio->isChecked()) {
        o_.blendOn->setEnabled(true);
        o_.blendOff->setEnabled(true);
        o_.autoStart->setEnabled(true);
    }
    setKeyLabelsEnabled(true);
    o_.movieView->setAcceptDrags(true);
    // Output starts here, so in keySettingChanged() it comes before the blender is switched on.
    if (o_.keyImageAboveCheck->isChecked()) {
        videoOutputOnForMode(selectedOutputStandard());
    }
}

void FendralController::keySettingChanged(ui::RadioMatrix* sender) {
    QRadioButton* selected = sender->selectedCell();
    if (selected == o_.keyOffRadio) {
        store("KeyEnabled", false);
        disableKeyControls();
        SetAlphaBlendModeOff(pellorinInstance_);
        return;
    }
    enableKeyControls();
    store("KeyEnabled", true);
    const bool external = selected == o_.externalKeyRadio;
    store("ExternalKeyIsSet", external);
    // The blender goes off before it goes on, so a move from external straight to internal passes
    // through off. The slider's level follows the switch, and only under manual keying.
    SetAlphaBlendModeOff(pellorinInstance_);
    SetAlphaBlendModeOn(pellorinInstance_, external ? kExternalKeying : kInternalKeying);
    if (o_.manualKeyRadio->isChecked()) {
        SetGlobalAlphaLevel(pellorinInstance_, uint32_t(o_.manKeySlider->value()));
    }
}

// The last argument 0 ends the blend that doBlendAutoStart() began with 1. Flag and title change
// along with the card, since the next press of the button is judged by autoBlendIsOn_.
void FendralController::stopAutoBlend() {
    SetAutoBlendSettings(pellorinInstance_, 0, 0, 0, 0);
    autoBlendIsOn_ = false;
    o_.autoStart->setText(kAutoStartTitle);
}

void FendralController::autoKeyChanged(QObject* sender) {
    if (sender == o_.autoKeyRadio) {
        store("AutoKeyIsSet", true);
        // This method keeps the two radios exclusive itself. The other one is unchecked through
        // setSilently(), as a plain setChecked() could lead back here with that radio as sender.
        ui::setSilently(o_.manualKeyRadio, [&] { o_.manualKeyRadio->setChecked(false); });
        o_.blendOn->setEnabled(true);
        o_.blendOff->setEnabled(true);
        o_.autoStart->setEnabled(true);
    } else if (sender == o_.manualKeyRadio) {
        store("AutoKeyIsSet", false);
        ui::setSilently(o_.autoKeyRadio, [&] { o_.autoKeyRadio->setChecked(false); });
        o_.blendOn->setEnabled(false);
        o_.blendOff->setEnabled(false);
        o_.autoStart->setEnabled(false);
        // The automatic blend ends before the manual level is sent, so its ramps don't go on
        // changing that level.
        if (autoBlendIsOn_) {
            stopAutoBlend();
        }
        SetGlobalAlphaLevel(pellorinInstance_, uint32_t(o_.manKeySlider->value()));
    }
}

void FendralController::doBlendAutoStart() {
    if (autoBlendIsOn_) {
        stopAutoBlend();
        return;
    }
    const int row = selectedOutputStandard();
    // A negative row means no selection; cast to size_t it would index far past the table, so the
    // rate becomes 0 instead.
    const int32_t rate = row < 0 ? 0 : int32_t(fendralDisplayModes[size_t(row)].frameRate);
    // On and off times are converted from seconds to frames at the selected standard's rate, while
    // the transition is passed as typed.
    const uint32_t onFrames = framesForSeconds(fieldValue(o_.keyOnTime), rate);
    const uint32_t offFrames = framesForSeconds(fieldValue(o_.keyOffTime), rate);
    SetAutoBlendSettings(pellorinInstance_, fieldValue(o_.keyTransition), onFrames, offFrames, 1);
    autoBlendIsOn_ = true;
    o_.autoStart->setText(kAutoStopTitle);
}

void FendralController::doBlendOn() {
    // A single ramp replaces the automatic blend, which would otherwise go on ramping by itself.
    if (autoBlendIsOn_) {
        stopAutoBlend();
    }
    PerformBlendRampUp(pellorinInstance_, fieldValue(o_.keyTransition));
}

void FendralController::doBlendOff() {
    if (autoBlendIsOn_) {
        stopAutoBlend();
    }
    PerformBlendRampDown(pellorinInstance_, fieldValue(o_.keyTransition));
}

void FendralController::keyImageAboveChanged(QCheckBox* sender) {
    if (sender->isChecked()) {
        store("KeyImageAboveIsSet", true);
        videoOutputOnForMode(selectedOutputStandard());
    } else {
        store("KeyImageAboveIsSet", false);
        videoOutputOff();
    }
}

void FendralController::manualKeySliderChanged(QSlider* sender) {
    const int value = sender->value();
    // Slider and text field write to each other, so both handlers use setSilently(); a plain
    // setText() could come back through manualKeyTimeTextChanged().
    ui::setSilently(o_.manKeySliderText,
                    [&] { o_.manKeySliderText->setText(QString::number(value)); });
    store("ManualKeyValue", int64_t(value));
    if (o_.manualKeyRadio->isChecked()) {
        SetGlobalAlphaLevel(pellorinInstance_, uint32_t(o_.manKeySlider->value()));
    }
}

void FendralController::manualKeyTimeTextChanged(QLineEdit* sender) {
    const int typed = ui::intValueOf(sender->text());
    // QSlider clamps to its range, so the level sent below is read back from the slider and not
    // taken from the typed number.
    ui::setSilently(o_.manKeySlider, [&] { o_.manKeySlider->setValue(typed); });
    store("ManualKeyValue", int64_t(typed));
    if (o_.manualKeyRadio->isChecked()) {
        SetGlobalAlphaLevel(pellorinInstance_, uint32_t(o_.manKeySlider->value()));
    }
}

void FendralController::outputStandardChanged() {
    const int row = selectedOutputStandard();
    if (row < 0) {
        return;
    }
    const FendralDisplayMode& m = fendralDisplayModes[size_t(row)];
    // Height and rate together identify the standard at the next start: PAL and HD 1080i 50 share
    // the rate 0x00190000 and differ in height.
    store("DisplayModeHeight", int64_t(m.height));
    store("DisplayModeFrameRate", int64_t(m.frameRate));
    // A stopped output stays stopped; the new choice counts when it is next turned on.
    if (videoOutputIsOn_) {
        videoOutputOnForMode(row);
    }
}

}  // namespace qmh::fendral
