/*
 * Runs the utility's window in the test process against simulated boxes, and records what it would
 * show to a user. The constructor puts the preferences in a temporary folder and diverts alerts to
 * lists. A test then publishes boxes with plug, calls start, acts through choose and reads back
 * menus, popups and shown alerts. Box changes arrive through the run loop, so a test has to pump
 * it with runUntil or settle before it checks their effect. The destructor turns protocol
 * violations recorded by the boxes into test failures.
 */
#include "UtilityTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "runloop/RunLoop.h"
#include "ui/Alert.h"
#include "ui/ButtonAlert.h"

namespace qmh::vantrelwood::test {

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    out << "[" << shown.title.toStdString() << "] " << shown.message.toStdString();
    for (const QString& b : shown.buttons) {
        out << " <" << b.toStdString() << ">";
    }
    return out;
}

// The config folder is set before the defaults are made, so that they belong to this test. Both
// handlers capture this fixture, which is why the destructor has to take them out again.
UtilityTest::UtilityTest() {
    ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
    defaults_ = std::make_unique<prefs::UserDefaults>("vantrelwood-utility");
    ui::setAlertHandler([this](const QString& title, const QString& message) {
        shown_.push_back({title, message, {}});
        if (onShown_) {
            onShown_(shown_.back());
        }
    });
    ui::setButtonAlertHandler([this](const ui::ButtonAlert& alert) {
        shown_.push_back({alert.title, alert.message, alert.buttons});
        styles_.push_back(alert.style);
        if (onShown_) {
            onShown_(shown_.back());
        }
        // With no answer queued the question gets 0, the index of its first button.
        if (answers_.empty()) {
            return 0;
        }
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    });
}

// The window goes first, while its boxes and defaults still exist. Violations are read only after
// that, so the ones caused by closing the window count too.
UtilityTest::~UtilityTest() {
    window_.reset();
    for (const auto& box : boxes_) {
        for (const qmh::vantrelwoodsim::Violation& v : box->violations()) {
            ADD_FAILURE() << "selector " << v.selector << ": " << v.what;
        }
    }
    boxes_.clear();
    ui::setAlertHandler({});
    ui::setButtonAlertHandler({});
}

std::shared_ptr<qmh::vantrelwoodsim::SimBox> UtilityTest::plug(VantrelwoodModelID model,
                                                               const std::string& label) {
    qmh::vantrelwoodsim::BoxConfig config;
    config.model = model;
    config.label = label;
    return plug(config);
}

std::shared_ptr<qmh::vantrelwoodsim::SimBox> UtilityTest::plug(
    const qmh::vantrelwoodsim::BoxConfig& config) {
    boxes_.push_back(qmh::vantrelwoodsim::publishBox(config));
    return boxes_.back();
}

// The order follows a program launch: outlets are woken, the window is shown, then launching
// finishes. Start-up goes on in the run loop, so this waits until the box watch is installed or
// the controller has asked to terminate.
void UtilityTest::start(const Launch& launch) {
    ControllerEnvironment env;
    env.arguments = launch.arguments;
    env.controlAndShiftHeld = [held = launch.controlAndShift] { return held; };
    env.beep = [this] { ++beeps_; };
    env.terminate = [this] { ++terminations_; };
    window_ = std::make_unique<VantrelwoodWindow>(*defaults_, std::move(env));
    c().awakeFromNib();
    window_->show();
    c().applicationDidFinishLaunching();
    runUntil([this] { return c().watchInstalled() || terminations_ > 0; });
}

// Boxes stay published, so a following start meets them again unless the test unplugs them. A
// second call does nothing.
void UtilityTest::quit() {
    if (window_) {
        c().applicationWillTerminate();
    }
    window_.reset();
}

// Each turn gives the run loop up to 20 ms and then lets Qt handle its events. After 20 seconds
// the failure lists the alerts shown so far. FAIL leaves only this method, so the calling test
// goes on.
void UtilityTest::runUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            std::ostringstream seen;
            for (const Shown& s : shown_) {
                seen << s << "\n";
            }
            FAIL() << "the condition never held; shown:\n" << seen.str();
        }
        runloop::RunLoop::current().runOnce(std::chrono::milliseconds(20));
        QCoreApplication::processEvents();
    }
}

// A zero timeout never waits: sources are handled until none is ready, then Qt's events are
// processed once.
void UtilityTest::settle() {
    while (runloop::RunLoop::current().runOnce(std::chrono::milliseconds(0)) ==
           runloop::RunResult::kHandledSource) {
    }
    QCoreApplication::processEvents();
}

// The row must be a popup; for the DVI settings button popup() gives null.
std::vector<std::pair<uint32_t, QString>> UtilityTest::items(uint32_t control) const {
    std::vector<std::pair<uint32_t, QString>> out;
    QComboBox* p = popup(control);
    for (int i = 0; i < p->count(); ++i) {
        out.emplace_back(p->itemData(i).toUInt(), p->itemText(i));
    }
    return out;
}

// Qt does not send activated when the index is set from code, so it is emitted by hand, as if a
// user had picked the item. It is sent even when the item was already current.
void UtilityTest::choose(uint32_t control, uint32_t tag) {
    QComboBox* p = popup(control);
    const int index = p->findData(tag);
    ASSERT_GE(index, 0) << "control " << control << " has no tag " << tag;
    p->setCurrentIndex(index);
    emit p->activated(index);
}

std::vector<QString> UtilityTest::deviceMenuTitles() const {
    std::vector<QString> out;
    for (QAction* a : o().deviceMenu->actions()) {
        out.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return out;
}

std::vector<QString> UtilityTest::profileMenuTitles() const {
    std::vector<QString> out;
    const QList<QAction*> all = o().profileMenu->actions();
    // The first four actions are the menu's fixed items; the profiles follow.
    for (int i = 4; i < all.size(); ++i) {
        out.push_back(all[i]->text());
    }
    return out;
}

// Reads the title from the native window, where Qt has already resolved "[*]" marks, and not the
// raw text kept by the widget. It is empty until the native window exists.
QString UtilityTest::shownWindowTitle() const {
    QWindow* handle = o().mainWindow->windowHandle();
    return handle ? handle->title() : QString();
}

}  // namespace qmh::vantrelwood::test
