// The sheets opened from the main window for the current box, and closed when it goes.
#include <QDialog>
#include <QDoubleSpinBox>
#include <QPushButton>

#include "UtilityTestSupport.h"
#include "vantrelwood-utility/NtscConfigController.h"

namespace qmh::vantrelwood::test {
namespace {

TEST_F(UtilityTest, LevelsSheetChangesTheBoxGainsUntilTheBoxGoes) {
    start();
    auto box = plug(kModelID_Vantrelwood);
    runUntil([&] { return c().currentDevice() != nullptr; });
    NtscConfigController* levels = c().ntscConfigController;
    ASSERT_NE(levels, nullptr);
    o().buttonNtscConfig->click();
    ASSERT_TRUE(levels->sheetOpen());
    EXPECT_EQ(beeps_, 0);
    o().buttonNtscConfig->click();  // already open
    EXPECT_EQ(beeps_, 1);

    box->ClearCalls();
    auto* gain = levels->outlets().ntscConfigSheet->findChild<QDoubleSpinBox*>("videoOutGain");
    ASSERT_NE(gain, nullptr);
    gain->setValue(0.5);
    EXPECT_EQ(box->CallsOf(BoxSelector::SetAnalogComponentOutGain).size(), 1u);

    box->Unplug();
    runUntil([&] { return c().currentDevice() == nullptr; });
    EXPECT_FALSE(levels->sheetOpen());
    box->ClearCalls();
    levels->setValueForKey("videoOutGain", -0.5);
    EXPECT_TRUE(box->Calls().empty());
    c().openNtscConfigSheet();  // no box
    EXPECT_EQ(beeps_, 2);
    EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace qmh::vantrelwood::test
