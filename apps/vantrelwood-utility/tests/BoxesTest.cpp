// Boxes arriving and leaving: which are accepted, the device menu, the switch question, the
// current box after removals, renaming, and sheets that never outlive their box.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <typeinfo>

#include "UtilityTestSupport.h"
#include "converter/TrennelDevice.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "converter/VantrelwoodDeviceLumo.h"
#include "converter/VantrelwoodDeviceOstrell.h"
#include "converter/VantrelwoodDeviceZavi.h"
#include "converter/VantrelwoodDeviceZavi2.h"

namespace qmh::vantrelwood::test {
namespace {

using qmh::vantrelwoodsim::BoxConfig;

// Each model must produce its own device class, and the classes overlap: model 6 is a Halvern, an
// Ostrell and a Zavi2 at once, while model 7 is a Halvern, an Ostrell and a Trennel. Models 0 and
// 3 are no Halvern. One session serves all seven, so every box arrives at an empty list.
TEST_F(UtilityTest, AcceptedModels) {
    start();
    for (VantrelwoodModelID model : {0u, 1u, 3u, 4u, 5u, 6u, 7u}) {
        auto box = plug(model);
        runUntil([&] { return c().devices().size() == 1; });
        VantrelwoodDevice* device = c().devices().front();
        EXPECT_EQ(device->getVantrelwoodModel(), model);
        EXPECT_EQ(c().currentDevice(), device);
        EXPECT_EQ(dynamic_cast<VantrelwoodDeviceLumo*>(device) != nullptr, model == 3) << model;
        EXPECT_EQ(dynamic_cast<VantrelwoodDeviceHalvern*>(device) != nullptr,
                  model == 1 || model >= 4);
        EXPECT_EQ(dynamic_cast<VantrelwoodDeviceZavi*>(device) != nullptr, model == 4);
        EXPECT_EQ(dynamic_cast<VantrelwoodDeviceOstrell*>(device) != nullptr, model >= 5);
        EXPECT_EQ(dynamic_cast<VantrelwoodDeviceZavi2*>(device) != nullptr, model == 6);
        EXPECT_EQ(dynamic_cast<TrennelDevice*>(device) != nullptr, model == 7);
        EXPECT_EQ(c().currentModelViewParameters(), modelViewParametersFor(model));
        box->unplug();
        // Without this wait the next pass could find the old box still listed, take its size of 1
        // for the new arrival and check the wrong device.
        runUntil([&] { return c().devices().empty(); });
    }
    // The streamed front() is evaluated only when the check fails, when the list has an element,
    // so it is never called on an empty one.
    EXPECT_TRUE(shown_.empty()) << shown_.front();
}

// Three grounds for refusal: an interface version of 4 or 6, a model number of 2 or 9, and a model
// query that fails. The call logs at the end tell how far each box got.
TEST_F(UtilityTest, RefusedBoxesAreNeverListed) {
    start();
    BoxConfig version4;
    version4.interfaceVersion = 4;
    BoxConfig version6;
    version6.interfaceVersion = 6;
    auto id2 = plug(2);
    auto id9 = plug(9);
    auto v4 = plug(version4);
    auto v6 = plug(version6);
    auto unreadable = plug(0);
    qmh::vantrelwoodsim::ScriptedReply failure;
    failure.status = kIOReturnError;
    unreadable->scriptReply(BoxSelector::GetModelID, failure);
    // The failing query has to be seen in the log first, or the test could pass before that box
    // was looked at.
    runUntil([&] { return !unreadable->callsOf(BoxSelector::GetModelID).empty(); });
    // A good box after them shows the refused ones were handled and dropped.
    auto good = plug(3);
    runUntil([&] { return c().devices().size() == 1; });
    settle();
    EXPECT_EQ(c().devices().front()->getVantrelwoodModel(), 3u);
    EXPECT_TRUE(id2->callsOf(BoxSelector::GetModelID).size() == 1);
    EXPECT_TRUE(id9->callsOf(BoxSelector::GetModelID).size() == 1);
    // The version is judged before the model: boxes with a wrong version are never asked for it,
    // while those with an unknown model are asked exactly once.
    EXPECT_TRUE(v4->callsOf(BoxSelector::GetModelID).empty());
    EXPECT_TRUE(v6->callsOf(BoxSelector::GetModelID).empty());
}

// Boxes present before the start raise no question, unlike one that arrives later; the first in
// the list becomes current.
TEST_F(UtilityTest, TwoBoxesAtLaunch) {
    plug(0, "First");
    plug(3, "Second");
    start();
    ASSERT_EQ(c().devices().size(), 2u);
    EXPECT_EQ(c().currentDevice(), c().devices()[0]);
    EXPECT_TRUE(shown_.empty());
    // The rename item and a separator, written "-", come first, so the boxes start at index 2.
    EXPECT_EQ(deviceMenuTitles(), (std::vector<QString>{kRenameItemTitle, "-", "First", "Second"}));
    const QList<QAction*> items = o().deviceMenu->actions();
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[3]->isChecked());
    // Choosing the second from the menu makes it current.
    items[3]->trigger();
    EXPECT_EQ(c().currentDevice(), c().devices()[1]);
    EXPECT_EQ(c().windowTitle(), QStringLiteral("Vantrelwood Lumo - Second"));
}

// The answer is an index into the buttons of the alert: 0 is "Yes" and makes the second box
// current, 1 is "No" and keeps the first. The name holds "%2", "<2>" and "&" to show that it is
// neither filled in as a placeholder nor read as markup.
TEST_F(UtilityTest, LaterBoxAsksToSwitch) {
    for (int answer : {0, 1}) {
        auto first = plug(0, "First");
        start();
        answers_ = {answer};
        auto second = plug(0, "Bay <2> & %2");
        runUntil([&] { return c().devices().size() == 2; });
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0], (Shown{"New Vantrelwood Detected",
                                    "Do you want to switch to Vantrelwood 'Bay <2> & %2'?",
                                    {"Yes", "No"}}));
        EXPECT_EQ(c().currentDevice(), c().devices()[answer == 0 ? 1 : 0]);
        // Qt menus take a single "&" as a shortcut marker, so the menu text doubles it; the alert
        // shows the name as it is.
        EXPECT_EQ(deviceMenuTitles().back(), QStringLiteral("Bay <2> && %2"));
        quit();
        // Both passes share one fixture, so a leftover alert would make the count 2 in the second
        // pass, and boxes left plugged in would be present at its start.
        shown_.clear();
        first->unplug();
        second->unplug();
    }
}

