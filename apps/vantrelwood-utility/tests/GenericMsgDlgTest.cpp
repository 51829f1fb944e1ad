// The message sheet: closing and non-closing buttons, reports, default buttons, persistence.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <utility>
#include <vector>

#include "vantrelwood-utility/GenericMsgDlgController.h"
#include "vantrelwood-utility/SheetDialog.h"

namespace qmh::vantrelwood::test {
namespace {

// Keeps each button report as a (button, context) pair in order of arrival, so a test can check
// what the sheet reported and also that it stayed silent. The tests set which buttons close the
// sheet, open it on the window with this delegate and a context number, then click, press keys or
// close it by code, and compare the list with the sheet's state.
struct Recorder : GenericMsgDlgDelegate {
    std::vector<std::pair<int32_t, int32_t>> clicks;
    void genericMsgDlgButtonClicked(int32_t button, int32_t context) override {
        clicks.emplace_back(button, context);
    }
};

class GenericMsgDlgTest : public ::testing::Test {
protected:
    GenericMsgDlgTest() {
        window_.show();
        sheet_.setTitle("Title");
        sheet_.setMsg("Message");
        for (int32_t i = 0; i < 3; ++i) {
            // The text carries the index, so "B1" on btnTwo later proves that indexes count from
            // 0.
            sheet_.setText(QString("B%1").arg(i), i);
        }
    }
    // Turns index 0, 1 or 2 into the matching button; at() throws for any other index instead of
    // reading past the end.
    QPushButton* button(int32_t i) const {
        return std::vector<QPushButton*>{sheet_.btnOne(), sheet_.btnTwo(), sheet_.btnThree()}.at(i);
    }
    QMainWindow window_;
    GenericMsgDlgController sheet_;
    Recorder delegate_;
};

TEST_F(GenericMsgDlgTest, NonClosingButtonIsRememberedAndReportedAtTheClose) {
    // With an index, closeSheet sets whether that button closes the sheet. With the flag alone, as
    // further down, it closes the sheet at once and the flag decides whether the delegate is told.
    sheet_.closeSheet(true, 1);
    sheet_.closeSheet(false, 2);
    sheet_.showMsgInWindow(&window_, &delegate_, 7);
    EXPECT_TRUE(sheet_.sheetIsOpen());
    EXPECT_TRUE(sheet_.genericMsgDlgSheet()->isVisible());
    button(2)->click();
    EXPECT_TRUE(sheet_.sheetIsOpen());
    EXPECT_TRUE(sheet_.genericMsgDlgSheet()->isVisible());
    EXPECT_TRUE(delegate_.clicks.empty());
    // The report pairs the button remembered from the earlier click with the context given at
    // opening, hence {2, 7}.
    sheet_.closeSheet(true);
    EXPECT_FALSE(sheet_.sheetIsOpen());
    EXPECT_FALSE(sheet_.genericMsgDlgSheet()->isVisible());
    EXPECT_EQ(delegate_.clicks, (std::vector<std::pair<int32_t, int32_t>>{{2, 7}}));

    sheet_.showMsgInWindow(&window_, &delegate_, 3);
    button(1)->click();
    EXPECT_FALSE(sheet_.sheetIsOpen());
    EXPECT_EQ(delegate_.clicks.back(), (std::pair<int32_t, int32_t>{1, 3}));
}

TEST_F(GenericMsgDlgTest, CloseWithoutReportNeverCallsTheDelegate) {
    sheet_.closeSheet(true, 0);
    sheet_.showMsgInWindow(&window_, &delegate_, 0);
    sheet_.closeSheet(false);
    EXPECT_FALSE(sheet_.sheetIsOpen());
    EXPECT_FALSE(sheet_.genericMsgDlgSheet()->isVisible());
    EXPECT_TRUE(delegate_.clicks.empty());
}

TEST_F(GenericMsgDlgTest, ReturnPressesTheDefaultButtonOnlyWhenOneIsGiven) {
    for (int32_t i = 0; i < 3; ++i) {
        sheet_.closeSheet(true, i);
    }
    // The fourth argument names the default button. Return presses it, and since it closes the
    // sheet the report follows at once.
    sheet_.showMsgInWindow(&window_, &delegate_, 2, 2);
    QTest::keyClick(sheet_.genericMsgDlgSheet(), Qt::Key_Return);
    EXPECT_EQ(delegate_.clicks, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}}));

    // Opening without that argument must also clear the default left by the opening before, or
    // Return would press button 2 again and add a second report.
    sheet_.showMsgInWindow(&window_, &delegate_, 5);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(button(i)->isDefault()) << i;
    }
    QTest::keyClick(sheet_.genericMsgDlgSheet(), Qt::Key_Return);
    // A plain QDialog rejects itself on Escape; this sheet has to stay open until a button or the
    // code closes it.
    QTest::keyClick(sheet_.genericMsgDlgSheet(), Qt::Key_Escape);
    EXPECT_EQ(delegate_.clicks.size(), 1u);
    EXPECT_TRUE(sheet_.sheetIsOpen());
    EXPECT_TRUE(sheet_.genericMsgDlgSheet()->isVisible());
}

TEST_F(GenericMsgDlgTest, SettingsPersistAndOutOfRangeIndexesAreIgnored) {
    sheet_.changeButtonView(0, true);
    // Valid indexes are 0 to 2, so 3, -1 and 5 must neither fail nor touch a real button.
    sheet_.changeButtonView(3, true);
    sheet_.setText("ignored", -1);
    sheet_.closeSheet(true, 5);
    sheet_.useIcon("chip2.tif");
    sheet_.showMsgInWindow(&window_, &delegate_, 1);
    sheet_.closeSheet(false);
    // The second opening shows that texts, hidden buttons and icon outlive a close.
    sheet_.showMsgInWindow(&window_, &delegate_, 1);
    EXPECT_EQ(sheet_.txtTitle()->text(), "Title");
    EXPECT_EQ(sheet_.txtMsg()->text(), "Message");
    EXPECT_TRUE(sheet_.btnOne()->isHidden());
    EXPECT_FALSE(sheet_.btnTwo()->isHidden());
    EXPECT_FALSE(sheet_.btnThree()->isHidden());
    EXPECT_EQ(sheet_.btnTwo()->text(), "B1");
    EXPECT_FALSE(sheet_.icon()->pixmap().isNull()) << "our PNG stands for the TIFF";
    EXPECT_EQ(button(0)->property("tag").toInt(), 0);
    EXPECT_EQ(button(2)->property("tag").toInt(), 2);
}

}  // namespace
}  // namespace qmh::vantrelwood::test
