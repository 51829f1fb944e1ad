// The main window per model: filling and placing the controls, the layout and its picture,
// the view refresh from the box, the Halvern poll and the sheet buttons.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "DeviceClasses.h"
#include "RoutingSources.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "prefs/UserDefaults.h"
#include "ui/Alert.h"
#include "ui/ButtonAlert.h"
#include "ui/Controls.h"
#include "ui/Resources.h"
#include "vantrelwood-utility/DviSettingsController.h"
#include "vantrelwood-utility/NtscConfigController.h"
#include "vantrelwood-utility/PopupItems.h"
#include "vantrelwood-utility/Texts.h"
#include "vantrelwood-utility/VantrelwoodController.h"
#include "vantrelwood-utility/VantrelwoodPreferencesController.h"
#include "vantrelwood-utility/WindowGeometry.h"

namespace qmh::vantrelwood {

namespace {

constexpr auto kHalvernPollInterval = std::chrono::seconds(1);

// Bit n of the mask stands for control n, so a mask of 5 (binary 101) shows controls 0 and 2. The
// shift is defined only while the control number is below the width of the mask.
bool visible(const _ModelViewParameters& row, uint32_t control) {
    return (row.visibleControlMask >> control) & 1;
}

// The width a control has of its own: a popup's is its longest item's, a button's at least the
// design's.
int ownWidth(const QWidget* control) {
    if (const auto* popup = qobject_cast<const QComboBox*>(control)) {
        return naturalPopupWidth(popup);
    }
    return std::max(control->sizeHint().width(), kButtonMinimumWidth);
}

}  // namespace

// Resets each control from the row of the current model, which must be set because it is
// dereferenced at once. Popups are emptied and refilled, so their selection is lost and
// readDeviceIntoView has to select the device's values again afterwards.
void VantrelwoodController::configureViewForModel() {
    const _ModelViewParameters& row = *currentModelViewParameters_;
    const bool isUsable = usable();
    // This button is handled apart from the controlPointers_ loop here, in disableView and in
    // changeToInterfaceLayout. A change to how controls are enabled has to cover it as well.
    if (o_.buttonNtscConfig) {
        o_.buttonNtscConfig->setEnabled(isUsable);
    }
    for (uint32_t n = 0; n < kControlCount; ++n) {
        QWidget* control = controlPointers_[n];
        if (!control) {
            continue;
        }
        const bool shown = visible(row, n);
        control->setVisible(shown);
        // A hidden control is disabled too, and a shown one still needs a usable device.
        control->setEnabled(shown && isUsable);
        auto* popup = qobject_cast<QComboBox*>(control);
        if (n == kButtonDviSettings || !popup) {
            continue;
        }
        // QComboBox emits currentIndexChanged when clearing or adding the first item moves the
        // index, so the refill goes through setSilently like the other popup changes made by code.
        ui::setSilently(popup, [&] {
            popup->clear();
            for (const PopupItem& item : popupItems(row, n, currentLocale_)) {
                popup->addItem(item.title, item.tag);
            }
        });
    }
}

void VantrelwoodController::disableView() {
    for (QWidget* control : controlPointers_) {
        if (control) {
            control->setEnabled(false);
        }
    }
    if (o_.buttonNtscConfig) {
        o_.buttonNtscConfig->setEnabled(false);
    }
}

// Finds the item by the tag stored as its data, not by its position, so the order of items may
// differ between models. A tag with no item leaves the present selection standing.
void VantrelwoodController::selectPopupItem(uint32_t control, uint32_t tag) {
    auto* popup = qobject_cast<QComboBox*>(controlPointers_[control]);
    if (!popup) {
        return;
    }
    const int index = popup->findData(tag);
    if (index >= 0) {
        ui::setSilently(popup, [&] { popup->setCurrentIndex(index); });
    }
}

// Appends at the end of the popup and only when no item has the tag yet, so repeated calls add no
// duplicates.
void VantrelwoodController::addItemWithTag(uint32_t tag, const QString& name, uint32_t control) {
    auto* popup = qobject_cast<QComboBox*>(controlPointers_[control]);
    if (popup && popup->findData(tag) < 0) {
        ui::setSilently(popup, [&] { popup->addItem(name, tag); });
    }
}

void VantrelwoodController::removeItemWithTag(uint32_t tag, uint32_t control) {
    auto* popup = qobject_cast<QComboBox*>(controlPointers_[control]);
    if (!popup) {
        return;
    }
    const int index = popup->findData(tag);
    if (index >= 0) {
        ui::setSilently(popup, [&] { popup->removeItem(index); });
    }
}

// Applies the mode flags to enabling, picture, geometry and window size. The flags come from
// readDeviceIntoView, so a refresh calls this before reading, with the earlier flags, and again
// afterwards with the new ones. It also works with no device, using whatever row is current.
void VantrelwoodController::changeToInterfaceLayout() {
    const _ModelViewParameters& row = *currentModelViewParameters_;
    // The digital mode wins: if both flags were set, the result would be 2.
    const uint32_t mode = inDigitalToDigitalMode_ ? 2 : inAnalogDviMode_ ? 1 : 0;
    auto enable = [this](uint32_t control, bool on) {
        if (controlPointers_[control]) {
            controlPointers_[control]->setEnabled(on);
        }
    };
    const VantrelwoodModelID model = currentDevice_ ? currentDevice_->getVantrelwoodModel() : 0;
    if (!usable()) {
        enable(kPopupAnalogInType, false);
        enable(kPopupAnalogOutSource, false);
        enable(kPopupDVIOutSource, false);
    } else if (inDigitalToDigitalMode_) {
        enable(kPopupAnalogInType, false);
        enable(kPopupAnalogOutSource, true);
        enable(kPopupDVIOutSource, false);
    } else {
        enable(kPopupAnalogInType, true);
        enable(kPopupAnalogOutSource, true);
        enable(kPopupDVIOutSource, model == kModelID_Halvern);
    }
    uint32_t layout = mode;
    // The analog DVI layout falls back to layout 0 without a device and for these three models.
    // For example, mode 1 on a Lumo gives layout 0, while mode 2 passes through unchanged on every
    // model.
    if (mode == 1 && (currentDevice_ == nullptr || model == kModelID_Vantrelwood ||
                      model == kModelID_Lumo || model == kModelID_Zavi)) {
        layout = 0;
    }
    currentLayout_ = layout;
    uint64_t picture = row.layoutImage[layout];
    // The layout is stored before the capture card check, which replaces only the picture and
    // leaves the layout number alone.
    storeLastView(layout);
    if (currentDevice_ && currentDevice_->inCaptureCardMode()) {
        picture = row.captureCardImage;
    }
    currentBackground_ = QString::fromUtf8(layoutImageStrings[picture]);

    // Popups must already be filled here, because ownWidth measures their longest item. That is
    // why configureViewForModel runs before this method in a refresh.
    for (uint32_t n = 0; n < kControlCount; ++n) {
        if (QWidget* control = controlPointers_[n]) {
            control->setGeometry(controlFrame(row, n, ownWidth(control)));
        }
    }
    if (o_.buttonNtscConfig) {
        o_.buttonNtscConfig->setGeometry(levelsButtonFrame(row, ownWidth(o_.buttonNtscConfig)));
    }
    const QSize size = contentSize(row);
    if (o_.imageBackground) {
        const std::string path = ui::resourcesFolder() + "/" + layoutImageStrings[picture];
        o_.imageBackground->setPixmap(QPixmap(QString::fromStdString(path)));
        o_.imageBackground->setGeometry(QRect(QPoint(0, 0), size));
    }
    // Only a change of model changes the window's size; Qt keeps the top-left corner, so the
    // top edge stays.
    if (o_.content && o_.content->size() != size) {
        o_.content->setFixedSize(size);
        // Only a top-level window is resized to fit; inside another widget the parent decides the
        // size.
        if (o_.mainWindow && o_.mainWindow->isWindow()) {
            o_.mainWindow->adjustSize();
        }
    }
}

// Reads the whole "Profiles" dictionary, replaces one entry in a copy and writes the copy back, so
// the other entries survive. A stored value that is not a dictionary is replaced by one holding
// only this entry. Layout 2 is saved as the text "2".
void VantrelwoodController::storeLastView(uint32_t layout) {
    std::optional<plist::Value> stored = userDefaults_.valueForKey("Profiles");
    if (!stored) {
        userDefaults_.setValue("Profiles", plist::Value(plist::Dictionary{}));
        userDefaults_.synchronize();
        stored = plist::Value(plist::Dictionary{});
    }
    const plist::Dictionary* profiles = stored->asDictionary();
    plist::Dictionary copy = profiles ? *profiles : plist::Dictionary{};
    copy.insert_or_assign("LastView", plist::Value(std::to_string(layout)));
    userDefaults_.setValue("Profiles", plist::Value(std::move(copy)));
    userDefaults_.synchronize();
}

// Needs a device and filled popups. Stops at the first call that fails and returns false, leaving
// the popups already selected as they are; the caller then shows an alert and drops the device.
bool VantrelwoodController::readDeviceIntoView() {
    VantrelwoodDevice* device = currentDevice_;
    const _ModelViewParameters& row = *currentModelViewParameters_;
    if (resetGainAfterFirmwareUpdate_) {
        // Cleared before the writes, so a failed reset is not tried again on the next refresh.
        resetGainAfterFirmwareUpdate_ = false;
        if (!device->setAnalogComponentOutGain(0, 0, 0) ||
            !device->setAnalogCompositeOutGain(0, 0)) {
            return false;
        }
    }
    _VantrelwoodPort port{kPortType_AnalogVideo, kPortDirection_In, 0, 0};
    if (!device->getAnalogVideoInPort(&port)) {
        return false;
    }
    selectPopupItem(kPopupAnalogInType, port.value);
    uint32_t colourspace = 0;
    if (!device->getDuallinkInputColourspace(&colourspace)) {
        return false;
    }
    selectPopupItem(kPopupSDIDLColourspace, colourspace);
    port = {kPortType_AnalogVideo, kPortDirection_Out, 0, 0};
    if (!device->getAnalogVideoOutSrc(&port)) {
        return false;
    }
    selectPopupItem(kPopupAnalogOutSource, port.value);
    port = {kPortType_SdiVideo, kPortDirection_Out, 0, 0};
    if (!device->getSdiVideoOutSrc(&port)) {
        return false;
    }
    selectPopupItem(kPopupSDIOutSource, port.value);
    // Both flags are bit tests on the SDI output source just read: one bit in common with the mask
    // is enough. They have to be set before the down-convert and DVI steps below, which depend on
    // them.
    inDigitalToDigitalMode_ = (port.value & kDigitalSdiSources) != 0;
    downconverterEnabled_ = (port.value & kDownconvertedSources) != 0;
    // The item goes only from the present filling of the popup; the next configureViewForModel
    // fills it anew from the model's row.
    if ((row.analogOutSourceMask & 0x40) && !downconverterEnabled_) {
        removeItemWithTag(kAnalogOutDownConvert, kPopupAnalogOutSource);
    }
    // Cleared first, so that a value from an earlier device or mode does not linger on other
    // models or in digital mode.
    inAnalogDviMode_ = false;
    if (device->getVantrelwoodModel() == kModelID_Halvern) {
        port = {kPortType_DviVideo, kPortDirection_Out, 0, 0};
        if (!getDviVideoOutSrc(device, &port)) {
            return false;
        }
        selectPopupItem(kPopupDVIOutSource, port.value);
        if (inDigitalToDigitalMode_) {
            controlPointers_[kPopupDVIOutSource]->setEnabled(false);
        } else {
            controlPointers_[kPopupDVIOutSource]->setEnabled(true);
            inAnalogDviMode_ = port.value == kDviFromAnalog;
        }
    }
    // The inputs are not read when reading the outputs fails.
    return getAudioOutputSources() && getAudioInputDestinations();
}

// Brings the window in line with the current device. Each path picks an ending: kNoBox drops the
// device, kNoDeviceView disables the view, and kFinished goes straight to the menus. New paths
// should set the ending rather than do that work themselves, so that loadingProfile_ is cleared in
// the same way.
void VantrelwoodController::updateViewForNewDeviceSettings() {
    RefreshEnd end = RefreshEnd::kFinished;
    if (currentDevice_ == nullptr) {
        stopHalvernPollTimer();
        changeToInterfaceLayout();
        end = RefreshEnd::kNoDeviceView;
    } else {
        currentModelViewParameters_ = modelViewParametersFor(currentDevice_->getVantrelwoodModel());
        if (currentDevice_->inCaptureCardMode()) {
            configureViewForModel();
            changeToInterfaceLayout();
            end = RefreshEnd::kNoDeviceView;
        } else {
            configureViewForModel();
            changeToInterfaceLayout();
            // Engineering mode waives the firmware check, but not the need for a programmed FPGA.
            if (currentDevice_->fpgaIsProgrammed() &&
                (currentDevice_->firmwareIsSupported() || inEngineeringMode_)) {
                if (readDeviceIntoView()) {
                    if (currentDevice_->getVantrelwoodModel() == kModelID_Halvern) {
                        startHalvernPollTimer();
                    }
                    if (loadingProfile_ && profileLoadFailed_) {
                        ui::runAlert(text(23), text(24), o_.mainWindow);
                    }
                    loadingProfile_ = false;
                    // Second pass: the read may have changed the mode flags, and with them the
                    // layout, the picture and which popups are enabled.
                    changeToInterfaceLayout();
                    end = RefreshEnd::kFinished;
                } else {
                    ui::runAlert(text(0), text(2), o_.mainWindow);
                    end = RefreshEnd::kNoBox;
                }
            } else if (updatingFirmware_) {
                end = RefreshEnd::kNoBox;
            } else {
                end = offerFirmwareUpdate();
                // This ending returns at once and skips the profile menu and preferences item
                // below.
                if (end == RefreshEnd::kFinished) {
                    loadingProfile_ = false;
                    return;
                }
            }
        }
    }
    if (end == RefreshEnd::kNoBox) {
        loadingProfile_ = false;
        changeToVantrelwoodDevice(nullptr);
    } else if (end == RefreshEnd::kNoDeviceView) {
        loadingProfile_ = false;
        updateViewForNoDevice();
    }
    buildProfileMenu();
    if (o_.preferencesMenuItem) {
        o_.preferencesMenuItem->setEnabled(usable());
    }
}

void VantrelwoodController::updateViewForNoDevice() {
    disableView();
    // Sheets are opened with a device pointer, so those still open are closed when the view has no
    // device.
    for (DeviceSheet* sheet : deviceSheets_) {
        if (sheet->sheetOpen()) {
            sheet->closeSheetForInstance();
        }
    }
    buildProfileMenu();
    if (o_.preferencesMenuItem) {
        o_.preferencesMenuItem->setEnabled(false);
    }
}

// Stops a running timer first. Overwriting its handle would leave it firing with no way to remove
// it, and every successful Halvern refresh comes through here.
void VantrelwoodController::startHalvernPollTimer() {
    stopHalvernPollTimer();
    halvernCapturePoll_ = runloop::RunLoop::current().addTimer(
        kHalvernPollInterval, kHalvernPollInterval, [this] { pollVantrelwoodHalvern(); });
}

void VantrelwoodController::stopHalvernPollTimer() {
    if (halvernCapturePoll_) {
        runloop::RunLoop::current().remove(halvernCapturePoll_);
        halvernCapturePoll_ = {};
    }
}

// Watches for a Halvern going into capture card mode and otherwise does nothing until the next
// tick. The refresh then takes the capture card path, which does not start the timer again.
void VantrelwoodController::pollVantrelwoodHalvern() {
    if (currentDevice_ && currentDevice_->getVantrelwoodModel() == kModelID_Halvern &&
        currentDevice_->inCaptureCardMode()) {
        stopHalvernPollTimer();
        updateViewForNewDeviceSettings();
    }
}

void VantrelwoodController::openNtscConfigSheet() {
    if (!ntscConfigController || ntscConfigController->sheetOpen() || !usable()) {
        env_.beep();
        return;
    }
    uint32_t kind = kAnalogInputNone;
    _VantrelwoodPort port{0, 0, 0, 0};
    // In digital mode, or when the port can't be read, the sheet still opens with
    // kAnalogInputNone. The value is compared whole, not bit by bit: 2 gives composite, but 3
    // gives none.
    if (!inDigitalToDigitalMode_ && currentDevice_->getAnalogVideoInPort(&port)) {
        kind = port.value == 1   ? kAnalogInputComponent
               : port.value == 2 ? kAnalogInputComposite
               : port.value == 4 ? kAnalogInputSVideo
                                 : kAnalogInputNone;
    }
    ntscConfigController->openSheetForInstance(currentDevice_, kind, o_.mainWindow, this);
}

void VantrelwoodController::openDviSettingsSheet() {
    // The cast gives null for a null device as well as for another model, so one test on halvern
    // covers both.
    auto* halvern = dynamic_cast<VantrelwoodDeviceHalvern*>(currentDevice_);
    if (!dviSettingsController || dviSettingsController->sheetOpen() || !usable() || !halvern) {
        env_.beep();
        return;
    }
    dviSettingsController->openSheetForInstance(halvern, o_.mainWindow, this);
}

void VantrelwoodController::openDevicePreferencesSheet() {
    if (!vwPreferencesController || vwPreferencesController->sheetOpen() || !usable()) {
        env_.beep();
        return;
    }
    vwPreferencesController->openSheetForInstance(currentDevice_, o_.mainWindow, this);
}

}  // namespace qmh::vantrelwood
