#pragma once
// A Fendral window against a virtual card the test publishes, with alerts and the open panel
// answered by the test and user defaults in a folder of the test's own.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "fendral/FendralWindow.h"
#include "hardware/CardMethods.h"
#include "iokit/Testing.h"
#include "pellorin-sim/PellorinSim.h"
#include "prefs/UserDefaults.h"
#include "testsupport/TempFolder.h"

namespace qmh::fendral::test {

struct Call {
    CardSelector selector;
    std::vector<uint64_t> scalars;
    friend bool operator==(const Call&, const Call&) = default;
};
std::ostream& operator<<(std::ostream& out, const Call& call);

class FendralTest : public ::testing::Test {
protected:
    FendralTest();
    ~FendralTest() override;

    // Ends the window and card of the test so far and starts over with empty defaults.
    void reset();
    // Publishes the card (none when not given), lays out the window and runs start-up.
    void start(std::optional<pellorinsim::CardConfig> card = pellorinsim::CardConfig{});
    FendralController& controller() { return window_->controller(); }
    const FendralOutlets& o() const { return window_->outlets(); }
    prefs::UserDefaults& defaults() { return *defaults_; }
    // The card's calls of the keying and output selectors, in order, since the last clear.
    std::vector<Call> keyAndOutputCalls() const;
    void clearCalls() { card_->clearCalls(); }
    std::vector<QString> menuTitles() const;
    // A file of the test's folder made by a shell command given its path as $1.
    std::string makeFile(const std::string& name, const std::string& command);
    std::string defaultImagePath() const;
    // The command that writes RGBA bytes from standard input as a PSD file.
    static std::string psdWriter();

    testsupport::TempFolder folder_{"qmh-fendral"};
    std::shared_ptr<pellorinsim::SimCard> card_;
    std::vector<std::pair<QString, QString>> alerts_;
    std::optional<QString> panelAnswer_;
    int panelsRun_ = 0;

private:
    void finish();
    int round_ = 0;
    iokit::testing::ScopedRegistry registry_;
    std::unique_ptr<prefs::UserDefaults> defaults_;
    std::unique_ptr<FendralWindow> window_;
};

}  // namespace qmh::fendral::test
