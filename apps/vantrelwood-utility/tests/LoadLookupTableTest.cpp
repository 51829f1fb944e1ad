/*
 * Drives the lookup table sheet through its own widgets and checks what it asks of its delegate. A
 * test opens the sheet, changes the source or the pop-up, and then commits or closes; the
 * recording delegate keeps the requested loads in order, so source and sequence are compared in
 * one step. Sheet placement is checked both as plain arithmetic and on real widgets.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QRadioButton>
#include <QTest>
#include <vector>

#include "SheetRig.h"
#include "ui/Controls.h"
#include "vantrelwood-utility/LoadLookupTableController.h"

namespace qmh::vantrelwood {
namespace {

struct Recorder : LookupTableLoader {
    std::vector<int> calls;  // -1: from disk, else the tag
    void importLookupTableFromDisk() override { calls.push_back(-1); }
    void importLookupTableFromMemory(uint32_t tag) override { calls.push_back(int(tag)); }
};

QStringList items(const QComboBox* popup) {
    QStringList out;
    for (int i = 0; i < popup->count(); ++i) {
        out << popup->itemText(i);
    }
    return out;
}

TEST(LoadLookupTable, ItemsWithAndWithout3DTables) {
    test::app();
    LoadLookupTableController c;
    Recorder r;
    c.doLoadLookupTableModal(nullptr, &r, false);
    EXPECT_EQ(items(c.selectedBuiltInTablePopup()),
              QStringList({"Panasonic Varicam F-Rec Gamma Correction",
                           "Viper FilmStream Gamma Correction"}));
    c.closeSheet();
    c.doLoadLookupTableModal(nullptr, nullptr, true);
    EXPECT_EQ(c.selectedBuiltInTablePopup()->count(), 3);
    EXPECT_EQ(c.selectedBuiltInTablePopup()->itemData(2).toUInt(), kBuiltInBlackAndWhite);
    EXPECT_EQ(c.selectedBuiltInTablePopup()->currentData().toUInt(), kBuiltInVaricam);
    EXPECT_EQ(c.lookupTableSourceMatrix()->selectedRow(), 0);
}

TEST(LoadLookupTable, CommitReportsTheSource) {
    test::app();
    LoadLookupTableController c;
    Recorder r;
    // Choosing in the pop-up selects the built-in source; the file source reports the disk
    // whatever the pop-up shows.
    c.doLoadLookupTableModal(nullptr, &r, false);
    QComboBox* popup = c.selectedBuiltInTablePopup();
    // Qt does not emit activated for a change made in code, so the next line emits it by hand to
    // stand for a user's choice.
    popup->setCurrentIndex(1);
    emit popup->activated(1);
    EXPECT_EQ(c.lookupTableSourceMatrix()->selectedRow(), 1);
    c.commitLoadLookupTable();
    EXPECT_FALSE(c.loadLookupTableSheetOpen());
    c.doLoadLookupTableSheet(nullptr, nullptr, false);  // the delegate is kept
    // Without activated the source stays on row 0, so this commit records -1 although the pop-up
    // shows entry 1.
    c.selectedBuiltInTablePopup()->setCurrentIndex(1);
    c.commitLoadLookupTable();
    c.doLoadLookupTableModal(nullptr, nullptr, false);
    // The last opening left the pop-up on entry 1; recording 0 here shows that it starts over at
    // its first entry.
    c.lookupTableSourceMatrix()->cellAtRow(1)->click();
    c.commitLoadLookupTable();
    c.doLoadLookupTableModal(nullptr, nullptr, false);
    // Closing without a commit must add nothing, hence three calls from four openings.
    c.closeSheet();
    EXPECT_EQ(r.calls, (std::vector<int>{1, -1, 0}));
}

TEST(LoadLookupTable, CentredOverTheParent) {
    // Each offset is half the spare room: x is 100 + (600 - 300) / 2 = 250, y is 100 + (400 - 200)
    // / 2 = 200.
    EXPECT_EQ(centredFrame(QRect(100, 100, 600, 400), QSize(300, 200)), QRect(250, 200, 300, 200));
    test::app();
    QWidget parent;
    parent.setGeometry(100, 100, 600, 400);
    LoadLookupTableController c;
    c.doLoadLookupTableModal(&parent, nullptr, false);
    EXPECT_FALSE(c.loadLookupTableSheet()->isModal());
    EXPECT_TRUE(c.sheetIsModal());
    const QRect frame = c.loadLookupTableSheet()->geometry();
    const QRect parentFrame = parent.frameGeometry();
    // QRect::center() works in whole pixels, so one pixel of rounding is allowed.
    EXPECT_NEAR(frame.center().x(), parentFrame.center().x(), 1);
    EXPECT_NEAR(frame.center().y(), parentFrame.center().y(), 1);
    c.closeSheet();
}

}  // namespace
}  // namespace qmh::vantrelwood
