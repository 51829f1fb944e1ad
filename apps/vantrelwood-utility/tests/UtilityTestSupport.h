#pragma once
// A Vantrelwood Utility window against virtual boxes the test publishes, with alerts and
// questions answered by the test and user defaults in a folder of the test's own.

#include <gtest/gtest.h>
#include <QComboBox>
#include <QTest>

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "converter/BoxMethods.h"
#include "iokit/Testing.h"
#include "prefs/UserDefaults.h"
#include "testsupport/TempFolder.h"
#include "ui/ButtonAlert.h"
#include "vantrelwood-sim/VantrelwoodSim.h"
#include "vantrelwood-utility/VantrelwoodWindow.h"

namespace qmh::vantrelwood::test {

struct Shown {
    QString title;
    QString message;
    QStringList buttons;  // empty for an alert with "OK" only
    friend bool operator==(const Shown&, const Shown&) = default;
};
std::ostream& operator<<(std::ostream& out, const Shown& shown);

struct Launch {
    QStringList arguments = {QStringLiteral("vantrelwood-utility")};
    bool controlAndShift = false;
};

class UtilityTest : public ::testing::Test {
protected:
    UtilityTest();
    ~UtilityTest() override;

    // A box connected now; it reaches a running utility through the run loop.
    std::shared_ptr<qmh::vantrelwoodsim::SimBox> plug(VantrelwoodModelID model,
                                                      const std::string& label = {});
    std::shared_ptr<qmh::vantrelwoodsim::SimBox> plug(const qmh::vantrelwoodsim::BoxConfig& config);
    // Makes the window and runs start-up to the installed box watch.
    void start(const Launch& launch = {});
    // Ends the window (the program's quit) and starts over with the same defaults.
    void quit();
    // Runs the loops until the condition holds; fails the test when it never does.
    void runUntil(const std::function<bool()>& done);
    // Lets the run loop deliver what is ready.
    void settle();

    VantrelwoodController& c() { return window_->controller(); }
    const VantrelwoodOutlets& o() const { return window_->outlets(); }
    prefs::UserDefaults& defaults() { return *defaults_; }
    QComboBox* popup(uint32_t control) const {
        return qobject_cast<QComboBox*>(o().controlTable()[control]);
    }
    // The items of a popup: (tag, title).
    std::vector<std::pair<uint32_t, QString>> items(uint32_t control) const;
    // Chooses the item with the tag as a user would.
    void choose(uint32_t control, uint32_t tag);
    std::vector<QString> deviceMenuTitles() const;
    std::vector<QString> profileMenuTitles() const;  // after the fixed items
    QString shownWindowTitle() const;

    testsupport::TempFolder folder_{"qmh-utility"};
    std::vector<Shown> shown_;
    std::vector<ui::AlertStyle> styles_;  // of the questions and alerts with buttons, in order
    std::deque<int> answers_;             // questions take these in order, then 0
    int beeps_ = 0;
    int terminations_ = 0;
    std::function<void(const Shown&)> onShown_;

private:
    iokit::testing::ScopedRegistry registry_;
    std::unique_ptr<prefs::UserDefaults> defaults_;
    std::unique_ptr<VantrelwoodWindow> window_;
    std::vector<std::shared_ptr<qmh::vantrelwoodsim::SimBox>> boxes_;
};

}  // namespace qmh::vantrelwood::test
