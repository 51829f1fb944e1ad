// The controller of Vantrelwood Utility: start-up, the connected boxes and the current one,
// the device and profile menus, the main window laid out per model, routing, renaming and
// quitting. Everything runs on the main thread; box arrivals and removals come through the
// box watch on the main run loop.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "converter/VantrelwoodDevice.h"
#include "converter/VantrelwoodDriver.h"
#include "runloop/RunLoop.h"
#include "vantrelwood-utility/HalvernPollTimer.h"
#include "vantrelwood-utility/ModelViewParameters.h"

class QAbstractButton;
class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QWidget;
class VantrelwoodProfileManager;

namespace qmh::prefs {
class UserDefaults;
}

namespace qmh::vantrelwood {

class DviSettingsController;
class NtscConfigController;

// A sheet that serves the current box (levels, DVI settings, device preferences): the
// controller closes it, without writing to the box, before its box stops being current.
class DeviceSheet {
public:
    virtual bool sheetOpen() const = 0;
    // Closes the sheet when it is open, writing nothing to the box.
    virtual void closeSheetForInstance() = 0;

protected:
    ~DeviceSheet() = default;
};

// The reusable message sheet as the controller uses it.
class MessageSheet {
public:
    virtual bool sheetIsOpen() const = 0;
    // report: tell the delegate which button was clicked last.
    virtual void closeSheet(bool report) = 0;

protected:
    ~MessageSheet() = default;
};

// Hears which button closed the message sheet, and in which context it was shown.
class GenericMsgDlgDelegate {
public:
    virtual void genericMsgDlgButtonClicked(int32_t button, int32_t contextId) = 0;

protected:
    ~GenericMsgDlgDelegate() = default;
};

// Contexts of the message sheet in an upgrade run.
enum : int32_t {
    kUpgradeContextConnectCable = 0,
    kUpgradeContextPowerCycle = 1,  // after an upgrade of a box that must be turned off and on
    kUpgradeContextConverterReady = 2,
};

class GenericMsgDlgController;
class VantrelwoodPreferencesController;

// The window's controls, menus and sheets, set when the window is laid out. Tags: item data
// of popup items; the "tag" property of buttons and of the audio popups.
struct VantrelwoodOutlets {
    QWidget* mainWindow = nullptr;
    QWidget* content = nullptr;  // the window's content, parent of every control below
    // Routing popups.
    QComboBox* popupAnalogOutSource = nullptr;
    QComboBox* popupSDIOutSource = nullptr;
    QComboBox* popupDVIOutSource = nullptr;
    QComboBox* popupSDIDLColourspace = nullptr;
    QComboBox* popupAnalogInType = nullptr;
    // The SDI channel pair an audio input is embedded into.
    QComboBox* popupXlr1And2EmbedInto = nullptr;
    QComboBox* popupXlr3And4EmbedInto = nullptr;
    QComboBox* popupAes1And2EmbedInto = nullptr;
    QComboBox* popupAes3And4EmbedInto = nullptr;
    QComboBox* popupAes5And6EmbedInto = nullptr;
    QComboBox* popupAes7And8EmbedInto = nullptr;
    QComboBox* popupAes9And10EmbedInto = nullptr;
    QComboBox* popupAes11And12EmbedInto = nullptr;
    // The SDI channel pair that feeds an audio output.
    QComboBox* popupXlr1And2DeembedFrom = nullptr;
    QComboBox* popupXlr3And4DeembedFrom = nullptr;
    QComboBox* popupRca1And2DeembedFrom = nullptr;
    QComboBox* popupRca3And4DeembedFrom = nullptr;
    QComboBox* popupRca5And6DeembedFrom = nullptr;
    QComboBox* popupAes1And2DeembedFrom = nullptr;
    QComboBox* popupAes3And4DeembedFrom = nullptr;
    QComboBox* popupAes5And6DeembedFrom = nullptr;
    QComboBox* popupAes7And8DeembedFrom = nullptr;
    QComboBox* popupAes9And10DeembedFrom = nullptr;
    QComboBox* popupAes11And12DeembedFrom = nullptr;
    QPushButton* buttonDviSettings = nullptr;
    QComboBox* popupFirmwareSubtype = nullptr;
    QPushButton* buttonNtscConfig = nullptr;
    QLabel* imageBackground = nullptr;
    QMenu* profileMenu = nullptr;  // the four fixed items first
    QMenu* deviceMenu = nullptr;
    QAction* preferencesMenuItem = nullptr;
    QDialog* renameSheet = nullptr;
    QLabel* renameNotes = nullptr;
    QLineEdit* renameNameEntered = nullptr;
    QPushButton* renameOkButton = nullptr;  // tag 1
    QPushButton* renameCancelButton = nullptr;
    QProgressBar* firmwareUpdateProgressBar = nullptr;
    QDialog* firmwareUpdateProgressSheet = nullptr;