// Losing a box that isn't current changes nothing for the current one. Losing the current box
// leaves none current, even with another still listed, and the controls are disabled until the
// user picks one.
TEST_F(UtilityTest, RemovingBoxes) {
    auto first = plug(0, "First");
    auto second = plug(0, "Second");
    start({{"utility"}, true});
    second->unplug();
    runUntil([&] { return c().devices().size() == 1; });
    EXPECT_EQ(c().currentDevice(), c().devices()[0]);
    EXPECT_EQ(c().windowTitle(), QStringLiteral("Vantrelwood - First (Test Mode)"));
    // "No" keeps First current when Second returns, so the next unplug takes away the current box.
    answers_ = {1};
    second->replug();
    runUntil([&] { return c().devices().size() == 2; });
    first->unplug();
    runUntil([&] { return c().devices().size() == 1; });
    EXPECT_EQ(c().currentDevice(), nullptr);
    EXPECT_EQ(c().windowTitle(), QStringLiteral("Vantrelwood Utility (Test Mode)"));
    // With no current box there is nothing to rename, so the rename item and its separator are
    // gone and the box is at index 0.
    EXPECT_EQ(deviceMenuTitles(), (std::vector<QString>{"Second"}));
    EXPECT_FALSE(o().deviceMenu->actions()[0]->isChecked());
    EXPECT_FALSE(o().popupSDIOutSource->isEnabled());
}

// A box that still has its default name is titled by that name alone, without the "Vantrelwood - "
// prefix that custom names get.
TEST_F(UtilityTest, TitleOfADefaultName) {
    plug(3);
    start();
    const QString name = QString::fromStdU16String(c().currentDevice()->getName());
    EXPECT_EQ(name, QString::fromStdU16String(c().currentDevice()->getDefaultName()));
    EXPECT_EQ(c().windowTitle(), name);
}

// Each name holds something Qt or string formatting could interpret: a menu shortcut, argument
// placeholders, rich text, the "[*]" marker for modified windows, a tab and a right-to-left mark.
// The title must show all of them unchanged.
TEST_F(UtilityTest, HostileNamesStayLiteral) {
    const char* names[] = {"&Box", "%2 %1", "<b>x</b>", "a [*] b", "tab\there", "\u200Frtl"};
    auto box = plug(0);
    start();
    for (const char* name : names) {
        const QString expected = QString::fromUtf8(name);
        c().renameDevice();
        o().renameNameEntered->setText(expected);
        o().renameOkButton->click();
        EXPECT_EQ(c().windowTitle(), "Vantrelwood - " + expected);
        EXPECT_EQ(shownWindowTitle(), "Vantrelwood - " + expected);
        QString shown = o().deviceMenu->actions().back()->text();
        // Undoes the doubling of "&" so the rest can be compared with the name. A tab is expected
        // as a space, because Qt menus start the shortcut column at a tab.
        shown.replace("&&", "&");
        EXPECT_EQ(shown, QString(expected).replace('\t', ' '));
    }
    EXPECT_TRUE(shown_.empty());
}

