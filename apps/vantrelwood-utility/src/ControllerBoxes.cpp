// Start-up, the connected boxes and the current one, the device menu, renaming and quitting.
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "DeviceClasses.h"
#include "converter/VantrelwoodProfileManager.h"
#include "converter/XsvfPorts.h"
#include "runloop/CFBase.h"
#include "ui/Alert.h"
#include "ui/ButtonAlert.h"
#include "vantrelwood-utility/GenericMsgDlgController.h"
#include "vantrelwood-utility/SheetDialog.h"
#include "vantrelwood-utility/Texts.h"
#include "vantrelwood-utility/VantrelwoodController.h"

namespace qmh::vantrelwood {

namespace {

QString fromU16(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

// Limits of a box's name in UTF-16 units: the label sizes of the models.
uint32_t nameLimitOf(VantrelwoodModelID model) {
    return (model == kModelID_Vantrelwood || model == kModelID_Lumo) ? 15 : 31;
}

constexpr auto kLaunchDelay = std::chrono::milliseconds(100);

}  // namespace

// Controls are reached by their position in this table, so the order is part of its meaning. A
// list shorter than kControlCount would still compile and leave null pointers at the end.
std::array<QWidget*, kControlCount> VantrelwoodOutlets::controlTable() const {
    return {popupXlr1And2DeembedFrom,  popupXlr3And4DeembedFrom,   popupRca1And2DeembedFrom,
            popupRca3And4DeembedFrom,  popupRca5And6DeembedFrom,   popupAes1And2DeembedFrom,
            popupAes3And4DeembedFrom,  popupAes5And6DeembedFrom,   popupAes7And8DeembedFrom,
            popupAes9And10DeembedFrom, popupAes11And12DeembedFrom, popupXlr1And2EmbedInto,
            popupXlr3And4EmbedInto,    popupAes1And2EmbedInto,     popupAes3And4EmbedInto,
            popupAes5And6EmbedInto,    popupAes7And8EmbedInto,     popupAes9And10EmbedInto,
            popupAes11And12EmbedInto,  popupAnalogInType,          popupAnalogOutSource,
            popupSDIOutSource,         popupSDIDLColourspace,      popupDVIOutSource,
            buttonDviSettings,         popupFirmwareSubtype};
}

// The refCon is the controller passed as this when the watch was installed, which is what makes
// the cast from void* valid. A null result means that the box was refused.
void* DeviceAddedCallback(void* instance, void* refCon) {
    return static_cast<VantrelwoodController*>(refCon)->deviceInstanceAdded(
        static_cast<VantrelwoodInstanceRec*>(instance));
}

void* DeviceRemovedCallback(void* instance, void* refCon) {
    return static_cast<VantrelwoodController*>(refCon)->deviceInstanceRemoved(
        static_cast<VantrelwoodInstanceRec*>(instance));
}

VantrelwoodController::VantrelwoodController(const VantrelwoodOutlets& outlets,
                                             prefs::UserDefaults& userDefaults,
                                             ControllerEnvironment environment, QObject* parent)
    : QObject(parent), o_(outlets), userDefaults_(userDefaults), env_(std::move(environment)) {}

// Can follow applicationWillTerminate, which has already released the boxes: releaseDevices then
// finds empty lists. The tests below cover a controller whose watch was never installed.
VantrelwoodController::~VantrelwoodController() {
    // The timer's callback captures this, so it must not outlive the controller.
    if (launchDelay_) {
        runloop::RunLoop::current().remove(launchDelay_);
    }
    releaseDevices();
    // The program keeps its watch to the end of the process; a controller that ends earlier
    // (tests) gives it back.
    if (vantrelwoodNotification_.deviceAddedNotificationIterator != 0) {
        IOObjectRelease(vantrelwoodNotification_.deviceAddedNotificationIterator);
    }
    if (vantrelwoodNotification_.notificationPort != nullptr) {
        IONotificationPortDestroy(vantrelwoodNotification_.notificationPort);
    }
    if (vantrelwoodNotification_.driverMatchingDictionary != nullptr) {
        CFRelease(vantrelwoodNotification_.driverMatchingDictionary);
    }
}

QString VantrelwoodController::text(uint64_t table, uint64_t id) const {
    return tableText(table, id, currentLocale_);
}

bool VantrelwoodController::usable() const {
    return currentDevice_ != nullptr && currentDevice_->isHardwareUsable();
}

// With no current box the smaller limit applies, which fits every model.
uint32_t VantrelwoodController::nameLimit() const {
    return currentDevice_ ? nameLimitOf(currentDevice_->getVantrelwoodModel()) : 15;
}

// Brings the controller to its state without a box: modes read from the environment, control table
// filled, and the view laid out and disabled. It must run before the launch delay ends, since the
// arrival of a box relies on all of this.
void VantrelwoodController::awakeFromNib() {
    currentLocale_ = 0;
    migrateHardwareProfiles();
    if (env_.controlAndShiftHeld && env_.controlAndShiftHeld()) {
        inEngineeringMode_ = true;
    }
    // The option counts just when it is the sole argument; "-ug" together with anything else
    // starts a normal run.
    if (env_.arguments.size() == 2 && env_.arguments[1] == QStringLiteral("-ug")) {
        runningToUpgradeFirmware_ = true;
    }
    controlPointers_ = o_.controlTable();
    prepareFirmwareLayer();
    currentDevice_ = nullptr;
    vantrelwoodDevices_.clear();
    updatingFirmware_ = false;
    resetGainAfterFirmwareUpdate_ = false;
    loadingProfile_ = false;
    currentLayout_ = 0;
    // With no box present the layout of the plain Vantrelwood stands in, so the view has valid
    // parameters from the start.
    currentModelViewParameters_ = &modelViewVantrelwood;
    configureViewForModel();
    changeToInterfaceLayout();
    disableView();
    // Each device is given this pointer when it is made, so the manager must exist before the
    // watch is installed.
    profileManager_ = std::make_unique<VantrelwoodProfileManager>(userDefaults_);
    if (runningToUpgradeFirmware_ && o_.mainWindow) {
        o_.mainWindow->activateWindow();
        o_.mainWindow->raise();
    }
}

void VantrelwoodController::applicationDidFinishLaunching() {
    buildProfileMenu();
    buildDeviceMenu();
    if (o_.preferencesMenuItem) {
        o_.preferencesMenuItem->setEnabled(false);
    }
    launchDelay_ = runloop::RunLoop::current().addTimer(kLaunchDelay, {}, [this] {
        // Cleared first, so the destructor does not try to remove a timer that has already fired.
        launchDelay_ = {};
        applicationReallyFinishedLaunching();
    });
}

void VantrelwoodController::applicationReallyFinishedLaunching() {
    // Boxes reported from inside the install call find this flag set: the first listed one becomes
    // current and the rest join the list without a question. Later arrivals ask whether to switch.
    initialising_ = true;
    watchInstalled_ = Vantrelwood_InstallNotification(
        &vantrelwoodNotification_, &DeviceAddedCallback, this, &DeviceRemovedCallback, this);
    // Without the watch no box could ever appear, so the program tells the user and ends.
    if (!watchInstalled_) {
        ui::runAlert(text(0), text(1), o_.mainWindow);
        initialising_ = false;
        env_.terminate();
        return;
    }
    // In an upgrade run currentDevice_ is set by a Halvern or a Zavi alone, so other connected
    // models still lead to the request for a cable.
    if (runningToUpgradeFirmware_ && currentDevice_ == nullptr) {
        showConnectCableSheet();
    }
    initialising_ = false;
}

// Takes a box in one of three ways: refused with null when its model is unknown, kept unlisted in
// an upgrade run, or listed in a normal run. Every accepted box is owned by one of the two lists,
// and releaseDevices goes through both to give the driver handles back.
VantrelwoodInstanceRec* VantrelwoodController::deviceInstanceAdded(
    VantrelwoodInstanceRec* instance) {
    VantrelwoodModelID model = 0;
    if (!Vantrelwood_GetModelID(instance, &model) || modelViewParametersFor(model) == nullptr) {
        return nullptr;
    }
    std::unique_ptr<VantrelwoodDevice> made =
        makeDeviceOfModel(model, instance, profileManager_.get(), this);
    if (made == nullptr) {
        return nullptr;
    }
    // The plain pointer is taken now because the unique_ptr is empty once it has been moved into a
    // list. The object itself stays where it is.
    VantrelwoodDevice* device = made.get();
    // An upgrade goes straight to the download: the box is made current without
    // initialiseHardware, the title or the menu. The open message sheet is closed first, since the
    // awaited box has come.
    if (runningToUpgradeFirmware_ && (model == kModelID_Halvern || model == kModelID_Zavi)) {
        if (genericMsgDlgController && genericMsgDlgController->sheetIsOpen()) {
            genericMsgDlgController->closeSheet(false);
        }
        unlistedDevices_.push_back(std::move(made));
        currentModelViewParameters_ = modelViewParametersFor(model);
        closeSheetsOfCurrentDevice();
        currentDevice_ = device;
        // A download that fails ends the program, yet the instance is still returned as accepted:
        // the object is in the unlisted list and releaseDevices will release it.
        if (!downloadFirmware()) {
            env_.terminate();
        }
        return instance;
    }
    device->initialiseHardware();
    // Other models met during an upgrade run are kept so that their handles are released at the
    // end, but they never become current.
    if (runningToUpgradeFirmware_) {
        unlistedDevices_.push_back(std::move(made));
        return instance;
    }
    vantrelwoodDevices_.push_back(std::move(made));
    bool makeCurrent = false;
    if (currentDevice_ == nullptr) {
        makeCurrent = true;
    } else if (!initialising_) {
        const QString message =
            formatText(QStringLiteral("Do you want to switch to Vantrelwood '%@'?"),
                       {fromU16(device->getName())});
        // The result is the index of the button pressed, so 0 stands for Yes.
        makeCurrent = ui::runButtonAlert({ui::AlertStyle::kInformational,
                                          QStringLiteral("New Vantrelwood Detected"),
                                          message,
                                          {QStringLiteral("Yes"), QStringLiteral("No")}},
                                         o_.mainWindow) == 0;
    }
    if (makeCurrent) {
        changeToVantrelwoodDevice(device);
    }
    // Needed even when the box was not made current, so that its name appears in the menu.
    buildDeviceMenu();
    return instance;
}

// Finds the object by its driver handle, first among the listed boxes and then among those of an
// upgrade run. No other box moves up: if A is current and B is listed too, removing A leaves B in
// the menu unchecked and no current box, and the next arrival becomes current without a question.
VantrelwoodInstanceRec* VantrelwoodController::deviceInstanceRemoved(
    VantrelwoodInstanceRec* instance) {
    const auto ofInstance = [instance](const std::unique_ptr<VantrelwoodDevice>& d) {
        return d->getDriverInstance() == instance;
    };
    if (auto listed = std::ranges::find_if(vantrelwoodDevices_, ofInstance);
        listed != vantrelwoodDevices_.end()) {
        {
            // Taken out of the list before the change, because changeToVantrelwoodDevice rebuilds
            // the menu from that list. The object lives to the end of this block, so the sheets
            // that are closed on the way can still use their box.
            const std::unique_ptr<VantrelwoodDevice> device = std::move(*listed);
            vantrelwoodDevices_.erase(listed);
            if (device.get() == currentDevice_) {
                changeToVantrelwoodDevice(nullptr);
            }
        }  // the object goes before the menu is built again
        buildDeviceMenu();
        return instance;
    }
    // A box of an upgrade run is not listed; it must not stay current once gone.
    if (auto unlisted = std::ranges::find_if(unlistedDevices_, ofInstance);
        unlisted != unlistedDevices_.end()) {
        const std::unique_ptr<VantrelwoodDevice> device = std::move(*unlisted);
        unlistedDevices_.erase(unlisted);
        if (device.get() == currentDevice_) {
            closeSheetsOfCurrentDevice();
            currentDevice_ = nullptr;
        }
    }
    return instance;
}

// The pointers are borrowed: each is valid until its box is removed or the devices are released.
std::vector<VantrelwoodDevice*> VantrelwoodController::devices() const {
    std::vector<VantrelwoodDevice*> listed;
    for (const std::unique_ptr<VantrelwoodDevice>& device : vantrelwoodDevices_) {
        listed.push_back(device.get());
    }
    return listed;
}

void VantrelwoodController::closeSheetsOfCurrentDevice() {
    closeNameSheet();
    for (DeviceSheet* sheet : deviceSheets_) {
        if (sheet->sheetOpen()) {
            sheet->closeSheetForInstance();
        }
    }
}

// A second registration of the same sheet is ignored. The list holds plain pointers and owns
// nothing, so a registered sheet must stay alive while the controller can still walk the list.
void VantrelwoodController::registerDeviceSheet(DeviceSheet* sheet) {
    if (std::ranges::find(deviceSheets_, sheet) == deviceSheets_.end()) {
        deviceSheets_.push_back(sheet);
    }
}

// Null is allowed and leaves the window without a box. Choosing the box that is already current
// runs the same steps, so its open sheets are closed as well.
void VantrelwoodController::changeToVantrelwoodDevice(VantrelwoodDevice* device) {
    // A sheet serves the box that was current: it goes before that box does.
    if (currentDevice_ != nullptr) {
        closeSheetsOfCurrentDevice();
    }
    if (device) {
        setWindowTitle(fromU16(device->getDefaultName()), fromU16(device->getName()));
    } else {
        setWindowTitle(std::nullopt, std::nullopt);
    }
    // Set before the menu is rebuilt, which takes its check mark and the rename item from the
    // current box.
    currentDevice_ = device;
    updateViewForNewDeviceSettings();
    buildDeviceMenu();
}

// A box that still has its default name shows it once: "Vantrelwood" for both gives "Vantrelwood",
// while the name "Studio A" gives "Vantrelwood - Studio A". No device name gives the application's
// title. The suffix of engineering mode is added to whichever was chosen.
void VantrelwoodController::setWindowTitle(const std::optional<QString>& defaultName,
                                           const std::optional<QString>& deviceName) {
    QString title;
    if (!deviceName) {
        title = QString::fromUtf8(kApplicationTitle);
    } else if (defaultName && *deviceName == *defaultName) {
        title = *defaultName;
    } else {
        title =
            formatText(QStringLiteral("%@ - %@"), {defaultName.value_or(QString()), *deviceName});
    }
    if (inEngineeringMode_) {
        title += QString::fromUtf8(kTestModeSuffix);
    }
    // The plain title is kept here; the window receives a converted form, so the two strings need
    // not be equal.
    windowTitle_ = title;
    if (o_.mainWindow) {
        o_.mainWindow->setWindowTitle(literalWindowTitle(title));
    }
}

void VantrelwoodController::refreshTitleFromCurrent() {
    if (currentDevice_) {
        setWindowTitle(fromU16(currentDevice_->getDefaultName()),
                       fromU16(currentDevice_->getName()));
    } else {
        setWindowTitle(std::nullopt, std::nullopt);
    }
}

void VantrelwoodController::buildDeviceMenu() {
    if (!o_.deviceMenu) {
        return;
    }
    // The menu is rebuilt from inside an item's own action: the items go once that returns.
    for (QAction* item : o_.deviceMenu->actions()) {
        o_.deviceMenu->removeAction(item);
        item->deleteLater();
    }
    // The rename item is left out, not greyed, when there is no box or its hardware cannot be
    // used.
    if (usable()) {
        QAction* rename = o_.deviceMenu->addAction(QString::fromUtf8(kRenameItemTitle));
        rename->setEnabled(true);
        connect(rename, &QAction::triggered, this, [this] { renameDevice(); });
        o_.deviceMenu->addSeparator();
    }
    for (size_t i = 0; i < vantrelwoodDevices_.size(); ++i) {
        VantrelwoodDevice* device = vantrelwoodDevices_[i].get();
        QAction* item = o_.deviceMenu->addAction(literalMenuTitle(fromU16(device->getName())));
        // The item carries the box's index in the list. After any change to the list the menu must
        // be rebuilt, or an item could select a different box.
        item->setData(int(i));
        item->setCheckable(true);
        item->setChecked(device == currentDevice_);
        connect(item, &QAction::triggered, this, [this, item] { deviceChanged(item); });
    }
}

void VantrelwoodController::deviceChanged(QAction* item) {
    // A missing item becomes -1, and an index beyond the list is refused in the same way, with a
    // beep.
    const int tag = item ? item->data().toInt() : -1;
    if (tag >= 0 && size_t(tag) < vantrelwoodDevices_.size()) {
        changeToVantrelwoodDevice(vantrelwoodDevices_[size_t(tag)].get());
    } else {
        env_.beep();
    }
}

void VantrelwoodController::runNameSheet() {
    if (auto* sheet = dynamic_cast<SheetDialog*>(o_.renameSheet)) {
        sheet->showSheet();
    } else if (o_.renameSheet) {
        o_.renameSheet->open();
    }
    nameSheetOpen_ = true;
}

// The name sheet also serves the creation of profiles, so an open sheet blocks this call. The
// purpose and the box are noted before the sheet is shown, as its buttons are routed by the
// purpose and the box is compared again on OK.
void VantrelwoodController::renameDevice() {
    if (!usable() || nameSheetOpen_) {
        env_.beep();
        return;
    }
    o_.renameNotes->setText(formatText(text(28), {QString::number(nameLimit())}));
    o_.renameNameEntered->setText(fromU16(currentDevice_->getName()));
    nameSheetPurpose_ = NameSheetPurpose::kRename;
    nameSheetDevice_ = currentDevice_;
    runNameSheet();
}

void VantrelwoodController::controlTextDidChange() {
    if (nameSheetPurpose_ != NameSheetPurpose::kRename) {
        return;
    }
    const QString typed = o_.renameNameEntered->text();
    const int limit = int(nameLimit());
    // With a limit of 15, a sixteenth unit is cut off with a beep. Setting the shorter text cannot
    // start a loop, because a text within the limit passes this test.
    if (typed.size() > limit) {
        o_.renameNameEntered->setText(cutToUnits(typed, limit));
        env_.beep();
    }
}

// A button whose tag is 1 means OK; a null or any other button cancels. A name that is empty or
// too long brings an alert and leaves the sheet open for correction.
void VantrelwoodController::renameDeviceDone(QObject* button) {
    const bool ok = button && button->property("tag").toInt() == 1;
    // The sheet serves the box it was opened for, and only while that box is current.
    if (!ok || nameSheetDevice_ == nullptr || nameSheetDevice_ != currentDevice_ || !usable()) {
        closeNameSheet();
        return;
    }
    const QString name = o_.renameNameEntered->text();
    const uint32_t limit = nameLimit();
    // Both sides count UTF-16 units, so a character outside the basic plane uses two of them.
    if (name.size() > qsizetype(limit)) {
        ui::runAlert(text(31), formatText(text(33), {QString::number(limit)}), o_.mainWindow);
        return;
    }
    if (name.isEmpty()) {
        ui::runAlert(text(31), text(32), o_.mainWindow);
        return;
    }
    // A failed write is reported, but the steps below still run: menu and title are built from the
    // name the device object now gives, and the sheet closes.
    if (!currentDevice_->setName(name.toStdU16String())) {
        ui::runAlert(text(0), text(29), o_.mainWindow);
    }
    buildDeviceMenu();
    refreshTitleFromCurrent();
    closeNameSheet();
}

// Purpose and box are cleared even when the sheet is not open, so this can be called at any time.
void VantrelwoodController::closeNameSheet() {
    nameSheetPurpose_ = NameSheetPurpose::kNone;
    nameSheetDevice_ = nullptr;
    if (!nameSheetOpen_) {
        return;
    }
    // Cleared before the sheet is ended: should the closing be reported back here, the purpose is
    // already kNone and the call returns above.
    nameSheetOpen_ = false;
    if (auto* sheet = dynamic_cast<SheetDialog*>(o_.renameSheet)) {
        sheet->endSheet();
    } else if (o_.renameSheet) {
        o_.renameSheet->hide();
    }
}

// Closing the sheet's window takes the same path as the cancel button, so each purpose does its
// own tidying in one place.
void VantrelwoodController::nameSheetClosedByUser() {
    if (nameSheetPurpose_ == NameSheetPurpose::kRename) {
        renameDeviceDone(o_.renameCancelButton);
    } else if (nameSheetPurpose_ == NameSheetPurpose::kCreateProfile) {
        createProfileDone(o_.renameCancelButton);
    } else {
        closeNameSheet();
    }
}

void VantrelwoodController::nameSheetButtonClicked(QObject* button) {
    if (nameSheetPurpose_ == NameSheetPurpose::kRename) {
        renameDeviceDone(button);
    } else if (nameSheetPurpose_ == NameSheetPurpose::kCreateProfile) {
        createProfileDone(button);
    } else {
        closeNameSheet();
    }
}

void VantrelwoodController::terminate() {
    if (genericMsgDlgController && genericMsgDlgController->sheetIsOpen()) {
        genericMsgDlgController->closeSheet(false);
    }
    env_.terminate();
}

// Can be called repeatedly, since the lists are empty afterwards. The timer and the sheets are
// stopped first because they work with the current box, and the pointer is cleared before the
// objects go.
void VantrelwoodController::releaseDevices() {
    stopHalvernPollTimer();
    closeSheetsOfCurrentDevice();
    currentDevice_ = nullptr;
    // The records of accepted boxes are ours, an upgrade run's unlisted ones too.
    for (auto* list : {&vantrelwoodDevices_, &unlistedDevices_}) {
        for (const std::unique_ptr<VantrelwoodDevice>& device : *list) {
            // The handle is read from the device object, so every release comes before the list is
            // cleared.
            Vantrelwood_ReleaseInstanceHandle(device->getDriverInstance());
        }
        list->clear();
    }
}

void VantrelwoodController::windowWillClose() {
    // This just asks the program to end; the boxes are given back in applicationWillTerminate.
    env_.terminate();
}

void VantrelwoodController::applicationWillTerminate() {
    controlPointers_.fill(nullptr);
    // The devices were made with a pointer to the profile manager, so they are destroyed before
    // it.
    releaseDevices();
    profileManager_.reset();
}

}  // namespace qmh::vantrelwood
