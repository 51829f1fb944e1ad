/*
 * Runs the DVI settings sheet of a Halvern box: reads the box's tables and options into the
 * controls, and writes each change back. Curve edits arrive as lookup table notifications, and
 * each one sends all three tables to the box without storing them; a separate button stores them.
 * The connection to the notifications exists only while the sheet is open. Two keys,
 * enableInterface and tablesChanged, carry the state that the controls follow. A failed box call
 * shows an alert and disables the interface.
 */
#include "vantrelwood-utility/DviSettingsController.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <array>

#include "DviSettingsSheet.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "ui/Alert.h"
#include "ui/Controls.h"
#include "ui/OpenPanel.h"
#include "ui/Resources.h"
#include "ui/ResponsiveWait.h"
#include "ui/SavePanel.h"
#include "vantrelwood-utility/CurveView.h"
#include "vantrelwood-utility/LookupTableFile.h"
#include "vantrelwood-utility/LookupTableNotification.h"
#include "vantrelwood-utility/Texts.h"

namespace qmh::vantrelwood {

namespace {

// Text numbers, passed to tableText(0, n) or runErrorAlert; the strings further down are shown as
// they stand.
constexpr uint64_t kErrorTitle = 0;
constexpr uint64_t kDviFailed = 36;
constexpr uint64_t kFileWriteError = 37;
constexpr uint64_t kFileNotWritable = 38;
constexpr uint64_t kFileNotATable = 39;
constexpr char kFileNameInvalid[] = "The file name specified is invalid.";
constexpr char kFileUnreadable[] = "The selected file could not be read.";
constexpr char kProgressTitle[] = "Updating Vantrelwood";
constexpr char kDefaultFileName[] = "Gamma Table";
constexpr int kPanelOK = 1;
constexpr char kEnableInterface[] = "enableInterface";
constexpr char kTablesChanged[] = "tablesChanged";

// SD scaling modes by row of their matrix.
constexpr std::array<uint32_t, 3> kSdScaleModes = {1, 2, 4};

using Table = std::array<uint16_t, kLookupTableSize>;

}  // namespace

// The sheet is built first, because awakeFromNib reaches the curves through o_. The sheet's
// builder already receives this controller, to wire its controls to it.
DviSettingsController::DviSettingsController(QWidget* mainWindow)
    : o_(makeDviSettingsSheet(mainWindow, this)),
      loadLookupTableController_(new LoadLookupTableController(this)),
      advancedSettingsController_(new AdvancedSettingsController(this)) {
    beep = [] { QApplication::beep(); };
    awakeFromNib();
}

DviSettingsController::~DviSettingsController() {
    // QObject would drop the connection too, but only after this class's members are gone.
    // Disconnecting a connection that was never made does nothing.
    QObject::disconnect(listening_);
}

void DviSettingsController::awakeFromNib() {
    // Set through setValueForKey rather than directly, so that the signal goes out and the
    // controls take their starting state.
    setValueForKey(kEnableInterface, false);
    setValueForKey(kTablesChanged, false);
    const QColor frame = QColor::fromRgbF(0.5, 0.5, 0.5, 1.0);
    o_.curveRed->setBackgroundColour(QColor::fromRgbF(1.0, 0.9, 0.9, 1.0));
    o_.curveGreen->setBackgroundColour(QColor::fromRgbF(0.9, 1.0, 0.9, 1.0));
    o_.curveBlue->setBackgroundColour(QColor::fromRgbF(0.9, 0.9, 1.0, 1.0));
    for (CurveView* v : {o_.curveRed, o_.curveGreen, o_.curveBlue}) {
        v->setFrameColour(frame);
    }
}

// An unknown key gives an invalid QVariant, which reads as false through toBool().
QVariant DviSettingsController::valueForKey(const QString& key) const {
    if (key == QLatin1String(kEnableInterface)) {
        return enableInterface_;
    }
    if (key == QLatin1String(kTablesChanged)) {
        return tablesChanged_;
    }
    return {};
}

void DviSettingsController::setValueForKey(const QString& key, const QVariant& value) {
    if (key == QLatin1String(kEnableInterface)) {
        enableInterface_ = value.toBool();
    } else if (key == QLatin1String(kTablesChanged)) {
        tablesChanged_ = value.toBool();
    } else {
        return;
    }
    // Sent after the value is stored, so a receiver that calls valueForKey gets the new one. It is
    // also sent when the value has not changed; an unknown key returns before it.
    emit valueChangedForKey(key);
}

void DviSettingsController::failed(const QString& title, const QString& message) {
    ui::runAlert(title, message, o_.dviSettingsSheet);
}

void DviSettingsController::enableUI(bool enable) {
    setValueForKey(kEnableInterface, enable);
}

// The device is set first because initialiseUI reads from it, and it must stay alive while the
// sheet is open, since the actions call it directly. If that reading fails the sheet still opens,
// with its controls disabled. open() returns at once and does not wait for the sheet to close.
void DviSettingsController::openSheetForInstance(VantrelwoodDeviceHalvern* device, QWidget* window,
                                                 HalvernPollTimer* controller) {
    currentDevice_ = device;
    vantrelwoodController_ = controller;
    initialiseUI();
    setValueForKey(kTablesChanged, false);
    dviSettingsSheetOpen_ = true;
    if (window && o_.dviSettingsSheet->parentWidget() != window) {
        // Passing the flags keeps the sheet a window; setParent with the parent alone would clear
        // the window type and embed it in the parent.
        o_.dviSettingsSheet->setParent(window, o_.dviSettingsSheet->windowFlags());
    }
    o_.dviSettingsSheet->open();
    // Only now: the table read from the box is in the curves, so opening writes nothing.
    listening_ = connect(&LookupTableNotificationCenter::defaultCenter(),
                         &LookupTableNotificationCenter::lookupTableDidChange, this,
                         &DviSettingsController::lookupTableDidChange);
}

// Does nothing when the sheet is already closed. The notifications are cut off first, so a curve
// change during closing is not written to the box.
void DviSettingsController::closeSheetForInstance(QObject* /*sender*/) {
    if (!dviSettingsSheetOpen_) {
        return;
    }
    QObject::disconnect(listening_);
    // Nothing the chooser or an open panel answers later may reach the box.
    openPanel_ = 0;
    if (loadLookupTableController_->loadLookupTableSheetOpen()) {
        loadLookupTableController_->closeSheet();
    }
    if (advancedSettingsController_->sheetOpen()) {
        advancedSettingsController_->closeSheetForInstance(nullptr);
    }
    o_.dviSettingsSheet->done(0);
    o_.dviSettingsSheet->hide();
    dviSettingsSheetOpen_ = false;
}

// Each read runs only if the one before it succeeded, and its value is shown before the next read
// reuses the variable. The first failure leads to one alert and leaves the interface disabled,
// with the controls read so far already set.
bool DviSettingsController::initialiseUI() {
    enableUI(false);
    VantrelwoodDeviceHalvern* d = currentDevice_;
    Table red{}, green{}, blue{};
    bool on = false;
    uint32_t mode = 0;
    bool ok = d->readGammaTables(red.data(), green.data(), blue.data());
    if (ok) {
        setLookupTableWithRed(red.data(), green.data(), blue.data(), false);
        ok = d->getDviBlueOnlyMode(&on);
    }
    if (ok) {
        // setChecked does not emit clicked, which is what the sheet's check boxes are wired to, so
        // showing a value does not write it back.
        o_.checkBlueOnly->setChecked(on);
        ok = d->getDviInterlaceSimulationMode(&on);
    }
    if (ok) {
        o_.checkSimulateInterlace->setChecked(on);
        ok = d->getDviHD24Interpretation(&on);
    }
    if (ok) {
        o_.matrixHD24Interpretation->selectCellAtRow(on ? 1 : 0);
        ok = d->getDviScalingSdMode(&mode);
    }
    if (ok) {
        // The reverse of kSdScaleModes: mode 1 is row 0, mode 2 is row 1, and mode 4 or an
        // unexpected value is row 2.
        o_.matrixSdScale->selectCellAtRow(mode == 1 ? 0 : mode == 2 ? 1 : 2);
        ok = d->getDviScaleToFitScreen(&on);
    }
    if (!ok) {
        runErrorAlert(kDviFailed, o_.dviSettingsSheet);
        return false;
    }
    o_.checkScaleToFitScreen->setChecked(on);
    enableUI(true);
    return true;
}

void DviSettingsController::lookupTableDidChange() {
    setGammaTableNeedsUpdate();
}

void DviSettingsController::setGammaTableNeedsUpdate() {
    updateGammaTable(false);
}

// Gathers the three curves and writes them as one set, so a change to a single curve resends the
// other two as well. The null last argument means that no file name is given. A live write, with
// storeInBox false, sets tablesChanged to true, which shows the label about the unstored table.
bool DviSettingsController::updateGammaTable(bool storeInBox) {
    Table red{}, green{}, blue{};
    o_.curveRed->getLookupTable(red);
    o_.curveGreen->getLookupTable(green);
    o_.curveBlue->getLookupTable(blue);
    const bool ok = currentDevice_->writeGammaTables(red.data(), green.data(), blue.data(),
                                                     storeInBox, nullptr);
    optionFailed(ok);
    setValueForKey(kTablesChanged, !storeInBox);
    return ok;
}

// Each pointer must lead to at least kLookupTableSize entries, as the spans take that length
// without checking.
void DviSettingsController::setLookupTableWithRed(const uint16_t* red, const uint16_t* green,
                                                  const uint16_t* blue, bool /*updateHardware*/) {
    o_.curveRed->setLookupTable(ConstLookupTableSpan(red, kLookupTableSize));
    o_.curveGreen->setLookupTable(ConstLookupTableSpan(green, kLookupTableSize));
    o_.curveBlue->setLookupTable(ConstLookupTableSpan(blue, kLookupTableSize));
}

void DviSettingsController::btnResetUnityClicked(QObject* /*sender*/) {
    // Nothing is written to the box directly here; that is left to the notification path.
    for (CurveView* v : {o_.curveRed, o_.curveGreen, o_.curveBlue}) {
        v->setIdentity();
    }
}

// No path means the user cancelled, which ends quietly, while an empty path is an error with its
// own alert. The tables come from the curves as shown, not from the box.
void DviSettingsController::btnSaveTableClicked(QObject* /*sender*/) {
    const auto path = ui::runSavePanel(QLatin1String(kLookupTableFileType),
                                       QLatin1String(kDefaultFileName), o_.dviSettingsSheet);
    if (!path) {
        return;
    }
    if (path->isEmpty()) {
        failed(tableText(0, kFileWriteError), QLatin1String(kFileNameInvalid));
        return;
    }
    Table red{}, green{}, blue{};
    o_.curveRed->getLookupTable(red);
    o_.curveGreen->getLookupTable(green);
    o_.curveBlue->getLookupTable(blue);
    // Kept in a named variable because constData() points into it and must stay valid during the
    // call.
    const QByteArray file = QFile::encodeName(*path);
    if (!currentDevice_->writeGammaTables(red.data(), green.data(), blue.data(), false,
                                          file.constData())) {
        failed(tableText(0, kFileWriteError), tableText(0, kFileNotWritable));
    }
}

void DviSettingsController::btnLoadTableClicked(QObject* /*sender*/) {
    loadLookupTableController_->doLoadLookupTableModal(o_.dviSettingsSheet, this, false);
}

// Each panel gets a new number, kept in openPanel_ while its answer is awaited. If the sheet
// closes meanwhile, openPanel_ becomes 0: panel 1's answer then finds 0, or 2 after a reopened
// sheet has begun another panel, and is dropped.
void DviSettingsController::importLookupTableFromDisk() {
    if (!dviSettingsSheetOpen_) {
        return;
    }
    const uint64_t panel = ++panelsBegun_;
    openPanel_ = panel;
    const auto path = ui::runOpenPanel(
        [](const QString& p) {
            const QFileInfo info(p);
            // Folders pass so that the user can browse into them. The suffix comparison is case
            // sensitive.
            return info.isDir() || info.suffix() == QLatin1String(kLookupTableFileType);
        },
        nullptr);
    openPanelDidEnd(path ? kPanelOK : 0, path.value_or(QString()), panel);
}

void DviSettingsController::openPanelDidEnd(int returnCode, const QString& path,
                                            uint64_t contextInfo) {
    if (contextInfo == 0 || contextInfo != openPanel_) {
        return;  // the sheet closed while the panel was up
    }
    openPanel_ = 0;
    if (returnCode == kPanelOK) {
        parseLookupTable(path);
    }
}

// A tag other than the two built-in ones leaves name null, and the call does nothing.
void DviSettingsController::importLookupTableFromMemory(uint32_t tag) {
    if (!dviSettingsSheetOpen_) {
        return;
    }
    const char* name = tag == kBuiltInVaricam ? kBuiltInVaricamResource
                       : tag == kBuiltInViper ? kBuiltInViperResource
                                              : nullptr;
    if (name) {
        parseLookupTable(QString::fromStdString(ui::pathForResource(name, kLookupTableFileType)));
    }
}

// The curves change only after a complete successful read; with either kind of failure they keep
// the table they had.
void DviSettingsController::parseLookupTable(const QString& path) {
    GammaTables tables;
    switch (readLookupTableFile(QFile::encodeName(path).toStdString(), tables)) {
        case LookupTableRead::kUnreadable:
            failed(tableText(0, kErrorTitle), QLatin1String(kFileUnreadable));
            return;
        case LookupTableRead::kBadFormat:
            runErrorAlert(kFileNotATable, o_.dviSettingsSheet);
            return;
        case LookupTableRead::kOk:
            setLookupTableWithRed(tables.red.data(), tables.green.data(), tables.blue.data(), true);
            return;
    }
}

// Polling is stopped before the store and started again whether or not it succeeded. After a
// failure the steps are skipped and the progress sheet closes once the alert has been answered.
void DviSettingsController::btnSaveToHardwareClicked(QObject* /*sender*/) {
    o_.eepromUpdateProgressBar->setValue(0);
    o_.eepromUpdateProgressSheet->setWindowTitle(QLatin1String(kProgressTitle));
    o_.eepromUpdateProgressText->setText(QLatin1String(kProgressTitle));
    if (vantrelwoodController_) {
        vantrelwoodController_->stopHalvernPollTimer();
    }
    o_.eepromUpdateProgressSheet->open();
    if (updateGammaTable(true)) {
        for (int k = 0; k < kStoreSteps; ++k) {
            // The bar follows elapsed steps, not a report from the box, and runs after the write
            // call has returned. Multiplying before dividing keeps the integer result fine: k = 0
            // gives 0, and the last step stops one step short of the full range.
            o_.eepromUpdateProgressBar->setValue(k * 100 * kProgressScale / kStoreSteps);
            o_.eepromUpdateProgressBar->repaint();
            // Windows keep painting; input, box callbacks and timers wait.
            ui::waitResponsively(kStoreStepMs);
        }
    }
    o_.eepromUpdateProgressSheet->done(0);
    o_.eepromUpdateProgressSheet->hide();
    if (vantrelwoodController_) {
        vantrelwoodController_->startHalvernPollTimer();
    }
}

// The argument is the success of the call, so true does nothing. After a failure the controls stay
// disabled until initialiseUI succeeds at a later opening.
void DviSettingsController::optionFailed(bool ok) {
    if (!ok) {
        runErrorAlert(kDviFailed, o_.dviSettingsSheet);
        enableUI(false);
    }
}

void DviSettingsController::btnBlueOnlyClicked(QObject* /*sender*/) {
    // clicked arrives after the box has changed, so isChecked() is already the wanted state.
    optionFailed(currentDevice_->setDviBlueOnlyMode(o_.checkBlueOnly->isChecked()));
}

void DviSettingsController::btnEnableInterlaceSimulationClicked(QObject* /*sender*/) {
    optionFailed(
        currentDevice_->setDviInterlaceSimulationMode(o_.checkSimulateInterlace->isChecked()));
}

void DviSettingsController::btnScaleToFitScreenClicked(QObject* /*sender*/) {
    optionFailed(currentDevice_->setDviScaleToFitScreen(o_.checkScaleToFitScreen->isChecked()));
}

void DviSettingsController::hd24InterpretationChanged(QObject* /*sender*/) {
    // Row 0 sends false and row 1 true, matching the rows chosen in initialiseUI.
    optionFailed(
        currentDevice_->setDviHD24Interpretation(o_.matrixHD24Interpretation->selectedRow() != 0));
}

void DviSettingsController::sdScaleChanged(QObject* /*sender*/) {
    // Keeps the index inside the array: a row of -1, for instance, becomes row 0 and so mode 1,
    // where the cast to size_t would otherwise give a huge index.
    const int row = std::clamp(o_.matrixSdScale->selectedRow(), 0, int(kSdScaleModes.size()) - 1);
    optionFailed(currentDevice_->setDviScalingSdMode(kSdScaleModes[size_t(row)]));
}

// The sheet may already be open, as its opening call is still running then; a second click only
// beeps, if a beep function is set.
void DviSettingsController::btnAdvancedSettingsClicked(QObject* /*sender*/) {
    if (advancedSettingsController_->sheetOpen()) {
        if (beep) {
            beep();
        }
        return;
    }
    // Returns when the window is closed.
    advancedSettingsController_->openSheetForInstance(currentDevice_, o_.dviSettingsSheet, this);
}

}  // namespace qmh::vantrelwood
