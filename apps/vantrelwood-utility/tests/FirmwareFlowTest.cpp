// The firmware update flow inside the utility: the offer by model and answer, the download
// under its progress sheet, the wait for boxes that restart, the gains zeroed after an
// update, and the upgrade run with its three message sheets and the shut-down request.
#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <array>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

#include "UtilityTestSupport.h"
#include "converter/CommonUsb.h"
#include "converter/PlatformAbstraction.h"
#include "converter/XsvfPorts.h"
#include "pellorin-sim/PellorinSim.h"
#include "testsupport/TempFolder.h"
#include "ui/Resources.h"
#include "ui/Session.h"
#include "vantrelwood-utility/GenericMsgDlgController.h"
#include "vantrelwood-utility/SheetDialog.h"

namespace qmh::vantrelwood::test {
namespace {

using qmh::vantrelwoodsim::BoxConfig;
using qmh::vantrelwoodsim::SimBox;

// Kept at namespace level because the sleep function is a plain function pointer and cannot carry
// a fixture with it.
std::vector<uint64_t> gSleeps;
std::function<void()> gDuringSleep;
// Returns at once, so waits of several seconds take no time in a test. The hook runs after the
// entry is recorded and lets a test change the box in the middle of a wait.
void recordSleep(uint64_t ms) {
    gSleeps.push_back(ms);
    if (gDuringSleep) {
        gDuringSleep();
    }
}

// Firmware support is off unless asked for, so a box made here is one that the utility wants to
// update.
BoxConfig boxOf(VantrelwoodModelID model, bool fpgaRunning, bool supported = false) {
    BoxConfig config;
    config.model = model;
    config.fpgaRunning = fpgaRunning;
    config.firmwareSupported = supported;
    return config;
}

// Answers in these tests are positions in the button list: 0 accepts the update and 1 declines it.
const Shown kUpdateRequired{
    "Firmware Update Required",
    "This Vantrelwood must have its firmware updated before Vantrelwood Utility can be used. "
    "Do you wish to update the firmware now?",
    {"Update Firmware", "No"}};
const Shown kReconfigure{
    "The connected Vantrelwood is in capture card mode.",
    "This Vantrelwood Zavi is configured as a capture card. Do you wish to reconfigure it as a "
    "stand-alone converter?",
    {"Yes", "No"}};
const Shown kUpdated{"Firmware Update Successful",
                     "Your Vantrelwood has been successfully updated. Please turn your "
                     "Vantrelwood off and then back on.",
                     {"OK"}};
// The model of the card a Zavi2 serves as a capture card for.
constexpr uint32_t kZavi2BridgeCard = 33;

const QString kError = "An Error Occurred";
// Shown when the firmware file cannot be read, before anything is sent to the box.
const QString kText9 =
    "This Vantrelwood cannot be updated at this time. Please ensure the software is properly "
    "installed.";
// Shown when a download fails in an ordinary run.
const QString kText10 =
    "This Vantrelwood cannot be updated at this time. Please turn your Vantrelwood off and then "
    "back on.";
// Shown when a download fails in an upgrade run.
const QString kText11 =
    "This Vantrelwood cannot be updated at this time. Please shutdown your computer and then "
    "turn your Vantrelwood off and then back on.";

class FirmwareFlowTest : public UtilityTest {
protected:
    FirmwareFlowTest() {
        gSleeps.clear();
        // The former function is kept so that the destructor can put it back.
        previousSleep_ = converter::setSleepFunction(&recordSleep);
        // Records the request and reports success, so a test that clicks Shutdown does not touch
        // the real session.
        ui::setSessionHandler([this](ui::SessionRequest request) {
            requests_.push_back(request);
            return true;
        });
    }
    ~FirmwareFlowTest() override {
        // The hook may refer to locals of the finished test, so it is dropped first.
        gDuringSleep = nullptr;
        converter::setSleepFunction(previousSleep_);
        ui::setSessionHandler({});
    }
    // A table row starts afresh: nothing seen yet, its questions answered with `answers`.
    void nextRow(std::deque<int> answers = {0}) {
        gSleeps.clear();
        shown_.clear();
        styles_.clear();
        requests_.clear();
        terminations_ = 0;
        answers_ = std::move(answers);
    }
    GenericMsgDlgController& sheet() { return *c().genericMsgDlgController; }
    // Compares driver instances rather than device objects, so a caller can ask about a box
    // without holding its device.
    bool isListed(VantrelwoodInstanceRec* instance) {
        for (VantrelwoodDevice* d : c().devices()) {
            if (d->getDriverInstance() == instance) {
                return true;
            }
        }
        return false;
    }
    // Counts the updates that were begun on the box, whether or not they were completed.
    static size_t sessions(const std::shared_ptr<qmh::vantrelwoodsim::SimBox>& box) {
        return box->firmwareSessions().size();
    }

