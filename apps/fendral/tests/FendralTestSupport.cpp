/*
 * Drives a real Fendral window against a simulated card and tears both down between rounds. The
 * constructor calls reset() for fresh defaults and answers alerts and the open panel from the
 * test's own fields; start() then publishes a card and runs start-up. The card records its calls,
 * which keyAndOutputCalls() filters for comparison. finish() closes everything and turns rule
 * violations noted by the card into test failures, so a test can fail after its body has passed.
 */
#include "FendralTestSupport.h"

#include <QComboBox>
#include <cstdlib>
#include <ostream>

#include "output/VideoOutput.h"
#include "ui/Alert.h"
#include "ui/OpenPanel.h"
#include "ui/Resources.h"

namespace qmh::fendral::test {

namespace {

constexpr CardSelector kWatched[] = {
    CardSelector::VideoOutputOn,        CardSelector::VideoOutputOff,
    CardSelector::DrawFrameNow,         CardSelector::SetAlphaBlendModeOn,
    CardSelector::SetAlphaBlendModeOff, CardSelector::SetGlobalAlphaLevel,
    CardSelector::PerformBlendRampUp,   CardSelector::PerformBlendRampDown,
    CardSelector::SetAutoBlendSettings,
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const Call& call) {
    out << "selector " << uint32_t(call.selector) << " (";
    for (uint64_t s : call.scalars) {
        out << s << " ";
    }
    return out << ")";
}

FendralTest::FendralTest() {
    reset();
    ui::setAlertHandler([this](const QString& title, const QString& message) {
        alerts_.emplace_back(title, message);
    });
    ui::setOpenPanelHandler([this](const ui::PathFilter&) {
        ++panelsRun_;
        return panelAnswer_;
    });
}

// The handlers capture this, so they must be gone before the object is; finish() runs first, while
// they can still answer.
FendralTest::~FendralTest() {
    finish();
    ui::setAlertHandler({});
    ui::setOpenPanelHandler({});
}

void FendralTest::reset() {
    finish();
    alerts_.clear();
    panelAnswer_.reset();
    panelsRun_ = 0;
    // A new folder for each round (config1, config2 and so on) keeps earlier settings out. The
    // variable is set before the UserDefaults object is created.
    const auto config = folder_.path() / ("config" + std::to_string(++round_));
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    defaults_ = std::make_unique<prefs::UserDefaults>("Fendral");
}

void FendralTest::finish() {
    // The program keeps its card to the end; a test gives it back.
    PellorinInstanceRec* card = window_ ? window_->controller().pellorinInstance() : nullptr;
    if (card) {
        VideoOutputOff(card);
    }
    window_.reset();
    CloseDriverConnectionCore(card);
    if (card_) {
        for (const pellorinsim::Violation& v : card_->violations()) {
            ADD_FAILURE() << "selector " << v.selector << ": " << v.what;
        }
    }
    card_.reset();
}

// The card is published before the window exists, so start-up can find it. A failed ASSERT_TRUE
// leaves this function, not the calling test.
void FendralTest::start(std::optional<pellorinsim::CardConfig> card) {
    if (card) {
        card_ = pellorinsim::publishCard(*card);
        ASSERT_TRUE(card_);
    }
    window_ = std::make_unique<FendralWindow>(*defaults_);
    window_->controller().awakeFromNib();
}

// Needs a card: after start(std::nullopt) card_ is null and must not be read here.
std::vector<Call> FendralTest::keyAndOutputCalls() const {
    std::vector<Call> calls;
    for (const pellorinsim::CallRecord& r : card_->calls()) {
        for (CardSelector s : kWatched) {
            if (r.selector == uint32_t(s)) {
                calls.push_back({s, r.scalarsIn});
            }
        }
    }
    return calls;
}

std::vector<QString> FendralTest::menuTitles() const {
    std::vector<QString> titles;
    for (int i = 0; i < o().outputStandardMenu->count(); ++i) {
        titles.push_back(o().outputStandardMenu->itemText(i));
    }
    return titles;
}

std::string FendralTest::makeFile(const std::string& name, const std::string& command) {
    const std::string path = (folder_.path() / name).string();
    const std::string script = "set -e; " + command;
    // The command sits inside single quotes, so it must not contain any itself. The second sh
    // fills $0, which makes the path $1.
    const std::string line = "sh -c '" + script + "' sh '" + path + "'";
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    return path;
}

std::string FendralTest::defaultImagePath() const {
    return ui::pathForResource("Fendral Default Image", "psd");
}

}  // namespace qmh::fendral::test

namespace qmh::fendral::test {

std::string FendralTest::psdWriter() {
    const char* source = std::getenv("QMH_SOURCE_DIR");
    return std::string("python3 \"") + (source ? source : ".") + "/scripts/psd-write\"";
}

}  // namespace qmh::fendral::test
