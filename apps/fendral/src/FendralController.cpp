// Start-up, the output-standard menu, output on and off, the image handed to the card and the
// Open command.
#include "fendral/FendralController.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QSlider>

#include "CardOutput.h"
#include "fendral/DisplayModes.h"
#include "fendral/FendralMovieView.h"
#include "hardware/HardwareDescription.h"
#include "hardware/HardwareUserlandAccess.h"
#include "media/FirstFrame.h"
#include "output/VideoOutput.h"
#include "prefs/UserDefaults.h"
#include "ui/Alert.h"
#include "ui/Controls.h"
#include "ui/OpenPanel.h"
#include "ui/Resources.h"

namespace qmh::fendral {

namespace {

constexpr const char* kCannotRunTitle = "Fendral cannot run";
constexpr const char* kNoHardwareMessage =
    "Quillmarsh Fendral requires Pellorin hardware installed.";
constexpr const char* kUnsupportedMessage =
    "Quillmarsh Fendral is not supported on this Pellorin model.";
constexpr const char* kOpenFailedTitle = "The selected file could not be opened.";
constexpr const char* kOpenFailedMessage =
    "Quillmarsh Fendral could not opened the selected file.  It may not be an image format "
    "that QuickTime understands.";

constexpr uint32_t kMaxSDWidth = 720;
// One 65536th of a frame below 50.0 (0x00320000), so the strict comparison in
// buildOutputStandardMenu counts 50 itself as a high rate.
constexpr uint32_t kHighFrameRateFloor = 0x0031FFFF;  // rates above it: 50 frames a second up

}  // namespace

// The outlets are copied, so the window has to fill them first; the user defaults are held by
// reference and must outlive the controller.
FendralController::FendralController(const FendralOutlets& outlets,
                                     prefs::UserDefaults& userDefaults, QObject* parent)
    : QObject(parent), o_(outlets), userDefaults_(userDefaults) {}

// The steps depend on each other: the card's description decides the menu, restoreSettings selects
// an entry in it, and loading the image needs that entry to know the size to fit. Without a usable
// card the settings and the image are still loaded, using the full menu the window laid out.
void FendralController::awakeFromNib() {
    videoOutputIsOn_ = false;
    autoBlendIsOn_ = false;
    setOpenMenuItemEnabled(true);
    disableKeyControls();

    bool usable = ConnectToDriverCore(&pellorinInstance_, nullptr);
    if (!usable) {
        ui::runAlert(kCannotRunTitle, kNoHardwareMessage, o_.window);
    } else {
        HardwareDescriptionRec description{};
        const IOReturn status = GetHardwareDescription(pellorinInstance_, &description);
        const uint32_t keyers = HardwareFlagInternalKeyer | HardwareFlagExternalKeyer;
        // A keyer of either kind is enough; a card with neither flag is turned away like one that
        // fails to describe itself.
        if (status != kIOReturnSuccess || (description.hardwareFlags & keyers) == 0) {
            usable = false;
            ui::runAlert(kCannotRunTitle, kUnsupportedMessage, o_.window);
        } else {
            buildOutputStandardMenu(description.supportedDisplayModes, description.hardwareFlags);
            // Both are switched off, then each on again for its own flag. applyStoredKeySetting
            // reads this state to decide whether a stored key may be selected.
            o_.internalKeyRadio->setEnabled(false);
            o_.externalKeyRadio->setEnabled(false);
            if (description.hardwareFlags & HardwareFlagInternalKeyer) {
                o_.internalKeyRadio->setEnabled(true);
            }
            if (description.hardwareFlags & HardwareFlagExternalKeyer) {
                o_.externalKeyRadio->setEnabled(true);
            }
        }
    }
    if (!usable) {
        o_.keyOffRadio->setEnabled(false);
        o_.externalKeyRadio->setEnabled(false);
        o_.internalKeyRadio->setEnabled(false);
        setOpenMenuItemEnabled(false);
    }
    // Termination is connected by the window, which owns the application's notifications.
    restoreSettings();
    loadInitialKeyImage();
    applyStoredKeySetting();
}

// Entries carry their table row as item data because skipped rows make the menu index differ from
// it: if NTSC is left out, PAL has index 0 but row 1.
void FendralController::buildOutputStandardMenu(uint64_t supportedModes, uint32_t flags) {
    ui::setSilently(o_.outputStandardMenu, [&] {
        o_.outputStandardMenu->clear();
        for (int row = 0; row < kFendralDisplayModeCount; ++row) {
            const FendralDisplayMode& m = fendralDisplayModes[size_t(row)];
            // One bit for each display-mode number: PAL, number 2, needs bit 2 (value 4) set.
            const bool supported = (supportedModes >> m.displayMode) & 1;
            const bool rgbRefusedAboveSD =
                m.width > kMaxSDWidth && (flags & HardwareFlagNoRGBAboveSD);
            // With this flag HD 1080p 50, 59.94 and 60 are left out. HD 1080i 60 stays, as its
            // frame rate is 30 (0x001E0000), and the 720p rows stay by their height.
            const bool rgbRefusedAtHighRate = (flags & HardwareFlagNoRGB1080HighRate) &&
                                              m.height == 1080 && m.frameRate > kHighFrameRateFloor;
            if (supported && !rgbRefusedAboveSD && !rgbRefusedAtHighRate) {
                o_.outputStandardMenu->addItem(QString::fromLatin1(m.name), row);
            }
        }
    });
}

void FendralController::restoreSettings() {
    ui::setSilently(o_.keyImageAboveCheck, [&] {
        o_.keyImageAboveCheck->setChecked(
            userDefaults_.boolForKey("KeyImageAboveIsSet").value_or(false));
    });
    const int64_t height = userDefaults_.integerForKey("DisplayModeHeight").value_or(0);
    const int64_t rate = userDefaults_.integerForKey("DisplayModeFrameRate").value_or(0);
    int index = -1;
    for (int row = 0; row < kFendralDisplayModeCount; ++row) {
        const FendralDisplayMode& m = fendralDisplayModes[size_t(row)];
        // Height and rate together differ in every row of the table, so the first match is the
        // only one. findData turns the row into a menu index, or -1 if this card's menu lacks it.
        if (m.height == height && m.frameRate == rate) {
            index = o_.outputStandardMenu->findData(row);
            break;
        }
    }
    // A missing setting or a standard the card lacks falls back to the first entry.
    ui::setSilently(o_.outputStandardMenu,
                    [&] { o_.outputStandardMenu->setCurrentIndex(index < 0 ? 0 : index); });

    const bool autoKey = userDefaults_.boolForKey("AutoKeyIsSet").value_or(false);
    ui::setSilently(o_.autoKeyRadio, [&] { o_.autoKeyRadio->setChecked(autoKey); });
    ui::setSilently(o_.manualKeyRadio, [&] { o_.manualKeyRadio->setChecked(!autoKey); });

    if (auto level = userDefaults_.integerForKey("ManualKeyValue")) {
        ui::setSilently(o_.manKeySlider, [&] { o_.manKeySlider->setValue(int(*level)); });
        ui::setSilently(o_.manKeySliderText,
                        [&] { o_.manKeySliderText->setText(QString::number(*level)); });
    }
    const std::pair<const char*, QLineEdit*> fields[] = {{"KeyTransitionValue", o_.keyTransition},
                                                         {"KeyOnTimeValue", o_.keyOnTime},
                                                         {"KeyOffTimeValue", o_.keyOffTime}};
    for (const auto& [key, field] : fields) {
        if (auto value = userDefaults_.integerForKey(key)) {
            ui::setSilently(field, [&] { field->setText(QString::number(*value)); });
        }
    }
}

// Tries the stored image, then the bundled one. A stored path that is gone, is a folder or can't
// be loaded is passed over without an alert.
void FendralController::loadInitialKeyImage() {
    const std::optional<std::string> stored = userDefaults_.stringForKey("InitialKeyImage");
    if (stored) {
        const QFileInfo file(QString::fromStdString(*stored));
        if (file.exists() && !file.isDir() && setMovieFile(file.filePath())) {
            return;
        }
    }
    // Goes through setMovieFile as well, so on success this path replaces the stored one.
    setMovieFile(QString::fromStdString(ui::pathForResource("Fendral Default Image", "psd")));
}

void FendralController::applyStoredKeySetting() {
    if (!userDefaults_.boolForKey("KeyEnabled").value_or(false)) {
        return;
    }
    const bool external = userDefaults_.boolForKey("ExternalKeyIsSet").value_or(false);
    QRadioButton* cell = external ? o_.externalKeyRadio : o_.internalKeyRadio;
    if (cell->isEnabled()) {
        o_.keySettingMatrix->selectCellAtRow(external ? 1 : 2);
        // Selecting a row from code is not a user's activation, so the handler is called directly.
        keySettingChanged(o_.keySettingMatrix);
    }
}

// Runs from the application's aboutToQuit. The int64_t casts choose the overload of store: a plain
// int would be ambiguous between bool and int64_t.
void FendralController::applicationWillTerminate() {
    store("KeyTransitionValue", int64_t(ui::intValueOf(o_.keyTransition->text())));
    store("KeyOnTimeValue", int64_t(ui::intValueOf(o_.keyOnTime->text())));
    store("KeyOffTimeValue", int64_t(ui::intValueOf(o_.keyOffTime->text())));
}

// Answers -1 when the menu is empty; the view's setMovieFile and videoOutputOnForMode both refuse
// that row.
int FendralController::selectedOutputStandard() const {
    bool ok = false;
    const int row = o_.outputStandardMenu->currentData().toInt(&ok);
    return ok ? row : -1;
}

// Shared by Open, drops and start-up. The view goes first: if it fails it keeps its old image, and
// neither the stored path nor the output changes.
bool FendralController::setMovieFile(const QString& path) {
    if (!o_.movieView->setMovieFile(path, selectedOutputStandard())) {
        return false;
    }
    store("InitialKeyImage", path);
    outputCurrentFrame();
    return true;
}

// Changing standard stops the running output before starting the new one. Asking for the standard
// already running does nothing and sends no frame.
void FendralController::videoOutputOnForMode(int row) {
    if (row < 0 || row >= kFendralDisplayModeCount) {
        return;
    }
    if (videoOutputIsOn_ && currentVideoOutputMode_ == row) {
        return;
    }
    videoOutputOff();
    const IOReturn status =
        VideoOutputOn(pellorinInstance_, fendralDisplayModes[size_t(row)].displayMode, 0, nullptr,
                      nullptr, 0, nullptr);
    if (status == kIOReturnSuccess) {
        // Set before outputCurrentFrame, which sends nothing while the flag is false. If the card
        // refuses, the output stays off, and currentVideoOutputMode_ keeps its old row, which
        // counts only while the flag is true.
        videoOutputIsOn_ = true;
        currentVideoOutputMode_ = row;
        outputCurrentFrame();
    }
}

void FendralController::videoOutputOff() {
    if (videoOutputIsOn_) {
        VideoOutputOff(pellorinInstance_);
        videoOutputIsOn_ = false;
    }
}

// Passes the address of the view's own buffer, which the next successful load replaces. While
// output is off it returns at once, so setMovieFile can call it in either state.
void FendralController::outputCurrentFrame() {
    if (!videoOutputIsOn_) {
        return;
    }
    void* buffer = nullptr;
    int width = 0, height = 0;
    o_.movieView->getImageGWorldStorage(&buffer, &width, &height);
    if (!buffer) {
        return;
    }
    drawFrameNow(pellorinInstance_, argbFrameRecord(buffer, uint32_t(width), uint32_t(height)));
}

bool FendralController::validateMenuItem(const QAction* item) const {
    return item == o_.openItem ? openMenuItemEnabled_ : true;
}

void FendralController::setOpenMenuItemEnabled(bool enabled) {
    openMenuItemEnabled_ = enabled;
    if (o_.openItem) {
        o_.openItem->setEnabled(validateMenuItem(o_.openItem));
    }
}

void FendralController::performOpen() {
    // Checked here too, for callers that don't come through the menu item.
    if (!openMenuItemEnabled_) {
        return;
    }
    const std::optional<QString> path = ui::runOpenPanel(
        [this](const QString& p) { return panelShouldShowFilename(p); }, o_.window);
    if (path && !setMovieFile(*path)) {
        ui::runAlert(kOpenFailedTitle, kOpenFailedMessage, o_.window);
    }
}

// Folders pass so that the user can move through them in the panel.
bool FendralController::panelShouldShowFilename(const QString& path) const {
    if (QFileInfo(path).isDir()) {
        return true;
    }
    return media::canOpenAsImageOrMovie(path.toStdString());
}

void FendralController::store(const char* key, bool value) {
    userDefaults_.setBool(key, value);
    userDefaults_.synchronize();
}

void FendralController::store(const char* key, int64_t value) {
    userDefaults_.setInteger(key, value);
    userDefaults_.synchronize();
}

// Needs a real QString: a string literal would choose the bool overload, because pointer to bool
// is a standard conversion and ranks before QString's constructor.
void FendralController::store(const char* key, const QString& value) {
    userDefaults_.setString(key, value.toStdString());
    userDefaults_.synchronize();
}

}  // namespace qmh::fendral
