/*
 * Opens the settings sheet on a simulated box, changes values by key or by widget, and checks both
 * the calls that reach the box and the values the sheet then holds. Most tests use one helper that
 * prepares the box, clears the recorded calls and then opens the sheet, so the calls seen later
 * come from the opening or from the test itself. Keys that start with "hardware" mirror what the
 * box last accepted, so they stay behind when a write fails. Faults set per selector separate the
 * failures that only raise an alert from those that also disable the interface.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>

#include "SheetRig.h"
#include "converter/BoxGain.h"
#include "vantrelwood-utility/NtscConfigController.h"

namespace qmh::vantrelwood {
namespace {

using test::Alerts;
using Rig = test::BoxRig<>;

const QString kVideoFailed = "Video Levels cannot be configured at this time.";
const QString kAudioFailed = "Audio gain cannot be configured at this time.";

qmh::vantrelwoodsim::BoxConfig model(VantrelwoodModelID id) {
    qmh::vantrelwoodsim::BoxConfig c;
    c.model = id;
    return c;
}

// The controller takes pages out of the tab widget, so being present is what counts. The page is
// found by object name because its index shifts when others are removed.
bool tabShown(const NtscConfigController& c, const char* name) {
    const QTabWidget* tabs = c.outlets().tabView;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->objectName() == QLatin1String(name)) {
            return true;
        }
    }
    return false;
}

// The order of the members matters: the controller comes last, so the alert catcher is in place
// while the sheet opens, and the device the controller was given as a raw pointer is still there
// when the controller is destroyed.
struct Opened {
    Rig rig;
    Alerts alerts;
    NtscConfigController c;
    explicit Opened(VantrelwoodModelID id = kModelID_Halvern, uint32_t source = kAnalogInputNone,
                    const std::function<void(Rig&)>& before = {})
        : rig(model(id)) {
        if (before) {
            before(rig);
        }
        // Drops the calls made by the preparation so that they don't count as writes of the sheet.
        // Faults set by the preparation stay in force; clearFaults() is what removes those.
        rig.sim->clearCalls();
        c.openSheetForInstance(rig.device.get(), source, nullptr, nullptr);
    }
    bool enabled() const { return c.valueForKey("enableInterface").toBool(); }
};

TEST(NtscConfig, TabsAndChannelsPerModel) {
    struct Case {
        VantrelwoodModelID model;
        bool ganged, separate, ch2, ch3, ch4;
    };
    // No model here shows both audio tabs, and two show neither. Zavi2 comes a second time right
    // after Lumo, which has neither tab, so the page removed for Lumo has to be put back.
    const Case cases[] = {
        {kModelID_Vantrelwood, false, false, false, false, false},
        {kModelID_Halvern, true, false, false, false, false},
        {kModelID_Zavi, true, false, false, false, false},
        {kModelID_Ostrell, false, true, true, true, true},
        {kModelID_Zavi2, false, true, true, false, false},
        {kModelID_Trennel, true, false, false, false, false},
        {kModelID_Lumo, false, false, false, false, false},
        {kModelID_Zavi2, false, true, true, false, false},
    };
    // One controller serves every opening; the tabs it took out come back later.
    Alerts alerts;
    NtscConfigController c;
    for (const Case& k : cases) {
        // The rig ends with this round while the controller lives on, which is why the sheet is
        // closed at the end of the loop body.
        Rig rig(model(k.model));
        rig.sim->clearCalls();
        c.openSheetForInstance(rig.device.get(), kAnalogInputNone, nullptr, nullptr);
        SCOPED_TRACE(k.model);
        EXPECT_EQ(tabShown(c, kAudioLevelsTab), k.ganged);
        EXPECT_EQ(tabShown(c, kAudioLevels2Tab), k.separate);
        EXPECT_EQ(c.valueForKey("enableAnalogCh3").toBool(), k.ch3);
        EXPECT_EQ(c.valueForKey("enableAnalogCh4").toBool(), k.ch4);
        if (k.separate) {
            EXPECT_TRUE(c.valueForKey("enableAnalogCh2").toBool());
        }
        // Opening reads the box and must not change it when there is nothing to correct.
        EXPECT_TRUE(rig.writes().empty());
        EXPECT_TRUE(alerts.shown.empty());
        EXPECT_TRUE(c.valueForKey("enableInterface").toBool());
        EXPECT_TRUE(c.sheetOpen());
        EXPECT_EQ(c.outlets().windowTitle->text(),
                  "Preference settings for your " +
                      QString::fromStdU16String(rig.device->getDefaultName()));
        c.closeSheetForInstance();
    }
}

TEST(NtscConfig, AesFlagsFollowThePorts) {
    // A flag depends on its own direction having ports: {0, 4} enables the output alone, {4, 0}
    // the input alone, {2, 2} both.
    for (auto [aesIn, aesOut] : {std::pair{0u, 4u}, {4u, 0u}, {2u, 2u}}) {
        qmh::vantrelwoodsim::BoxConfig config = model(kModelID_Halvern);
        config.ports = {1, 1, 1, aesIn, aesOut};
        Rig rig(config);
        NtscConfigController c;
        c.openSheetForInstance(rig.device.get(), 0, nullptr, nullptr);
        EXPECT_EQ(c.valueForKey("enableAESRefIn").toBool(), aesIn != 0);
        EXPECT_EQ(c.valueForKey("enableAESRefOut").toBool(), aesOut != 0);
    }
}

TEST(NtscConfig, InputKinds) {
    // Component input alone has separate Cb and Cr gains; for composite and S-Video both keys
    // repeat the chroma gain, 0.5.
    struct Case {
        uint32_t source;
        bool adjustable, allowIndependent, independentIn;
        double video, chroma, cb, cr;
    };
    // The box holds component input (0.25, 0.5, 0.5) or (0.25, 0.5, -0.5), composite and
    // S-Video (0.25, 0.5).
    const Case cases[] = {
        {kAnalogInputNone, false, false, false, 0, 0, 0, 0},
        {kAnalogInputComponent, true, true, false, 0.25, 0.5, 0.5, 0.5},
        {kAnalogInputComposite, true, false, false, 0.25, 0.5, 0.5, 0.5},
        {kAnalogInputSVideo, true, false, false, 0.25, 0.5, 0.5, 0.5},
    };
    auto preset = [](double cr) {
        // The assertions need a function that returns void. A failed one ends only this
        // preparation, and the test goes on with the box partly set.
        return [cr](Rig& r) {
            ASSERT_TRUE(r.device->setAnalogComponentInGain(0.25, 0.5, cr));
            ASSERT_TRUE(r.device->setAnalogCompositeInGain(0.25, 0.5));
            ASSERT_TRUE(r.device->setAnalogSVideoInGain(0.25, 0.5));
        };
    };
    for (const Case& k : cases) {
        Opened o(kModelID_Halvern, k.source, preset(0.5));
        SCOPED_TRACE(k.source);
        EXPECT_EQ(o.c.valueForKey("enableVideoInputGainAdjustment").toBool(), k.adjustable);
        EXPECT_EQ(o.c.valueForKey("allowIndependentChromaControls").toBool(), k.allowIndependent);
        EXPECT_EQ(o.c.valueForKey("independentInputChromaControlsInUse").toBool(), k.independentIn);
        // These gains have been to the box and back, so a difference of 0.02 is allowed. With no
        // source chosen they stay at 0, even though the box holds 0.25 and 0.5.
        EXPECT_NEAR(o.c.valueForKey("videoInGain").toDouble(), k.video, 0.02);
        EXPECT_NEAR(o.c.valueForKey("chromaInGain").toDouble(), k.chroma, 0.02);
        EXPECT_NEAR(o.c.valueForKey("cbInGain").toDouble(), k.cb, 0.02);
        EXPECT_NEAR(o.c.valueForKey("crInGain").toDouble(), k.cr, 0.02);
    }
    // Cb 0.5 and Cr -0.5 do not fit one chroma control, so the sheet opens with the independent
    // controls in use. Equal gains, as in the cases above, keep the single control.
    Opened split(kModelID_Halvern, kAnalogInputComponent, preset(-0.5));
    EXPECT_TRUE(split.c.valueForKey("independentInputChromaControlsInUse").toBool());
    EXPECT_EQ(split.c.valueForKey("chromaInGain").toDouble(), 0.0);
}

TEST(NtscConfig, GangedInputLevelWritesAllFourInOneCall) {
    Opened o(kModelID_Halvern);
    o.c.setValueForKey("analogAudioInputReferenceCh1", -3.0);
    // The box takes hardware units, so the expected value goes through the converter; the cast
    // matches the type in which arguments are recorded.
    const uint64_t hw = uint64_t(converter::ConvertAudioGainToHardwareValue(-3.0));
    const auto w = o.rig.writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].first, BoxSelector::SetAnalogAudioInputGain);
    EXPECT_EQ(w[0].second, (std::vector<uint64_t>{hw, hw, hw, hw}));
    // Channel 4 follows although only the key of channel 1 was set.
    EXPECT_EQ(o.c.valueForKey("hardwareAnalogAudioInputReferenceCh4").toDouble(), -3.0);
    EXPECT_TRUE(o.c.valueForKey("showAudioGainWarning").toBool());
    // The same value again writes nothing; back to 0 clears the warning.
    o.rig.sim->clearCalls();
    o.c.setValueForKey("analogAudioInputReferenceCh1", -3.0);
    EXPECT_TRUE(o.rig.writes().empty());
    o.c.setValueForKey("analogAudioInputReferenceCh1", 0.0);
    EXPECT_FALSE(o.c.valueForKey("showAudioGainWarning").toBool());
}

TEST(NtscConfig, OutputGainWrites) {
    Opened o(kModelID_Halvern, 0,
             [](Rig& r) { ASSERT_TRUE(r.device->setAnalogCompositeOutGain(0.5, 0.5)); });
    o.c.setValueForKey("cbOutGain", 0.5);  // independent output chroma controls are off
    EXPECT_TRUE(o.rig.writes().empty());
    // Attached after the ignored Cb edit, so it collects only what the chroma change announces.
    QSignalSpy changes(&o.c, &KeyValueObject::valueChangedForKey);
    o.c.setValueForKey("chromaOutGain", 0.5);
    auto w = o.rig.writes();
    // One chroma change writes the component output first and the composite output second, and
    // both Cb and Cr take the new value.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].first, BoxSelector::SetAnalogComponentOutGain);
    EXPECT_EQ(w[1].first, BoxSelector::SetAnalogCompositeOutGain);
    EXPECT_EQ(o.c.valueForKey("crOutGain").toDouble(), 0.5);
    EXPECT_EQ(o.c.valueForKey("hardwareCrOutGain").toDouble(), 0.5);
    // Each mirror the write moved says so under its own key.
    QStringList changed;
    for (const QList<QVariant>& args : changes) {
        changed << args.at(0).toString();
    }
    // The video mirror is announced too, though only chroma was set. The input side must stay
    // silent, which the check after the loop covers.
    for (const char* k : {"hardwareVideoOutGain", "hardwareCbOutGain", "hardwareCrOutGain"}) {
        EXPECT_TRUE(changed.contains(k)) << k;
    }
    EXPECT_FALSE(changed.contains("hardwareVideoInGain"));
}

TEST(NtscConfig, ResetVideoLevelsLeavesAgcOn) {
    Opened o(kModelID_Halvern, kAnalogInputComposite,
             [](Rig& r) { ASSERT_TRUE(r.device->setAnalogVideoInputAGCenabled(true)); });
    o.c.setValueForKey("videoInGain", 0.3);
    auto w = o.rig.writes();
    // With composite as the source, the level goes to the composite input, and the AGC is switched
    // off after it.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].first, BoxSelector::SetAnalogCompositeInGain);
    EXPECT_EQ(w[1],
              (std::pair{BoxSelector::SetAnalogVideoInputAGCenabled, std::vector<uint64_t>{0}}));
    o.c.setValueForKey("videoInGain", 0.4);  // the first change only turns the AGC off
    EXPECT_EQ(o.rig.countOf(BoxSelector::SetAnalogVideoInputAGCenabled), 1u);
    // Moves an output level away from 0 so that the reset has something to write there as well.
    // The calls are then cleared, so the counts below belong to the reset alone.
    o.c.setValueForKey("videoOutGain", 0.2);
    o.rig.sim->clearCalls();
    o.c.resetVideoLevels();
    w = o.rig.writes();
    ASSERT_FALSE(w.empty());
    // Switching the AGC on has to be the last write. A level change can switch it off, so an
    // earlier enable could be undone by the gains that follow.
    EXPECT_EQ(w.back(),
              (std::pair{BoxSelector::SetAnalogVideoInputAGCenabled, std::vector<uint64_t>{1}}));
    EXPECT_EQ(o.rig.countOf(BoxSelector::SetAnalogCompositeInGain), 1u);
    EXPECT_EQ(o.rig.countOf(BoxSelector::SetAnalogComponentOutGain), 1u);
    for (const char* k : {"hardwareVideoInGain", "hardwareChromaInGain", "hardwareVideoOutGain",
                          "hardwareChromaOutGain"}) {
        EXPECT_EQ(o.c.valueForKey(k).toDouble(), 0.0) << k;
    }
    // True once the reset is done, so the next level change by hand can switch the AGC off again.
    EXPECT_TRUE(o.c.valueForKey("disableAGConLevelChange").toBool());
}

TEST(NtscConfig, OutputLevelsFollowTheInputWhenOpening) {
    // Input and output start with opposite flags; opening the sheet copies the input's flag to the
    // output.
    Opened o(kModelID_Halvern, 0, [](Rig& r) {
        _VantrelwoodPort in{kPortType_AnalogVideoComposite, kPortDirection_In, 0, 0};
        _VantrelwoodPort out{kPortType_AnalogVideoComposite, kPortDirection_Out, 0, 0};
        ASSERT_TRUE(r.device->setNtscLevels(&in, true));
        ASSERT_TRUE(r.device->setNtscLevels(&out, false));
    });
    // Starts as false, so true can only come from the box.
    bool smpte = false;
    _VantrelwoodPort out{kPortType_AnalogVideoComposite, kPortDirection_Out, 0, 0};
    ASSERT_TRUE(o.rig.device->getNtscLevels(&out, &smpte));
    EXPECT_TRUE(smpte);
    // The checkbox has the opposite sense of the flag: true on the box leaves it unticked.
    EXPECT_FALSE(o.c.outlets().ntscBetacamLevelsCheckbox->isChecked());
    EXPECT_TRUE(o.enabled());
}

TEST(NtscConfig, FailuresAtOpening) {
    // The first four selectors fail a read, the last one the write that corrects the output.
    for (BoxSelector s : {BoxSelector::GetADCSettings, BoxSelector::GetAnalogAudioOutputGain,
                          BoxSelector::GetAnalogComponentOutGain, BoxSelector::GetAESAudioInputGain,
                          BoxSelector::SetADCSettings}) {
        Opened o(kModelID_Halvern, 0, [s](Rig& r) {
            // Input and output levels differ, so that opening corrects the output.
            _VantrelwoodPort in{kPortType_AnalogVideoComposite, kPortDirection_In, 0, 0};
            _VantrelwoodPort out{kPortType_AnalogVideoComposite, kPortDirection_Out, 0, 0};
            ASSERT_TRUE(r.device->setNtscLevels(&in, true));
            ASSERT_TRUE(r.device->setNtscLevels(&out, false));
            // Set after the levels, because a failing SetADCSettings would already stop the
            // preparation.
            r.sim->failSelector(s, kIOReturnError);
        });
        SCOPED_TRACE(boxMethod(uint32_t(s)).name);
        // All five failures look the same to the user: one alert with the video text, even for the
        // audio gains, and a sheet that stays open but disabled.
        ASSERT_EQ(o.alerts.shown.size(), 1u);
        EXPECT_EQ(o.alerts.shown[0], (std::pair{QString("An Error Occurred"), kVideoFailed}));
        EXPECT_FALSE(o.enabled());
        EXPECT_TRUE(o.c.sheetOpen());
    }
}

TEST(NtscConfig, FailedWritesKeepTheMirror) {
    Opened o(kModelID_Halvern);
    o.rig.sim->failSelector(BoxSelector::SetAnalogComponentOutGain, kIOReturnError);
    o.c.setValueForKey("videoOutGain", 0.5);
    // The mirror must not move to 0.5 here. If it did, setting 0.5 again would look like no change
    // and the retry below would write nothing.
    EXPECT_EQ(o.c.valueForKey("hardwareVideoOutGain").toDouble(), 0.0);
    EXPECT_EQ(o.alerts.shown.back().second, kVideoFailed);
    // A failed gain write leaves the interface usable, unlike a failed levels or setup write.
    EXPECT_TRUE(o.enabled());
    o.rig.sim->clearFaults();
    o.rig.sim->clearCalls();
    o.c.setValueForKey("videoOutGain", 0.5);  // the same value is tried again
    EXPECT_EQ(o.rig.countOf(BoxSelector::SetAnalogComponentOutGain), 1u);
    EXPECT_EQ(o.c.valueForKey("hardwareVideoOutGain").toDouble(), 0.5);

    o.rig.sim->failSelector(BoxSelector::SetAnalogAudioOutputGain, kIOReturnError);
    o.c.setValueForKey("analogAudioOutputReferenceCh1", 6.0);
    EXPECT_EQ(o.alerts.shown.back().second, kAudioFailed);
    EXPECT_EQ(o.c.valueForKey("hardwareAnalogAudioOutputReferenceCh1").toDouble(), 0.0);
    EXPECT_EQ(o.c.valueForKey("hardwareAnalogAudioOutputReferenceCh2").toDouble(), 0.0);
    o.rig.sim->failSelector(BoxSelector::SetAESAudioInputGain, kIOReturnError);
    o.c.setValueForKey("aesAudioInputReference", 6.0);
    EXPECT_EQ(o.c.valueForKey("hardwareAesAudioInputReference").toDouble(), 0.0);
    // One alert each for the video gain, the audio output gain and the AES input gain; the
    // successful retry added none.
    EXPECT_EQ(o.alerts.shown.size(), 3u);
    EXPECT_TRUE(o.enabled());
}

TEST(NtscConfig, FailedLevelsOrSetupWriteDisables) {
    for (bool levels : {true, false}) {
        Opened o(kModelID_Halvern);
        // Both checkboxes write through this selector, so one fault serves both rounds.
        o.rig.sim->failSelector(BoxSelector::SetADCSettings, kIOReturnError);
        if (levels) {
            o.c.outlets().ntscBetacamLevelsCheckbox->click();
        } else {
            o.c.outlets().ntscSetupCheckbox->click();
        }
        ASSERT_EQ(o.alerts.shown.size(), 1u);
        EXPECT_EQ(o.alerts.shown[0].second, kVideoFailed);
        EXPECT_FALSE(o.enabled());
    }
}

TEST(NtscConfig, ControlsAreBoundToTheKeys) {
    Opened o(kModelID_Halvern);
    // The spin box carries the name of the key it is bound to.
    auto* box = o.c.outlets().ntscConfigSheet->findChild<QDoubleSpinBox*>("videoOutGain");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->maximum(), 1.0);
    box->setValue(5.0);  // a user's edit, limited by the control
    EXPECT_EQ(o.c.valueForKey("videoOutGain").toDouble(), 1.0);
    // The spin box cuts 5.0 to 1.0 before the key changes, so a single write goes out.
    EXPECT_EQ(o.rig.countOf(BoxSelector::SetAnalogComponentOutGain), 1u);
    // The binding also works the other way: setting the key moves the control.
    o.c.setValueForKey("videoOutGain", -0.25);
    EXPECT_EQ(box->value(), -0.25);
    o.c.disableUI();
    EXPECT_FALSE(box->isEnabled());
}

TEST(NtscConfig, ClosedSheetWritesNothing) {
    Opened o(kModelID_Halvern);
    o.c.closeSheetForInstance();
    EXPECT_FALSE(o.c.sheetOpen());
    // The device is still alive, so a write made after closing would be recorded and would fail
    // the test.
    o.c.setValueForKey("videoOutGain", 0.5);
    o.c.resetAudioLevels();
    EXPECT_TRUE(o.rig.writes().empty());
}

}  // namespace
}  // namespace qmh::vantrelwood
