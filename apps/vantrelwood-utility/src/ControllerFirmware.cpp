// The firmware update flow: the offer of the view refresh, the download with its progress
// sheet and outcome, the wait for a box that restarts on its own, the upgrade run's message
// sheets and the shut-down request.
#include <QCoreApplication>
#include <QDialog>
#include <QProgressBar>

#include "converter/PlatformAbstraction.h"
#include "converter/XsvfPorts.h"
#include "ui/ButtonAlert.h"
#include "ui/Session.h"
#include "vantrelwood-utility/FirmwareDownload.h"
#include "vantrelwood-utility/GenericMsgDlgController.h"
#include "vantrelwood-utility/VantrelwoodController.h"

namespace qmh::vantrelwood {

namespace {

// Indices for text(). The alerts of this flow also use text(0) as the title of a failed download.
enum : uint64_t {
    kTextCaptureCardMode = 4,
    kTextConnectCableTitle = 5,
    kTextConnectCable = 6,
    kTextUpdateRequiredTitle = 7,
    kTextUpdateRequired = 8,
    kTextFirmwareMissing = 9,
    kTextUpdateFailed = 10,
    kTextUpdateFailedUpgradeRun = 11,
    kTextUpdatedTitle = 12,
    kTextPowerCycleTitle = 13,
    kTextUpdatedConverterTitle = 14,
    kTextUpdated = 15,
    kTextPowerCycle = 16,
    kTextUpdatedConverter = 17,
    kTextReconfigure = 18,
};

// Attempts of the wait for a box that restarts after its download, one second each.
int restartAttempts(VantrelwoodModelID model) {
    // A model that gets 0 skips the wait loop, so offerFirmwareUpdate returns kNoBox straight
    // after a good download. Zavi gets a single check after one second, the three models below it
    // up to five checks.
    switch (model) {
        case kModelID_Zavi:
            return 1;
        case kModelID_Ostrell:
        case kModelID_Zavi2:
        case kModelID_Trennel:
            return 5;
        default:
            return 0;
    }
}

// Models whose new firmware runs only after the box is turned off and on.
bool needsPowerCycle(VantrelwoodModelID model) {
    // These three models all get 0 from restartAttempts: waiting for them would be pointless,
    // since they come back only by hand.
    return model == kModelID_Vantrelwood || model == kModelID_Halvern || model == kModelID_Lumo;
}

// Buttons are numbered 0 to 2; button 0 stays hidden in every context used here.
constexpr int32_t kButtonCount = 3;
constexpr uint64_t kWaitAttemptMs = 1000;

}  // namespace

// The layer starts without a USB instance. downloadFirmware sets one for the length of its
// transfer and clears it again.
void VantrelwoodController::prepareFirmwareLayer() {
    gProgressBar = o_.firmwareUpdateProgressBar;
    SetXsvfProgressCB(&UpdateProgressBar);
    SetXsvfUsbInstance(nullptr);
}

// Needs a current device and, once the offer is accepted, its model row, as neither pointer is
// checked. Asks the user, runs downloadFirmware, then polls the box. Only a box that comes back
// within its attempts gives kFinished; a refusal, a failed download, an upgrade run or a silent
// box ends in one of the other two results.
VantrelwoodController::RefreshEnd VantrelwoodController::offerFirmwareUpdate() {
    VantrelwoodDevice* device = currentDevice_;
    const VantrelwoodModelID model = device->getVantrelwoodModel();
    const bool fpgaRunning = device->fpgaIsProgrammed();
    // Only a Zavi whose FPGA is not running gets the reconfigure wording; a Zavi with a running
    // one is offered the ordinary update.
    const bool reconfigure = model == kModelID_Zavi && !fpgaRunning;
    const int answer = ui::runButtonAlert(
        {ui::AlertStyle::kInformational,
         text(reconfigure ? kTextCaptureCardMode : kTextUpdateRequiredTitle),
         text(reconfigure ? kTextReconfigure : kTextUpdateRequired),
         {reconfigure ? QStringLiteral("Yes") : QStringLiteral("Update Firmware"),
          QStringLiteral("No")}},
        o_.mainWindow);
    // Answer 0 is the first button, "Yes" or "Update Firmware"; anything else counts as a refusal.
    if (answer != 0) {
        return model == kModelID_Zavi ? RefreshEnd::kNoDeviceView : RefreshEnd::kNoBox;
    }
    // Both start at 0: a version that cannot be read counts as an old one.
    uint32_t first = 0;
    uint32_t second = 0;
    device->getFirmwareVersion(&first, &second);
    // Set before the download because downloadFirmware clears it again on failure. For example, a
    // running Vantrelwood box with second at 8 gets the reset and one at 9 does not, while a
    // Halvern gets it only when its FPGA is not running. Zavi is left out altogether.
    if (model != kModelID_Zavi &&
        (((model == kModelID_Vantrelwood || model == kModelID_Lumo) && second < 9) ||
         !fpgaRunning)) {
        resetGainAfterFirmwareUpdate_ = true;
    }
    // Box arrivals and removals, and our timers, wait for the download and the wait after it.
    runloop::ModalScope hold;
    // Copied first, since downloadFirmware clears the member after a successful upgrade run. Read
    // afterwards, it would be false and the code would go on to wait for the box.
    const bool upgradeRun = runningToUpgradeFirmware_;
    if (!downloadFirmware() || upgradeRun) {
        return RefreshEnd::kNoBox;
    }
    // The sleep comes before the check, so five attempts look at the box after about 1, 2, 3, 4
    // and 5 seconds and stop at the first success.
    for (int attempt = 0; attempt < restartAttempts(model); ++attempt) {
        PlatformAbstraction::sleepMs(kWaitAttemptMs);
        // A programmed FPGA is not enough: the firmware must also be a supported one before the
        // hardware is initialised and the view filled from it.
        if (device->fpgaIsProgrammed() && device->firmwareIsSupported()) {
            device->initialiseHardware();
            updateViewForNewDeviceSettings();
            loadingProfile_ = false;
            return RefreshEnd::kFinished;
        }
    }
    return RefreshEnd::kNoBox;
}

// Returns true only when sendFirmware reports kSent. The messages about the outcome are shown
// here, so the caller only has to choose what happens to the view. It holds its own ModalScope
// besides the caller's, which covers a call from elsewhere too.
bool VantrelwoodController::downloadFirmware() {
    VantrelwoodDevice* device = currentDevice_;
    const VantrelwoodModelID model = device->getVantrelwoodModel();
    const _ModelViewParameters& row = *currentModelViewParameters_;
    const bool upgradeRun = runningToUpgradeFirmware_;
    runloop::ModalScope hold;
    updatingFirmware_ = true;
    // Cleared so that an error left by an earlier download is not taken for one of this transfer.
    gXsvfDownloadError = 0;
    SetXsvfUsbInstance(device->getDriverInstance());

    // Holds the text index of the message to show, with 0 meaning success. It starts as the
    // missing file message, which stands if the resource cannot be read.
    uint64_t failure = kTextFirmwareMissing;
    bool sheetUp = false;
    if (const auto file = readFirmwareResource(row.firmwareFileIndex)) {
        // A range of 0 to 0 makes Qt show a busy bar until a real range is set.
        o_.firmwareUpdateProgressBar->setRange(0, 0);
        o_.firmwareUpdateProgressBar->setValue(0);
        o_.firmwareUpdateProgressSheet->open();
        sheetUp = true;
        // open() returns at once and sendFirmware then keeps this thread, so the sheet needs this
        // pass to be painted. User input is left in the queue, so no click can start another
        // action in between.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const FirmwareSendResult sent = sendFirmware(*file, row.firmwareIsXsvf);
        failure = sent == FirmwareSendResult::kSent
                      ? 0
                      : uint64_t{upgradeRun ? kTextUpdateFailedUpgradeRun : kTextUpdateFailed};
    }
    // Nothing reaches this box through the firmware layer outside its download.
    SetXsvfUsbInstance(nullptr);
    // A missing file never opened the sheet, so there is nothing to close. Closing it here takes
    // it away before an outcome message appears.
    if (sheetUp) {
        o_.firmwareUpdateProgressSheet->done(0);
        firmwareUpdateProgressSheetDidEnd(o_.firmwareUpdateProgressSheet, 0, nullptr);
    }

    if (failure != 0) {
        // Left set, it would zero the gains of whichever box is read next.
        resetGainAfterFirmwareUpdate_ = false;
        ui::runButtonAlert(
            {ui::AlertStyle::kCritical, text(0), text(failure), {QStringLiteral("OK")}},
            o_.mainWindow);
    } else if (upgradeRun) {
        // The upgrade run reports through the shared sheet, whose buttons can end the program,
        // instead of a plain alert. The run flag is cleared only on this path, so a failed
        // download leaves it set.
        showUpgradeRunSheet(needsPowerCycle(model) ? kUpgradeContextPowerCycle
                                                   : kUpgradeContextConverterReady);
        runningToUpgradeFirmware_ = false;
    } else if (needsPowerCycle(model)) {
        ui::runButtonAlert({ui::AlertStyle::kInformational,
                            text(kTextUpdatedTitle),
                            text(kTextUpdated),
                            {QStringLiteral("OK")}},
                           o_.mainWindow);
    }
    // Stays true until the outcome alerts have been answered, not just until the transfer ends.
    updatingFirmware_ = false;
    return failure == 0;
}

void VantrelwoodController::firmwareUpdateProgressSheetDidEnd(QDialog* sheet, int /*returnCode*/,
                                                              void* /*contextInfo*/) {
    sheet->hide();
}

void VantrelwoodController::showConnectCableSheet() {
    showUpgradeRunSheet(kUpgradeContextConnectCable);
}

// Fills the one shared message controller for the given context and shows it. Title, message,
// icon, button visibility and closing behaviour are set anew on each call, so nothing of these
// carries over from the previous context.
void VantrelwoodController::showUpgradeRunSheet(int32_t context) {
    GenericMsgDlgController& sheet = *genericMsgDlgController;
    // A null title leaves the button's text as it was, which is used only for hidden buttons.
    struct Button {
        bool hidden;
        const char* title;
        bool closes;
    };
    Button buttons[kButtonCount] = {{true, nullptr, false}, {}, {}};
    // No default button unless a context chooses one; only the single OK button does.
    int32_t defaultButton = -1;
    switch (context) {
        case kUpgradeContextConnectCable:
            sheet.setTitle(text(kTextConnectCableTitle));
            sheet.setMsg(text(kTextConnectCable));
            // Update does not close the sheet and genericMsgDlgButtonClicked does nothing for it,
            // so the prompt stays up after the click. Cancel closes it and quits.
            buttons[1] = {false, "Cancel", true};
            buttons[2] = {false, "Update", false};
            break;
        case kUpgradeContextPowerCycle:
            sheet.setTitle(text(kTextPowerCycleTitle));
            sheet.setMsg(text(kTextPowerCycle));
            buttons[1] = {false, "Cancel", true};
            buttons[2] = {false, "Shutdown", true};
            break;
        default:
            sheet.setTitle(text(kTextUpdatedConverterTitle));
            sheet.setMsg(text(kTextUpdatedConverter));
            buttons[1] = {true, nullptr, true};
            buttons[2] = {false, "OK", true};
            defaultButton = 2;
            break;
    }
    for (int32_t i = 0; i < kButtonCount; ++i) {
        sheet.changeButtonView(i, buttons[i].hidden);
    }
    for (int32_t i = 0; i < kButtonCount; ++i) {
        if (buttons[i].title != nullptr) {
            sheet.setText(QString::fromLatin1(buttons[i].title), i);
        }
    }
    // Starts at 1 because button 0 is hidden in every context and needs no closing rule.
    for (int32_t i = 1; i < kButtonCount; ++i) {
        sheet.closeSheet(buttons[i].closes, i);
    }
    sheet.useIcon(context == kUpgradeContextConnectCable ? QStringLiteral("usb2.tif")
                                                         : QStringLiteral("chip2.tif"));
    sheet.showMsgInWindow(o_.mainWindow, this, context, defaultButton);
}

// The button numbers follow the table in showUpgradeRunSheet and must change with it. Every
// visible button there quits except Update, which is button 2 of the cable sheet.
void VantrelwoodController::genericMsgDlgButtonClicked(int32_t button, int32_t contextId) {
    const bool quit = (contextId == kUpgradeContextConnectCable && button == 1) ||
                      (contextId == kUpgradeContextPowerCycle && (button == 1 || button == 2)) ||
                      (contextId == kUpgradeContextConverterReady && button == 2);
    // The shut-down request goes out before terminate(), and the program quits whether or not the
    // request succeeded.
    if (contextId == kUpgradeContextPowerCycle && button == 2) {
        logoutOfWindowManagerAndShutdown(true);
    }
    if (quit) {
        terminate();
    }
}

// With showDialog the session is asked to shut down with a prompt; without it the request is a
// log-out, not a silent shut-down.
bool VantrelwoodController::logoutOfWindowManagerAndShutdown(bool showDialog) {
    return ui::sendSessionRequest(showDialog ? ui::SessionRequest::kShutDownPrompt
                                             : ui::SessionRequest::kLogOut);
}

}  // namespace qmh::vantrelwood
