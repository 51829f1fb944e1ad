// The Halvern's window: its DVI output, the fallback of its analog output, the checked
// writes that follow an SDI output change, and the poll that notices a capture card.
#include <QComboBox>

#include "UtilityTestSupport.h"

namespace qmh::vantrelwood::test {
namespace {

// Gives the last value the simulated box returns for a setter, cut to 32 bits, or 0 when there is
// none. The tests here start with a box plugged in, choose sources in the popups, and then compare
// the window, the box's recorded calls and the messages shown.
uint32_t read(qmh::vantrelwoodsim::SimBox& box, BoxSelector setter) {
    const std::vector<uint64_t> word = box.word(setter);
    return word.empty() ? 0 : uint32_t(word.back());
}

class HalvernTest : public UtilityTest {
protected:
    void SetUp() override {
        box_ = plug(1);
        start();
        ASSERT_NE(c().currentDevice(), nullptr);
        // shown_.front() is evaluated only when the check fails, so it is not called on an empty
        // list. A fatal failure in SetUp also keeps gtest from running the test body, which may
        // then rely on a current device.
        ASSERT_TRUE(shown_.empty()) << shown_.front();
        choose(kPopupSDIOutSource, 1);
    }
    std::shared_ptr<qmh::vantrelwoodsim::SimBox> box_;
};

TEST_F(HalvernTest, DviFromAnalogIsItsOwnLayout) {
    choose(kPopupDVIOutSource, 1);
    EXPECT_TRUE(c().inAnalogDviMode());
    EXPECT_EQ(c().currentLayout(), 1u);
    EXPECT_EQ(c().currentBackground(), QStringLiteral("workflow_halvern-a2dvi.png"));
    defaults().synchronize();
    const auto profiles = defaults().valueForKey("Profiles");
    ASSERT_TRUE(profiles && profiles->asDictionary());
    EXPECT_EQ(*profiles->asDictionary()->at("LastView").asString(), "1");
    // Digital to digital takes the DVI output to the SDI input.
    box_->clearCalls();
    // The call log has just been emptied, so a DVI write found after this choice was caused by it
    // and not by the earlier choice of DVI source 1.
    choose(kPopupSDIOutSource, 8);
    EXPECT_FALSE(box_->callsOf(BoxSelector::SetDVIVideoSource).empty());
    EXPECT_FALSE(c().inAnalogDviMode());
    // The DVI source now follows the SDI choice: it moves from 1 to 2 and the popup is locked.
    EXPECT_EQ(popup(kPopupDVIOutSource)->currentData().toUInt(), 2u);
    EXPECT_FALSE(popup(kPopupDVIOutSource)->isEnabled());
    EXPECT_EQ(c().currentLayout(), 2u);
    EXPECT_EQ(c().currentBackground(), QStringLiteral("workflow_halvern-d2d.png"));
    EXPECT_TRUE(shown_.empty()) << shown_.front();
}

TEST_F(HalvernTest, AnalogOutputFallsBackToComponent) {
    choose(kPopupSDIOutSource, 128);
    choose(kPopupAnalogOutSource, 64);
    // Analog source 64 was chosen under SDI source 128; under 32 it must give way to 32.
    choose(kPopupSDIOutSource, 32);
    EXPECT_EQ(popup(kPopupAnalogOutSource)->currentData().toUInt(), 32u);
    // Asks the device as well as the popup. The value starts at 0, so 32 can only come from the
    // read.
    _VantrelwoodPort port{kPortType_AnalogVideo, kPortDirection_Out, 0, 0};
    ASSERT_TRUE(c().currentDevice()->getAnalogVideoOutSrc(&port));
    EXPECT_EQ(port.value, 32u);
    EXPECT_TRUE(shown_.empty()) << shown_.front();
}

TEST_F(HalvernTest, RefusedDviWriteAfterSdiChangeFails) {
    choose(kPopupDVIOutSource, 1);
    // The failure is set up after DVI source 1 was chosen, so that choice succeeds and only the
    // write that follows the SDI change is refused.
    box_->failSelector(BoxSelector::SetDVIVideoSource, kIOReturnError);
    choose(kPopupSDIOutSource, 8);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(
        shown_[0],
        (Shown{"An Error Occurred", "The DVI output source cannot be changed at this time.", {}}));
    // A refused write locks the controls but keeps the box as the current device.
    EXPECT_FALSE(popup(kPopupSDIOutSource)->isEnabled());
    EXPECT_NE(c().currentDevice(), nullptr);
}

TEST_F(HalvernTest, RefusedAnalogWriteAfterSdiChangeFails) {
    choose(kPopupSDIOutSource, 128);
    choose(kPopupAnalogOutSource, 64);
    // Set up only now, so that the choice of analog source 64 above still goes through.
    box_->failSelector(BoxSelector::SetAnalogVideoSource, kIOReturnError);
    choose(kPopupSDIOutSource, 32);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], (Shown{"An Error Occurred",
                                "The analog output source cannot be changed at this time.",
                                {}}));
    EXPECT_FALSE(popup(kPopupAnalogOutSource)->isEnabled());
}

TEST_F(HalvernTest, TurnedCaptureCardAfterAPoll) {
    EXPECT_TRUE(c().halvernPollRunning());
    qmh::vantrelwoodsim::ScriptedReply misc;
    // Adds one bit to the present settings and keeps the others; settings of 4, for example, would
    // be reported as 6.
    misc.scalars = std::vector<uint64_t>{read(*box_, BoxSelector::SetMiscSettings) | 2};
    box_->scriptReply(BoxSelector::GetMiscSettings, misc);
    // No popup is touched here, so the new picture has to come from the poll, which then stops.
    runUntil([&] { return c().currentBackground() == "workflow_halvern-disabled.png"; });
    EXPECT_FALSE(c().halvernPollRunning());
    EXPECT_NE(c().currentDevice(), nullptr);
    EXPECT_FALSE(popup(kPopupSDIOutSource)->isEnabled());
    EXPECT_FALSE(o().preferencesMenuItem->isEnabled());
}

}  // namespace
}  // namespace qmh::vantrelwood::test