// Typed and kept differ only when the typed length is over the limit of the model.
struct RenameCase {
    VantrelwoodModelID model;
    int typed;  // characters typed
    int kept;   // characters the field keeps
};

// Models 0 and 3 keep 15 characters, models 1 and 7 keep 31. Every refused key beeps once: 32
// typed against a limit of 31 leaves 31 and one beep.
TEST_F(UtilityTest, RenameLimits) {
    const RenameCase cases[] = {{0, 15, 15}, {0, 16, 15}, {3, 16, 15},
                                {1, 31, 31}, {1, 32, 31}, {7, 32, 31}};
    for (const RenameCase& k : cases) {
        auto box = plug(k.model, "Old");
        start();
        // The counter runs on through all cases, so each one compares against its own starting
        // value.
        const int beeps = beeps_;
        o().deviceMenu->actions()[0]->trigger();
        ASSERT_TRUE(c().nameSheetOpen());
        const int limit = (k.model == 0 || k.model == 3) ? 15 : 31;
        EXPECT_EQ(o().renameNotes->text(),
                  QString("Save a new custom name for your Vantrelwood for easy identification.  "
                          "You can use up to %1 unicode characters in a custom name")
                      .arg(limit));
        EXPECT_EQ(o().renameNameEntered->text(), QStringLiteral("Old"));
        o().renameNameEntered->clear();
        QTest::keyClicks(o().renameNameEntered, QString(k.typed, u'n'));
        EXPECT_EQ(o().renameNameEntered->text(), QString(k.kept, u'n'));
        EXPECT_EQ(beeps_ - beeps, k.typed - k.kept);
        o().renameOkButton->click();
        EXPECT_FALSE(c().nameSheetOpen());
        EXPECT_EQ(QString::fromStdU16String(c().currentDevice()->getName()), QString(k.kept, u'n'));
        EXPECT_TRUE(shown_.empty());
        quit();
        box->unplug();
    }
}

// The limit counts UTF-16 units, and this character needs two. After 14 letters it would make 16
// against a limit of 15; cutting at 15 would leave half a character, so the field must refuse it
// whole and stay at 14.
TEST_F(UtilityTest, RenameNeverSplitsAPair) {
    auto box = plug(0);
    start();
    c().renameDevice();
    const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xA5");
    o().renameNameEntered->setText(QString(14, u'a'));
    o().renameNameEntered->setCursorPosition(14);
    // One key event carries both halves, so the field receives them as a single insertion.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, pair);
    QApplication::sendEvent(o().renameNameEntered, &typed);
    EXPECT_EQ(o().renameNameEntered->text(), QString(14, u'a'));
}

// A name the sheet itself rejects, too short or too long, leaves it open for another try. A failed
// write to the box closes it, and the old name stays in the title.
TEST_F(UtilityTest, RenameRefusals) {
    auto box = plug(0, "Old");
    start();
    c().renameDevice();
    o().renameNameEntered->clear();
    o().renameOkButton->click();
    EXPECT_TRUE(c().nameSheetOpen());
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], (Shown{"Invalid Name",
                                "The name entered is too short, please enter at least one "
                                "character.",
                                {}}));
    // Set from code, the field is not cut: the done action refuses it.
    o().renameNameEntered->setText(QString(16, u'x'));
    o().renameOkButton->click();
    EXPECT_TRUE(c().nameSheetOpen());
    EXPECT_EQ(shown_.back().message,
              QStringLiteral("The name entered is longer than 15 characters, please choose a "
                             "shorter name."));
    box->failSelector(BoxSelector::SetLabel, kIOReturnError);
    o().renameNameEntered->setText(QStringLiteral("New"));
    o().renameOkButton->click();
    EXPECT_FALSE(c().nameSheetOpen());
    EXPECT_EQ(shown_.back(),
              (Shown{"An Error Occurred", "This Vantrelwood cannot be renamed at this time.", {}}));
    EXPECT_EQ(c().windowTitle(), QStringLiteral("Vantrelwood - Old"));
    // Escape closes the sheet through its Cancel action, writing nothing.
    box->clearFaults();
    // With the log emptied, the last check concerns only the cancelled rename and not the failed
    // write above.
    box->clearCalls();
    c().renameDevice();
    o().renameNameEntered->setText(QStringLiteral("Other"));
    QTest::keyClick(static_cast<QWidget*>(o().renameSheet), Qt::Key_Escape);
    EXPECT_FALSE(c().nameSheetOpen());
    EXPECT_TRUE(box->callsOf(BoxSelector::SetLabel).empty());
}

