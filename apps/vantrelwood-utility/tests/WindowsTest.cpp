// Every window and sheet the utility opens, as a user sees it: no text cut off, and a button
// that closes it (the firmware progress sheet closes itself when the download ends).
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "UtilityTestSupport.h"
#include "testsupport/TextFit.h"
#include "vantrelwood-utility/AdvancedSettingsController.h"
#include "vantrelwood-utility/DviSettingsController.h"
#include "vantrelwood-utility/GenericMsgDlgController.h"
#include "vantrelwood-utility/LoadLookupTableController.h"
#include "vantrelwood-utility/NtscConfigController.h"
#include "vantrelwood-utility/SheetDialog.h"
#include "vantrelwood-utility/Texts.h"
#include "vantrelwood-utility/VantrelwoodPreferencesController.h"

namespace qmh::vantrelwood::test {
namespace {

using testsupport::cutTexts;

// The window's button with the title, clicked; the window is closed after it.
void closeWith(QWidget* window, const QString& title) {
    // The counter runs on through all calls in the process, so pictures of windows with the same
    // title get different names. The result of save is not checked and does not affect the test.
    static int shot = 0;
    window->grab().save(
        QString("/tmp/u4shots/win/%1-%2.png").arg(shot++).arg(window->windowTitle()));
    QPushButton* close = nullptr;
    // Buttons hidden inside the window are passed over, since a user could not press them. If
    // several visible ones have the title, the last found is clicked.
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == title && b->isVisibleTo(window)) {
            close = b;
        }
    }
    // This leaves only closeWith, so the calling test goes on with its next window.
    ASSERT_NE(close, nullptr) << "no \"" << title.toStdString() << "\" button";
    close->click();
    EXPECT_FALSE(window->isVisible());
}

// Opens the sheets one after another for three models, because the texts and controls shown can
// depend on the box. Each sheet is measured while open and closed by its own button before the
// next one opens.
TEST_F(UtilityTest, EverySheetShowsItsTextsWholeAndCloses) {
    for (VantrelwoodModelID model : {kModelID_Halvern, kModelID_Ostrell, kModelID_Zavi2}) {
        SCOPED_TRACE(model);
        auto box = plug(model);
        start();
        ASSERT_NE(c().currentDevice(), nullptr);

        c().openNtscConfigSheet();
        QDialog* levels = c().ntscConfigController->outlets().ntscConfigSheet;
        EXPECT_EQ(cutTexts(levels), std::vector<std::string>{});
        closeWith(levels, "Done");

        c().openDevicePreferencesSheet();
        QDialog* preferences = c().vwPreferencesController->vwPreferencesSheet();
        EXPECT_EQ(cutTexts(preferences), std::vector<std::string>{});
        closeWith(preferences, "Close");

        c().renameDevice();
        EXPECT_EQ(cutTexts(o().renameSheet), std::vector<std::string>{});
        closeWith(o().renameSheet, "Cancel");
        // Creating a profile uses the same sheet as renaming, so it is measured again with its
        // other texts.
        c().createProfile();
        EXPECT_EQ(cutTexts(o().renameSheet), std::vector<std::string>{});
        closeWith(o().renameSheet, "Cancel");

        // Shown directly, with no download running. It has no button for closing, so it is hidden
        // by hand below.
        o().firmwareUpdateProgressSheet->show();
        EXPECT_EQ(cutTexts(o().firmwareUpdateProgressSheet), std::vector<std::string>{});
        const auto captions = o().firmwareUpdateProgressSheet->findChildren<QLabel*>();
        ASSERT_FALSE(captions.isEmpty()) << "the progress sheet says what it shows";
        EXPECT_FALSE(captions.front()->text().isEmpty());
        o().firmwareUpdateProgressSheet->hide();

        // The longest texts the message sheet shows.
        GenericMsgDlgController& sheet = *c().genericMsgDlgController;
        // Pairs each title with its message from the same table: title 5 takes message 6, title 13
        // takes 16 and title 14 takes 17.
        for (uint64_t title : {5, 13, 14}) {
            sheet.setTitle(tableText(0, title));
            sheet.setMsg(tableText(0, title + 1 == 6 ? 6 : title + 3));
            sheet.setText(QStringLiteral("Shutdown"), 2);
            sheet.setText(QStringLiteral("Cancel"), 1);
            sheet.closeSheet(true, 1);
            sheet.showMsgInWindow(o().mainWindow, nullptr, 9);
            EXPECT_EQ(cutTexts(sheet.genericMsgDlgSheet()), std::vector<std::string>{});
            closeWith(sheet.genericMsgDlgSheet(), "Cancel");
        }
        quit();
        box->unplug();
    }
}

// The DVI sheet stays open while its two child windows are opened and closed over it, and it is
// closed last.
TEST_F(UtilityTest, DviWindowsShowTheirTextsWholeAndClose) {
    auto box = plug(kModelID_Halvern);
    start();
    DviSettingsController* dvi = c().dviSettingsController;
    c().openDviSettingsSheet();
    ASSERT_TRUE(dvi->sheetOpen());
    QDialog* sheet = dvi->outlets().dviSettingsSheet;
    EXPECT_EQ(cutTexts(sheet), std::vector<std::string>{});

    AdvancedSettingsController* advanced = dvi->advancedSettingsController();
    bool seen = false;
    // The advanced window holds the call below until it closes, so the checks are queued first and
    // run from that window's own event loop. Capturing locals by reference works because the call
    // returns only after the window has closed.
    QTimer::singleShot(0, advanced, [&] {
        seen = true;
        EXPECT_EQ(cutTexts(advanced->advancedSettingsSheet()), std::vector<std::string>{});
        closeWith(advanced->advancedSettingsSheet(), "Close");
    });
    dvi->btnAdvancedSettingsClicked();  // returns when the window closes
    // Proves that the queued checks really ran; without it, a window that never opened would pass
    // unnoticed.
    EXPECT_TRUE(seen);
    EXPECT_FALSE(advanced->sheetOpen());

    // This chooser does not block, so it can be checked directly after the call.
    dvi->btnLoadTableClicked();
    QWidget* chooser = dvi->loadLookupTableController()->loadLookupTableSheet();
    EXPECT_EQ(cutTexts(chooser), std::vector<std::string>{});
    closeWith(chooser, "Cancel");

    closeWith(sheet, "Done");
    EXPECT_FALSE(dvi->sheetOpen());
    EXPECT_TRUE(shown_.empty()) << shown_.front();
}

}  // namespace
}  // namespace qmh::vantrelwood::test