    std::vector<ui::SessionRequest> requests_;
    const std::string resources_ = ui::resourcesFolder();

private:
    converter::SleepFunction previousSleep_ = nullptr;
};

TEST_F(FirmwareFlowTest, OfferByModelAndAnswer) {
    const std::vector<Shown> offer{kUpdateRequired}, updated{kUpdateRequired, kUpdated},
        reconfigure{kReconfigure};
    // Declining leaves a Zavi current with its view disabled, while a base box is not made
    // current. An accepted Halvern or Lumo is not current either, because it must first be
    // switched off and on. A reconfigured Zavi comes back by itself, so it is current at once and
    // no success message appears. In test mode an unsupported box raises no question.
    const struct {
        const char* name;
        VantrelwoodModelID model;
        bool fpgaRunning;
        bool testMode;
        int answer;
        std::vector<Shown> shown;
        size_t sessions;
        bool current;
        bool viewEnabled;
    } cases[] = {
        {"base declined", kModelID_Vantrelwood, false, false, 1, offer, 0, false, false},
        {"capture card declined", kModelID_Zavi, false, false, 1, reconfigure, 0, true, false},
        {"Zavi unsupported declined", kModelID_Zavi, true, false, 1, offer, 0, true, false},
        {"test mode runs unsupported", kModelID_Halvern, true, true, 0, {}, 0, true, true},
        {"Halvern accepted", kModelID_Halvern, false, false, 0, updated, 1, false, false},
        {"Lumo accepted", kModelID_Lumo, true, false, 0, updated, 1, false, false},
        {"capture card reconfigured", kModelID_Zavi, false, false, 0, reconfigure, 1, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        nextRow({k.answer});
        auto box = plug(boxOf(k.model, k.fpgaRunning));
        start({{"vantrelwood-utility"}, k.testMode});
        ASSERT_FALSE(c().devices().empty());
        EXPECT_EQ(shown_, k.shown);
        // The offer and the success message are both informational, so one style is expected for
        // each alert shown.
        EXPECT_EQ(styles_,
                  std::vector<ui::AlertStyle>(k.shown.size(), ui::AlertStyle::kInformational));
        EXPECT_EQ(sessions(box), k.sessions);
        EXPECT_EQ(c().currentDevice() != nullptr, k.current);
        EXPECT_TRUE(isListed(c().devices().front()->getDriverInstance()));
        EXPECT_EQ(popup(kPopupSDIOutSource)->isEnabled(), k.viewEnabled);
        EXPECT_FALSE(o().firmwareUpdateProgressSheet->isVisible());
        // A declined row has no session, so the first one may only be looked at here.
        if (k.sessions > 0) {
            const auto session = box->firmwareSessions().front();
            EXPECT_EQ(session.beginFlags, 1u);
            EXPECT_EQ(session.endFlags, std::optional<uint32_t>(1));
            EXPECT_TRUE(session.programmed);
            EXPECT_EQ(o().firmwareUpdateProgressBar->value(), 100);
        }
        // Removed before quitting, so that the next row starts with its own box only.
        box->unplug();
        quit();
    }
}

// A Halvern's whole update as a user does it: accept the offer, then switch the box off and
// on (the "power-cycle" line of its control pipe); it comes back running the new firmware,
// becomes current and is shown.
TEST_F(FirmwareFlowTest, HalvernUpdateEndsWithThePowerCycle) {
    testsupport::TempFolder dir("qmh-utility-powercycle");
    BoxConfig config = boxOf(kModelID_Halvern, true, false);
    config.firmwareMajor = 3;
    config.firmwareMinor = 2;
    // The version the simulated box reports once it has been switched off and on, unlike the 3.2
    // it starts with.
    config.newFirmware = std::array<uint32_t, 2>{3, 9};
    config.controlPipe = (dir.path() / "control").string();
    config.stateFile = (dir.path() / "state").string();
    nextRow({0});
    auto box = plug(config);
    start();
    EXPECT_EQ(shown_, (std::vector<Shown>{kUpdateRequired, kUpdated}));
    ASSERT_EQ(sessions(box), 1u);
    EXPECT_TRUE(box->firmwareSessions().front().programmed);
    EXPECT_EQ(c().currentDevice(), nullptr);  // left until it is switched off and on
    // Kept for comparison only. After the power cycle the box returns as a new instance, and this
    // one must not be used any more.
    VantrelwoodInstanceRec* before = c().devices().front()->getDriverInstance();

    const int pipe = ::open(config.controlPipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    const char line[] = "power-cycle\n";
    // The terminating zero is left out: 12 bytes go to the pipe, ending with the newline.
    EXPECT_EQ(::write(pipe, line, sizeof line - 1), ssize_t(sizeof line - 1));
    ::close(pipe);
    // Waits for the old entry to go as well as for a new one to arrive. Checking only for a
    // current device would not show that the list holds nothing but the returned box.
    runUntil([&] {
        return c().currentDevice() != nullptr && c().devices().size() == 1 &&
               c().devices().front()->getDriverInstance() != before;
    });
    uint32_t major = 0, minor = 0;
    ASSERT_TRUE(c().currentDevice()->getFirmwareVersion(&major, &minor));
    EXPECT_EQ(std::pair(major, minor), std::pair(3u, 9u));
    EXPECT_TRUE(c().currentDevice()->firmwareIsSupported());
    EXPECT_TRUE(popup(kPopupSDIOutSource)->isEnabled());
    // Only the first 16 characters, the length of this prefix, are compared; the rest of the name
    // is left open.
    EXPECT_EQ(c().currentBackground().left(16), QStringLiteral("workflow_halvern"));
    // The box that returns runs supported firmware, so no further question may have been added to
    // the two alerts.
    EXPECT_EQ(shown_.size(), 2u) << shown_.back();
    std::ifstream state(config.stateFile);
    const std::string text((std::istreambuf_iterator<char>(state)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("firmware version 3.9\n"), std::string::npos) << text;
    box->unplug();
    quit();
}

// Boxes that restart on their own are waited for: a second per attempt, readied and shown
// when back, else left not current. A Zavi2 beside its bridge card asks its FPGA again when
// the refresh checks for capture-card mode.
TEST_F(FirmwareFlowTest, WaitsForBoxesThatRestart) {
    // The first attempt follows the first sleep, so an FPGA that is down for n polls needs n + 1
    // sleeps: 2 gives 3, and 3 gives 4. The wait gives up after five, as the rows with 7 and 9
    // show. A Zavi gets a single attempt, so one poll down is already too many.
    const struct {
        VantrelwoodModelID model;
        uint32_t downPolls;  // polls the new FPGA stays down
        bool bridgeCard;     // the card driver's first card is the Zavi2's
        size_t sleeps;
        bool current;
    } cases[] = {
        {kModelID_Zavi, 0, false, 1, true},     {kModelID_Zavi, 1, false, 1, false},
        {kModelID_Ostrell, 2, false, 3, true},  {kModelID_Zavi2, 3, false, 4, true},
        {kModelID_Zavi2, 3, true, 4, true},     {kModelID_Zavi2, 7, false, 5, false},
        {kModelID_Trennel, 9, false, 5, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(k.model) << " down " << k.downPolls << " card " << k.bridgeCard);
        nextRow();
        BoxConfig config = boxOf(k.model, true, false);
        config.fpgaStartPolls = k.downPolls;
        auto box = plug(config);
        std::shared_ptr<pellorinsim::SimCard> card;
        if (k.bridgeCard) {
            pellorinsim::CardConfig bridge;
            bridge.deviceId = kZavi2BridgeCard;
            // Published before the utility starts, so that the card is there when the refresh
            // looks for it. The shared pointer is local to the row, so a later row does not reuse
            // it.
            card = pellorinsim::publishCard(bridge);
        }
        start();
        EXPECT_EQ(gSleeps, std::vector<uint64_t>(k.sleeps, 1000));
        EXPECT_EQ(sessions(box), 1u);
        EXPECT_EQ(c().currentDevice() != nullptr, k.current);
        EXPECT_EQ(popup(kPopupSDIOutSource)->isEnabled(), k.current);
        // A box that restarts by itself needs no request to switch it off and on, so only the
        // offer is shown.
        EXPECT_EQ(shown_, std::vector<Shown>{kUpdateRequired});
        if (card) {
            // Shows that the check for capture-card mode really reached the card; without this,
            // the row would prove no more than the one without a card.
            EXPECT_FALSE(card->callsOf(CardSelector::IsHardwareUsable).empty());
        }
        box->unplug();
        quit();
    }
}

// Unplugged while waited for: the removal is held until the wait ends, then the object goes.
TEST_F(FirmwareFlowTest, UnpluggedDuringTheWait) {
    answers_ = {0};
    auto box = plug(boxOf(kModelID_Ostrell, true));
    // The hook runs in each sleep, so unplug is also called on a box that is already gone.
    gDuringSleep = [&] { box->unplug(); };
    start();
    // The removal does not cut the wait short: all five attempts are made before it is handled.
    EXPECT_EQ(gSleeps.size(), 5u);
    EXPECT_EQ(c().currentDevice(), nullptr);
    // The removal is only delivered once the event loop runs again, so the empty list has to be
    // waited for.
    runUntil([&] { return c().devices().empty(); });
    quit();
}

TEST_F(FirmwareFlowTest, DownloadFailures) {
    const struct {
        const char* name;
        BoxSelector selector;
        int goodCalls;
        QString message;
    } cases[] = {
        {"begin", BoxSelector::BeginFirmwareUpdate, 0, kText10},
        {"segment", BoxSelector::WriteFirmwareSegment, 0, kText10},
        {"end", BoxSelector::EndFirmwareUpdate, 0, kText10},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        nextRow();
        auto box = plug(boxOf(kModelID_Ostrell, false));
        box->failSelector(k.selector, kIOReturnError, {.after = k.goodCalls});
        start();
        // The first alert is the offer and the second is the error; the ASSERT protects the index
        // below.
        ASSERT_EQ(shown_.size(), 2u);
        EXPECT_EQ(shown_[1].title, kError);
        EXPECT_EQ(shown_[1].message, k.message);
        EXPECT_EQ(styles_, (std::vector<ui::AlertStyle>{ui::AlertStyle::kInformational,
                                                        ui::AlertStyle::kCritical}));
        EXPECT_EQ(c().currentDevice(), nullptr);
        // After a failed download there is no restart to wait for, even on a model that restarts
        // by itself.
        EXPECT_TRUE(gSleeps.empty());
        EXPECT_FALSE(o().firmwareUpdateProgressSheet->isVisible());
        box->unplug();
        quit();
    }
}

// Unplugged after the first segment: the download fails with its text and sends nothing
// more; the removal waits for the flow, then the box's object goes. An upgrade run ends.
SimBox* gUnplugAfterSegment = nullptr;
// The segment is sent before the box is unplugged, so exactly one is on record and the next one
// fails. The check keeps a later call from unplugging the box again.
bool unplugAfterFirstSegment(VantrelwoodInstanceRec* box, const uint8_t* bytes, uint32_t length) {
    const bool sent = CommonUSB_WriteFirmwareSegment(box, bytes, length);
    if (!gUnplugAfterSegment->isUnplugged()) {
        gUnplugAfterSegment->unplug();
    }
    return sent;
}

TEST_F(FirmwareFlowTest, UnpluggedDuringTheDownload) {
    const struct {
        const char* name;
        VantrelwoodModelID model;
        bool upgradeRun;
        QString message;
    } cases[] = {
        {"raw image", kModelID_Ostrell, false, kText10},
        {"played program, upgrade run", kModelID_Zavi, true, kText11},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        nextRow();
        auto box = plug(boxOf(k.model, false));
        // Must point to this row's box before the start, because the download runs inside it.
        gUnplugAfterSegment = box.get();
        converter::setFirmwareSegmentWriter(&unplugAfterFirstSegment);
        start(k.upgradeRun ? Launch{{"vantrelwood-utility", "-ug"}} : Launch{});
        // The download is over when start returns, so the normal writer can be put back before the
        // checks.
        converter::setFirmwareSegmentWriter(nullptr);
        ASSERT_FALSE(shown_.empty());
        // The last alert is used because an ordinary run shows the offer first, while an upgrade
        // run asks nothing.
        EXPECT_EQ(shown_.back().title, kError);
        EXPECT_EQ(shown_.back().message, k.message);
        EXPECT_EQ(box->firmwareSessions().at(0).segments.size(), 1u);
        // A failed upgrade run quits by itself; in an ordinary run the utility stays open.
        EXPECT_EQ(terminations_, k.upgradeRun ? 1 : 0);
        runUntil([&] { return c().devices().empty() && c().currentDevice() == nullptr; });
        EXPECT_TRUE(gSleeps.empty());
        quit();
    }
}

TEST_F(FirmwareFlowTest, MissingFileShowsNoProgressSheet) {
    ::setenv("QMH_RESOURCES_DIR", folder_.path().c_str(), 1);
    answers_ = {0};
    auto box = plug(boxOf(kModelID_Halvern, false));
    bool sheetSeen = false;
    // Looks at the progress sheet while each alert is up and remembers whether it was visible even
    // once. A check after the start would miss a sheet that had already closed.
    onShown_ = [&](const Shown&) { sheetSeen |= o().firmwareUpdateProgressSheet->isVisible(); };
    start();
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].message, kText9);
    EXPECT_FALSE(sheetSeen);
    // The file is read before the box is told to begin, so a missing one leaves the box untouched.
    EXPECT_TRUE(box->callsOf(BoxSelector::BeginFirmwareUpdate).empty());
    quit();
    ::setenv("QMH_RESOURCES_DIR", resources_.c_str(), 1);
}

// After an update of an old base or Lumo box, or of a box whose FPGA did not run, the next
// refresh that reads a box zeroes its analog output gains; a failed update zeroes nothing.
TEST_F(FirmwareFlowTest, GainsZeroedAtTheNextReadAfterAnUpdate) {
    // For base and Lumo boxes the limit lies between minor 8 and 9, and a version that cannot be
    // read counts as old. An FPGA that did not run leads to zeroing on both models tried. A
    // running Halvern is left alone even at minor 0, and a failed download cancels the zeroing
    // whatever the version.
    const struct {
        const char* name;
        VantrelwoodModelID model;
        uint32_t minor;
        bool fpgaRunning;
        bool versionFails;
        bool downloadFails;
        bool zeroed;
    } cases[] = {
        {"base 8", kModelID_Vantrelwood, 8, true, false, false, true},
        {"base 9", kModelID_Vantrelwood, 9, true, false, false, false},
        {"Lumo 8", kModelID_Lumo, 8, true, false, false, true},
        {"Lumo 9", kModelID_Lumo, 9, true, false, false, false},
        {"base unreadable version", kModelID_Vantrelwood, 9, true, true, false, true},
        {"base FPGA off", kModelID_Vantrelwood, 9, false, false, false, true},
        {"Halvern FPGA off", kModelID_Halvern, 9, false, false, false, true},
        {"Halvern running", kModelID_Halvern, 0, true, false, false, false},
        {"failed download", kModelID_Vantrelwood, 8, true, false, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        nextRow();
        BoxConfig config = boxOf(k.model, k.fpgaRunning);
        config.firmwareMinor = k.minor;
        auto box = plug(config);
        // The version read of the offer is the only one after the first refresh's.
        if (k.versionFails) {
            // The first read, made by the refresh, succeeds and the second, made for the offer,
            // fails.
            box->failSelector(BoxSelector::GetFPGAVersion, kIOReturnError, {.after = 1});
        }
        if (k.downloadFails) {
            box->failSelector(BoxSelector::BeginFirmwareUpdate, kIOReturnError);
        }
        start();
        // The updated box is not current, so the zeroing is still pending and falls to the next
        // box that is read.
        ASSERT_EQ(c().currentDevice(), nullptr);
        // Another, good box arrives and is read next.
        auto other = plug(boxOf(kModelID_Vantrelwood, true, true));
        runUntil([&] { return c().devices().size() == 2; });
        ASSERT_EQ(c().currentDevice(), c().devices().back());
        // Zeroing is recognised by calls to the two gain getters, which a refresh without it does
        // not make.
        EXPECT_EQ(!other->callsOf(BoxSelector::GetAnalogComponentOutGain).empty(), k.zeroed);
        EXPECT_EQ(!other->callsOf(BoxSelector::GetAnalogCompositeOutGain).empty(), k.zeroed);
        // Only once.
        other->clearCalls();
        // Selecting the same box refreshes it again. The gains must stay alone this time, or
        // values set by the user afterwards would be lost.
        c().changeToVantrelwoodDevice(c().devices().back());
        EXPECT_TRUE(other->callsOf(BoxSelector::GetAnalogComponentOutGain).empty());
        box->unplug();
        other->unplug();
        quit();
    }
}

TEST_F(FirmwareFlowTest, UpgradeRunWaitsForACableThenUpdatesTheBoxThatArrives) {
    // Started with no box plugged in, so the run has nothing to update yet and must ask for a
    // cable.
    start({{"vantrelwood-utility", "-ug"}});
    ASSERT_TRUE(sheet().sheetIsOpen());
    EXPECT_EQ(sheet().txtTitle()->text(), "Please connect a USB cable to Vantrelwood");
    EXPECT_TRUE(sheet().btnOne()->isHidden());
    EXPECT_EQ(sheet().btnTwo()->text(), "Cancel");
    EXPECT_EQ(sheet().btnThree()->text(), "Update");
    EXPECT_FALSE(sheet().btnThree()->isDefault());
    // With no box present the click finds nothing to update, so the message stays.
    sheet().btnThree()->click();
    EXPECT_TRUE(sheet().sheetIsOpen()) << "Update only keeps the sheet up";

    // A box of another model is readied, but neither listed nor made current; nothing is sent.
    auto ostrell = plug(boxOf(kModelID_Ostrell, false));
    // Waits until the box has really been asked for its model, then lets pending events finish.
    // Without this, the checks below could pass simply because nothing had happened yet.
    runUntil([&] { return !ostrell->callsOf(BoxSelector::GetModelID).empty(); });
    settle();
    EXPECT_TRUE(sheet().sheetIsOpen());
    EXPECT_EQ(sessions(ostrell), 0u);
    EXPECT_TRUE(c().devices().empty());

    auto halvern = plug(boxOf(kModelID_Halvern, false));
    // The sheet is open before the box arrives as well, so the session count is what shows that
    // the run has moved on.
    runUntil([&] { return sessions(halvern) == 1 && sheet().sheetIsOpen(); });
    EXPECT_TRUE(halvern->firmwareSessions()[0].programmed);
    EXPECT_TRUE(shown_.empty()) << "no alert in an upgrade run's success";
    // The run counts as finished once the update succeeds, although its closing message is still
    // waiting for an answer.
    EXPECT_FALSE(c().runningToUpgradeFirmware());
    // The context number tells the three messages apart: 0 asks for a cable, 1 asks for a power
    // cycle and 2 reports a box that is ready for use.
    EXPECT_EQ(sheet().contextId(), 1);
    EXPECT_EQ(sheet().txtTitle()->text(), "Update Complete, Please Power Cycle");
    EXPECT_TRUE(sheet().btnOne()->isHidden());
    EXPECT_EQ(sheet().btnTwo()->text(), "Cancel");
    EXPECT_EQ(sheet().btnThree()->text(), "Shutdown");
    EXPECT_FALSE(sheet().btnThree()->isDefault());
    EXPECT_TRUE(c().devices().empty());

    sheet().btnThree()->click();
    // Shutdown asks the session for its shut-down prompt and also ends the utility.
    EXPECT_EQ(requests_, std::vector<ui::SessionRequest>{ui::SessionRequest::kShutDownPrompt});
    EXPECT_EQ(terminations_, 1);
    // Unplugged after the run: their objects go, with no box left current.
    halvern->unplug();
    ostrell->unplug();
    runUntil([&] { return c().currentDevice() == nullptr; });
    quit();
}

TEST_F(FirmwareFlowTest, UpgradeRunSheetButtons) {
    const struct {
        const char* name;
        std::optional<VantrelwoodModelID> box;
        // Follows from the box: none gives 0, a Halvern, which must be switched off and on, gives
        // 1, and a Zavi, which restarts by itself, gives 2.
        int32_t context;
        // Counts from zero, so 1 presses btnTwo and 2 presses btnThree.
        int button;  // -1: Return
        bool shutdown;
    } cases[] = {
        {"no box, Cancel", std::nullopt, 0, 1, false},
        {"Halvern, Cancel", kModelID_Halvern, 1, 1, false},
        {"Halvern, Shutdown", kModelID_Halvern, 1, 2, true},
        {"Zavi, Return", kModelID_Zavi, 2, -1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        nextRow();
        std::shared_ptr<qmh::vantrelwoodsim::SimBox> box;
        if (k.box) {
            box = plug(boxOf(*k.box, false));
        }
        start({{"vantrelwood-utility", "-ug"}});
        ASSERT_TRUE(sheet().sheetIsOpen());
        EXPECT_EQ(sheet().contextId(), k.context);
        // Only this message is compared in full; the test above covers the texts of the other two.
        if (k.context == 2) {
            EXPECT_EQ(sheet().txtTitle()->text(), "Firmware Update Successful");
            EXPECT_EQ(sheet().txtMsg()->text(),
                      "Your Vantrelwood has been updated and can now be used as a stand-alone "
                      "converter.");
            EXPECT_TRUE(sheet().btnOne()->isHidden());
            EXPECT_TRUE(sheet().btnTwo()->isHidden());
            // The remaining button is the default one, which is what lets the Return key close the
            // message in this row.
            EXPECT_TRUE(sheet().btnThree()->isDefault());
        }
        // The message alone must not end the run; only the answer to it does.
        EXPECT_EQ(terminations_, 0);
        if (k.button < 0) {
            QTest::keyClick(sheet().genericMsgDlgSheet(), Qt::Key_Return);
        } else {
            (k.button == 1 ? sheet().btnTwo() : sheet().btnThree())->click();
        }
        EXPECT_EQ(terminations_, 1);
        // All the buttons end the utility, but only Shutdown sends a request to the session.
        EXPECT_EQ(requests_.size(), k.shutdown ? 1u : 0u);
        if (box) {
            box->unplug();
        }
        quit();
    }
}

// Quitting an upgrade run lets go of the boxes it holds without listing them: the updated one
// and one of another model that was only readied.
TEST_F(FirmwareFlowTest, QuittingAnUpgradeRunClosesTheBoxesItHolds) {
    for (const auto& [model, context] : std::vector<std::pair<VantrelwoodModelID, int32_t>>{
             {kModelID_Halvern, 1}, {kModelID_Ostrell, 0}}) {
        SCOPED_TRACE(int(model));
        auto box = plug(boxOf(model, false));
        start({{"vantrelwood-utility", "-ug"}});
        ASSERT_TRUE(sheet().sheetIsOpen());
        EXPECT_EQ(sheet().contextId(), context);
        EXPECT_TRUE(c().devices().empty());
        // The list is empty although a connection is open, so closing only the listed boxes when
        // quitting would leave this one open.
        EXPECT_EQ(box->openConnections(), 1);
        quit();
        EXPECT_EQ(box->openConnections(), 0);
        // Unplugged after quitting, so the closed connection above is due to the quit and not to
        // the removal.
        box->unplug();
    }
}

TEST_F(FirmwareFlowTest, UpgradeRunFailureAlertsThenQuits) {
    auto box = plug(boxOf(kModelID_Zavi, false));
    // Fails from the first segment on, so the update has begun but no data has reached the box.
    box->failSelector(BoxSelector::WriteFirmwareSegment, kIOReturnError);
    start({{"vantrelwood-utility", "-ug"}});
    // An upgrade run starts the update without asking, so the error is the only alert.
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].title, kError);
    EXPECT_EQ(shown_[0].message, kText11);
    EXPECT_EQ(styles_, std::vector<ui::AlertStyle>{ui::AlertStyle::kCritical});
    // The run ends by itself after the alert, without a message sheet that would need another
    // answer.
    EXPECT_EQ(terminations_, 1);
    EXPECT_FALSE(sheet().sheetIsOpen());
    box->unplug();
    quit();
}

}  // namespace
}  // namespace qmh::vantrelwood::test