    // The 26 controls in the order of the control table.
    std::array<QWidget*, kControlCount> controlTable() const;
};

// What the controller asks of its surroundings, replaceable by tests.
struct ControllerEnvironment {
    QStringList arguments;  // as the process received them, program path first
    // Control and Shift held at launch (live keyboard state).
    std::function<bool()> controlAndShiftHeld;
    std::function<void()> beep;
    std::function<void()> terminate;  // ends the application's loop
};

class VantrelwoodController : public QObject,
                              public VantrelwoodDeviceOwner,
                              public HalvernPollTimer,
                              public GenericMsgDlgDelegate {
public:
    VantrelwoodController(const VantrelwoodOutlets& outlets, prefs::UserDefaults& userDefaults,
                          ControllerEnvironment environment, QObject* parent = nullptr);
    ~VantrelwoodController() override;

    // Start-up.
    void awakeFromNib();
    void applicationDidFinishLaunching();
    void applicationReallyFinishedLaunching();

    // Boxes.
    VantrelwoodInstanceRec* deviceInstanceAdded(VantrelwoodInstanceRec* instance);
    VantrelwoodInstanceRec* deviceInstanceRemoved(VantrelwoodInstanceRec* instance);
    void changeToVantrelwoodDevice(VantrelwoodDevice* device);
    void setWindowTitle(const std::optional<QString>& defaultName,
                        const std::optional<QString>& deviceName);
    void buildDeviceMenu();
    void deviceChanged(QAction* item);

    // Renaming through the name sheet.
    void renameDevice();
    void controlTextDidChange();
    void renameDeviceDone(QObject* button);

    // Quitting.
    void terminate();
    void windowWillClose();
    bool applicationShouldTerminate() const { return true; }
    void applicationWillTerminate();

    // The window per model.
    void configureViewForModel();
    void disableView();
    void selectPopupItem(uint32_t control, uint32_t tag);
    void addItemWithTag(uint32_t tag, const QString& name, uint32_t control);
    void removeItemWithTag(uint32_t tag, uint32_t control);
    void changeToInterfaceLayout();
    void updateViewForNewDeviceSettings();
    void updateViewForNoDevice();
    bool getAudioOutputSources();
    bool getAudioInputDestinations();

    // Routing actions; the sender is the popup.
    void analogVideoInputSourceChanged(QComboBox* sender);
    void sdiDuallinkColourspaceChanged(QComboBox* sender);
    void analogVideoOutputSourceChanged(QComboBox* sender);
    void sdiVideoOutputSourceChanged(QComboBox* sender);
    void dviVideoOutputSourceChanged(QComboBox* sender);
    void audioOutputSourceSdiChannelChanged(QComboBox* sender);
    void audioInputDestinationSdiChannelChanged(QComboBox* sender);
    void firmwareSubtypeChanged(QComboBox* sender);

    // The poll that notices a Halvern turned capture card.
    void startHalvernPollTimer() override;
    void stopHalvernPollTimer() override;
    void pollVantrelwoodHalvern();

    // Sheets of the current box.
    void openNtscConfigSheet();
    void openDviSettingsSheet();
    void openDevicePreferencesSheet();
    // Sheets made elsewhere register here so that switching or removing a box closes them.
    void registerDeviceSheet(DeviceSheet* sheet);

    // Profiles.
    void buildProfileMenu();
    void profileChanged(QAction* item);
    void createProfile();
    void createProfileDone(QObject* button);
    void deleteProfile();
    void deviceSettingsChanged() override;
    void migrateHardwareProfiles();

    // Firmware update flow.
    bool downloadFirmware();
    void firmwareUpdateProgressSheetDidEnd(QDialog* sheet, int returnCode, void* contextInfo);
    void genericMsgDlgButtonClicked(int32_t button, int32_t contextId) override;
    // 'rsdn' (true): the desktop shows its shut-down prompt; 'rlgo' (false): log out.
    bool logoutOfWindowManagerAndShutdown(bool showDialog);

    // The name sheet's buttons, and its closing by Escape or the window manager.
    void nameSheetButtonClicked(QObject* button);
    void nameSheetClosedByUser();

    // State the window and tests read.
    VantrelwoodDevice* currentDevice() const { return currentDevice_; }
    std::vector<VantrelwoodDevice*> devices() const;
    const _ModelViewParameters* currentModelViewParameters() const {
        return currentModelViewParameters_;
    }
    uint32_t currentLayout() const { return currentLayout_; }
    QString currentBackground() const { return currentBackground_; }
    // The title as meant, before it is made literal for Qt.
    QString windowTitle() const { return windowTitle_; }
    bool nameSheetOpen() const { return nameSheetOpen_; }
    // The box watch was installed (start-up has run to its end).
    bool watchInstalled() const { return watchInstalled_; }
    bool inEngineeringMode() const { return inEngineeringMode_; }
    bool runningToUpgradeFirmware() const { return runningToUpgradeFirmware_; }
    bool inDigitalToDigitalMode() const { return inDigitalToDigitalMode_; }
    bool inAnalogDviMode() const { return inAnalogDviMode_; }
    bool downconverterEnabled() const { return downconverterEnabled_; }
    bool halvernPollRunning() const { return bool(halvernCapturePoll_); }
    VantrelwoodProfileManager* profileManager() const { return profileManager_.get(); }
    const VantrelwoodOutlets& outlets() const { return o_; }
    QWidget* controlPointer(uint32_t control) const { return controlPointers_[control]; }
    // The text of a string table in the current language; empty when missing.
    QString text(uint64_t table, uint64_t id) const;
    QString text(uint64_t id) const { return text(0, id); }

    // The other sheets' controllers, set by the window when it makes them.
    NtscConfigController* ntscConfigController = nullptr;
    DviSettingsController* dviSettingsController = nullptr;
    VantrelwoodPreferencesController* vwPreferencesController = nullptr;
    GenericMsgDlgController* genericMsgDlgController = nullptr;

private:
    enum class RefreshEnd { kNoBox, kNoDeviceView, kFinished };
    enum class NameSheetPurpose { kNone, kRename, kCreateProfile };

    bool usable() const;
    uint32_t nameLimit() const;
    void closeNameSheet();
    void closeSheetsOfCurrentDevice();
    // Stops the poll, closes the sheets and lets go of every box held, listed or not.
    void releaseDevices();
    void refreshTitleFromCurrent();
    // The view refresh's firmware offer, then the download and the wait for a restarting box.
    RefreshEnd offerFirmwareUpdate();
    // Hands the progress bar to the firmware layer and clears its target box.
    void prepareFirmwareLayer();
    // The upgrade run's sheet asking for the USB cable.
    void showConnectCableSheet();
    // The message sheet of an upgrade run's context, prepared and shown on the window.
    void showUpgradeRunSheet(int32_t context);
    // The view refresh's reading of the box; false when a read failed.
    bool readDeviceIntoView();
    void routingFailed(uint64_t messageId);
    uint32_t selectedTag(QComboBox* popup) const;
    void embedAudioInput(_VantrelwoodPort port);
    void storeLastView(uint32_t layout);
    // Unusable stored preferences: kept beside the defaults file once, and one alert.
    void reportUnreadableProfiles(const QString& keptPath);
    void runNameSheet();

    VantrelwoodOutlets o_;
    prefs::UserDefaults& userDefaults_;
    ControllerEnvironment env_;

    std::array<QWidget*, kControlCount> controlPointers_{};
    uint32_t currentLayout_ = 0;
    const _ModelViewParameters* currentModelViewParameters_ = &modelViewVantrelwood;
    uint32_t currentLocale_ = 0;
    std::unique_ptr<VantrelwoodProfileManager> profileManager_;
    VantrelwoodNotificationRec vantrelwoodNotification_{};
    std::vector<std::unique_ptr<VantrelwoodDevice>> vantrelwoodDevices_;  // in arrival order
    VantrelwoodDevice* currentDevice_ = nullptr;
    runloop::SourceId halvernCapturePoll_;
    bool updatingFirmware_ = false;
    bool runningToUpgradeFirmware_ = false;
    bool inDigitalToDigitalMode_ = false;
    bool inAnalogDviMode_ = false;
    bool downconverterEnabled_ = false;
    bool inEngineeringMode_ = false;
    bool resetGainAfterFirmwareUpdate_ = false;
    bool initialising_ = false;
    bool loadingProfile_ = false;
    bool profileLoadFailed_ = false;

    QString currentBackground_;
    runloop::SourceId launchDelay_;
    bool watchInstalled_ = false;
    // Objects of an upgrade run's boxes, not listed.
    std::vector<std::unique_ptr<VantrelwoodDevice>> unlistedDevices_;
    QString windowTitle_;
    NameSheetPurpose nameSheetPurpose_ = NameSheetPurpose::kNone;
    // The box the name sheet serves, null when it is closed.
    VantrelwoodDevice* nameSheetDevice_ = nullptr;
    bool nameSheetOpen_ = false;
    std::vector<DeviceSheet*> deviceSheets_;
};

// Box watch callbacks: refCon is the controller.
// NOLINTNEXTLINE(readability-identifier-naming)
void* DeviceAddedCallback(void* instance, void* refCon);
// NOLINTNEXTLINE(readability-identifier-naming)
void* DeviceRemovedCallback(void* instance, void* refCon);

// Titles that are not texts of the string tables.
inline constexpr const char* kApplicationTitle = "Vantrelwood Utility";
inline constexpr const char* kTestModeSuffix = " (Test Mode)";
inline constexpr const char* kRenameItemTitle = "Rename Selected Vantrelwood...";
inline constexpr const char* kNoProfileTitle = "No Profile";

}  // namespace qmh::vantrelwood
