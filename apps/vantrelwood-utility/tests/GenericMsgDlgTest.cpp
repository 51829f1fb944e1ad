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

struct Recorder : GenericMsgDlgDelegate {
    std::vector<std::pair<int32_t, int32_t>> clicks;
    void genericMsgDlgButtonClicked(int32_t button, int32_t context) override {
        clicks.emplace_back(button, context);
    }
};

class GenericMsgDlgTest : public ::testing::Test {
protected:
    GenericMsgDlgTest() {
        window.show();
        sheet.setTitle("Title");
        sheet.setMsg("Message");
        for (int32_t i = 0; i < 3; ++i) {
            sheet.setText(QString("B%1").arg(i), i);
        }
    }
    QPushButton* button(int32_t i) const {
        return std::vector<QPushButton*>{sheet.btnOne(), sheet.btnTwo(), sheet.btnThree()}.at(i);
    }
    QMainWindow window;
    GenericMsgDlgController sheet;
    Recorder delegate;
};

TEST_F(GenericMsgDlgTest, NonClosingButtonIsRememberedAndReportedAtTheClose) {
    sheet.closeSheet(true, 1);
    sheet.closeSheet(false, 2);
    sheet.showMsgInWindow(&window, &delegate, 7);
    EXPECT_TRUE(sheet.sheetIsOpen());
    EXPECT_TRUE(sheet.genericMsgDlgSheet()->isVisible());
    button(2)->click();
    EXPECT_TRUE(sheet.sheetIsOpen());
    EXPECT_TRUE(sheet.genericMsgDlgSheet()->isVisible());
    EXPECT_TRUE(delegate.clicks.empty());
    sheet.closeSheet(true);
    EXPECT_FALSE(sheet.sheetIsOpen());
    EXPECT_FALSE(sheet.genericMsgDlgSheet()->isVisible());
    EXPECT_EQ(delegate.clicks, (std::vector<std::pair<int32_t, int32_t>>{{2, 7}}));

    sheet.showMsgInWindow(&window, &delegate, 3);
    button(1)->click();
    EXPECT_FALSE(sheet.sheetIsOpen());
    EXPECT_EQ(delegate.clicks.back(), (std::pair<int32_t, int32_t>{1, 3}));
}

TEST_F(GenericMsgDlgTest, CloseWithoutReportNeverCallsTheDelegate) {
    sheet.closeSheet(true, 0);
    sheet.showMsgInWindow(&window, &delegate, 0);
    sheet.closeSheet(false);
    EXPECT_FALSE(sheet.sheetIsOpen());
    EXPECT_FALSE(sheet.genericMsgDlgSheet()->isVisible());
    EXPECT_TRUE(delegate.clicks.empty());
}

TEST_F(GenericMsgDlgTest, ReturnPressesTheDefaultButtonOnlyWhenOneIsGiven) {
    for (int32_t i = 0; i < 3; ++i) {
        sheet.closeSheet(true, i);
    }
    sheet.showMsgInWindow(&window, &delegate, 2, 2);
    QTest::keyClick(sheet.genericMsgDlgSheet(), Qt::Key_Return);
    EXPECT_EQ(delegate.clicks, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}}));

    sheet.showMsgInWindow(&window, &delegate, 5);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(button(i)->isDefault()) << i;
    }
    QTest::keyClick(sheet.genericMsgDlgSheet(), Qt::Key_Return);
    QTest::keyClick(sheet.genericMsgDlgSheet(), Qt::Key_Escape);
    EXPECT_EQ(delegate.clicks.size(), 1u);
    EXPECT_TRUE(sheet.sheetIsOpen());
    EXPECT_TRUE(sheet.genericMsgDlgSheet()->isVisible());
}

TEST_F(GenericMsgDlgTest, SettingsPersistAndOutOfRangeIndexesAreIgnored) {
    sheet.changeButtonView(0, true);
    sheet.changeButtonView(3, true);
    sheet.setText("ignored", -1);
    sheet.closeSheet(true, 5);
    sheet.useIcon("chip2.tif");
    sheet.showMsgInWindow(&window, &delegate, 1);
    sheet.closeSheet(false);
    sheet.showMsgInWindow(&window, &delegate, 1);
    EXPECT_EQ(sheet.txtTitle()->text(), "Title");
    EXPECT_EQ(sheet.txtMsg()->text(), "Message");
    EXPECT_TRUE(sheet.btnOne()->isHidden());
    EXPECT_FALSE(sheet.btnTwo()->isHidden());
    EXPECT_FALSE(sheet.btnThree()->isHidden());
    EXPECT_EQ(sheet.btnTwo()->text(), "B1");
    EXPECT_FALSE(sheet.icon()->pixmap().isNull()) << "our PNG stands for the TIFF";
    EXPECT_EQ(button(0)->property("tag").toInt(), 0);
    EXPECT_EQ(button(2)->property("tag").toInt(), 2);
}

}  // namespace
}  // namespace qmh::vantrelwood::test