// An open sheet belongs to one box. If it stayed open after a removal or a switch, its OK button
// could write the typed name to a different box.
TEST_F(UtilityTest, NameSheetNeverOutlivesItsBox) {
    auto first = plug(0, "First");
    auto second = plug(0, "Second");
    start();
    // Removal of the box the sheet serves closes the sheet without writing.
    c().renameDevice();
    o().renameNameEntered->setText(QStringLiteral("Late"));
    first->unplug();
    runUntil([&] { return c().devices().size() == 1; });
    EXPECT_FALSE(c().nameSheetOpen());
    // Even a click on the button of the closed sheet must have no effect: no alert here, and no
    // label written to either box by the end.
    o().renameOkButton->click();
    EXPECT_TRUE(shown_.empty());
    // Switching boxes closes it as well.
    o().deviceMenu->actions().back()->trigger();
    // Losing First left no box current, so Second had to be picked from the menu before the sheet
    // could open again.
    ASSERT_EQ(c().currentDevice(), c().devices()[0]);
    first->replug();
    runUntil([&] { return c().devices().size() == 2; });
    c().renameDevice();
    o().deviceMenu->actions().back()->trigger();
    EXPECT_FALSE(c().nameSheetOpen());
    EXPECT_TRUE(second->callsOf(BoxSelector::SetLabel).empty());
    EXPECT_TRUE(first->callsOf(BoxSelector::SetLabel).empty());
}

// The returned handles are dropped at once, yet the boxes stay plugged in, as the count of 2
// shows. terminate() only reaches the counter of the test, so the controller is still there for
// quit() to shut down.
TEST_F(UtilityTest, QuitReleasesEveryBox) {
    plug(0);
    plug(3);
    start();
    const size_t before = c().devices().size();
    ASSERT_EQ(before, 2u);
    c().terminate();
    EXPECT_EQ(terminations_, 1);
    quit();
    // Leaks of device objects or handles show under the address sanitizer.
}

}  // namespace
}  // namespace qmh::vantrelwood::test

namespace qmh::vantrelwood::test {
namespace {

// Boxes leave and come back while alerts and questions are up: removals wait for them, and
// nothing calls a box that is gone.
TEST_F(UtilityTest, UnpluggedDuringTheSwitchQuestion) {
    auto first = plug(0, "First");
    start();
    std::shared_ptr<qmh::vantrelwoodsim::SimBox> second;
    // The lambda holds second by reference while it is still null. That works because plug() has
    // returned and filled it before runUntil() lets the question appear.
    onShown_ = [&](const Shown&) { second->unplug(); };
    second = plug(0, "Second");
    runUntil([&] { return !shown_.empty(); });
    // Cleared before the replug below, whose own question would otherwise unplug the box again.
    onShown_ = {};
    // "Yes" took the gone box: its reads failed and no box is current; then it is removed.
    runUntil([&] { return c().devices().size() == 1; });
    EXPECT_EQ(QString::fromStdU16String(c().devices()[0]->getName()), QStringLiteral("First"));
    second->replug();
    runUntil([&] { return c().devices().size() == 2; });
    // The returning box is an ordinary new arrival: it is listed last and becomes current, with
    // nothing left over from the failed switch.
    EXPECT_EQ(c().currentDevice(), c().devices()[1]);
}

// The failed write raises an alert, and the box goes while that alert is up. The code that showed
// the alert then continues with a box already unplugged; its removal from the list follows
// afterwards.
TEST_F(UtilityTest, UnpluggedDuringAnAlert) {
    auto box = plug(0);
    start();
    box->failSelector(BoxSelector::SetADCSettings, kIOReturnError);
    onShown_ = [&](const Shown&) { box->unplug(); };
    // Picks whichever of 1 and 2 isn't selected now, so the choice is a real change and causes the
    // write that fails.
    choose(kPopupAnalogInType, popup(kPopupAnalogInType)->currentData().toUInt() == 1 ? 2 : 1);
    onShown_ = {};
    ASSERT_EQ(shown_.size(), 1u);
    runUntil([&] { return c().devices().empty(); });
    EXPECT_EQ(c().currentDevice(), nullptr);
    box->replug();
    // With no other box listed, the returning one becomes current again.
    runUntil([&] { return c().currentDevice() != nullptr; });
}

}  // namespace
}  // namespace qmh::vantrelwood::test
