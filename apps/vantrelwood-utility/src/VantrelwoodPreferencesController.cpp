/*
 * Runs the preferences sheet for one device at a time: identify flashing, LED brightness,
 * temperature and low-speed fan. openSheetForInstance stores the device, loads its values, starts
 * the temperature timer on models that have a reading and then shows the sheet;
 * closeSheetForInstance undoes this and drops the device. The control handlers write to the device
 * at once, and a failed write raises an alert and disables the controls. Turning low fan speed on
 * must first be confirmed in a second, modal dialog.
 */
#include "vantrelwood-utility/VantrelwoodPreferencesController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>
#include <chrono>

#include "converter/VantrelwoodDeviceHalvern.h"
#include "vantrelwood-utility/SheetDialog.h"
#include "vantrelwood-utility/Texts.h"

namespace qmh::vantrelwood {

namespace {
constexpr uint64_t kTextPreferencesFailed = 30;
constexpr uint8_t kLedLevelMax = 127;
constexpr int kSliderStart = 64;

// Gives null both for a null device and for one of another class, so callers test the result
// before they use it.
VantrelwoodDeviceHalvern* halvernOf(VantrelwoodDevice* device) {
    return dynamic_cast<VantrelwoodDeviceHalvern*>(device);
}

bool readsTemperature(int model) {
    return model == kModelID_Halvern || model == kModelID_Ostrell || model == kModelID_Zavi2 ||
           model == kModelID_Trennel;
}
}  // namespace

VantrelwoodPreferencesController::VantrelwoodPreferencesController(QObject* parent)
    : QObject(parent) {
    // The sheet and the confirm dialog start without a parent, and the destructor deletes both.
    // The sheet gets its window later, in openSheetForInstance.
    vwPreferencesSheet_ = new SheetDialog;
    vwPreferencesSheet_->setCloseAction([this] { closeSheetForInstance(vwPreferencesSheet_); });
    vwPreferencesSheet_->setWindowTitle("Vantrelwood Preferences");
    checkIdentifyVw_ = new QCheckBox("Identify Vantrelwood (flash the LED)");
    sliderLedLuma_ = new QSlider(Qt::Horizontal);
    // The range starts at 1, so the slider cannot write a level of 0.
    sliderLedLuma_->setRange(1, kLedLevelMax);
    labelLedLuma_ = new QLabel;
    labelLedLuma_->setMinimumWidth(40);
    editCpuTemp_ = new QLineEdit;
    editCpuTemp_->setReadOnly(true);
    popupTempScale_ = new QComboBox;
    popupTempScale_->addItems({"Fahrenheit", "Celsius"});
    lowFanSpeedCheckbox_ = new QCheckBox("Low-speed fan operation");
    auto* close = new QPushButton("Close");

    auto* grid = new QGridLayout;
    grid->addWidget(checkIdentifyVw_, 0, 0, 1, 3);
    grid->addWidget(new QLabel("LED brightness"), 1, 0);
    grid->addWidget(sliderLedLuma_, 1, 1);
    grid->addWidget(labelLedLuma_, 1, 2);
    grid->addWidget(new QLabel("Temperature"), 2, 0);
    grid->addWidget(editCpuTemp_, 2, 1);
    grid->addWidget(popupTempScale_, 2, 2);
    grid->addWidget(lowFanSpeedCheckbox_, 3, 0, 1, 3);
    auto* all = new QVBoxLayout(vwPreferencesSheet_);
    all->addLayout(grid);
    all->addWidget(close, 0, Qt::AlignRight);

    fanSpeedConfirmAlert_ = new QDialog(nullptr, Qt::Dialog);
    fanSpeedConfirmAlert_->setWindowTitle("Low-Speed Fan");
    auto* warning = new QLabel(
        "Running the fan at low speed makes the Vantrelwood quieter but warmer. Use it only "
        "where the Vantrelwood is well ventilated.");
    warning->setWordWrap(true);
    auto* ok = new QPushButton("OK");
    auto* cancel = new QPushButton("Cancel");
    // Push buttons in a dialog are auto-default. With this off for OK, Enter goes to Cancel when
    // the dialog opens, so low speed isn't accepted by a stray key.
    ok->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    auto* confirm = new QVBoxLayout(fanSpeedConfirmAlert_);
    confirm->addWidget(warning);
    confirm->addLayout(buttons);

    // clicked and activated report only what the user does, so loading values into the checkboxes
    // writes nothing back. The slider's valueChanged also fires on setValue, which is why
    // initialiseUI blocks its signals.
    connect(checkIdentifyVw_, &QCheckBox::clicked, this, [this] { identifyVw(checkIdentifyVw_); });
    connect(sliderLedLuma_, &QSlider::valueChanged, this,
            [this] { ledLumaChanged(sliderLedLuma_); });
    connect(popupTempScale_, &QComboBox::activated, this,
            [this] { tempScaleChanged(popupTempScale_); });
    connect(lowFanSpeedCheckbox_, &QCheckBox::clicked, this,
            [this] { fanSpeedChanged(lowFanSpeedCheckbox_); });
    connect(close, &QPushButton::clicked, this, [this, close] { closeSheetForInstance(close); });
    connect(ok, &QPushButton::clicked, this, [this, ok] { fanSpeedConfirmOK(ok); });
    connect(cancel, &QPushButton::clicked, this, [this, cancel] { fanSpeedConfirmCancel(cancel); });
}

VantrelwoodPreferencesController::~VantrelwoodPreferencesController() {
    // Closing comes first because the timer's callback and the event filter both use this object
    // and its widgets.
    closeSheetForInstance(nullptr);
    delete fanSpeedConfirmAlert_;
    delete vwPreferencesSheet_;
}

int VantrelwoodPreferencesController::modelId() const {
    return currentDevice_ != nullptr ? currentDevice_->getVantrelwoodModel() : -1;
}

void VantrelwoodPreferencesController::openSheetForInstance(VantrelwoodDevice* device,
                                                            QWidget* inWindow,
                                                            QObject* /*withDelegate*/) {
    currentDevice_ = device;
    // Needs currentDevice_ to be set already. If the device can't be read, the sheet still opens,
    // with its controls disabled.
    initialiseUI();
    vwPreferencesSheetOpen_ = true;
    if (readsTemperature(modelId())) {
        // The first tick comes after one second; initialiseUI has already put a reading in the
        // field by then.
        timerTempUpdate_ = runloop::RunLoop::current().addTimer(
            std::chrono::seconds(1), std::chrono::seconds(1), [this] { tempScaleChanged(nullptr); },
            runloop::kModeDefault);
    }
    sliderLedLuma_->installEventFilter(this);
    trackingRect_ = true;
    if (vwPreferencesSheet_->parentWidget() != inWindow) {
        // Passing the old flags keeps the sheet a dialog window; setParent without them would
        // reset the flags and embed it in the new parent.
        vwPreferencesSheet_->setParent(inWindow, vwPreferencesSheet_->windowFlags());
    }
    vwPreferencesSheet_->showSheet();
}

// The open flag guards the teardown, so a second call, or one before any opening, only clears the
// device. The destructor relies on that.
void VantrelwoodPreferencesController::closeSheetForInstance(QObject* /*sender*/) {
    if (vwPreferencesSheetOpen_) {
        if (trackingRect_) {
            sliderLedLuma_->removeEventFilter(this);
            trackingRect_ = false;
        }
        if (timerTempUpdate_) {
            runloop::RunLoop::current().remove(timerTempUpdate_);
            timerTempUpdate_ = {};
        }
        vwPreferencesSheet_->endSheet();
    }
    vwPreferencesSheetOpen_ = false;
    currentDevice_ = nullptr;
}

void VantrelwoodPreferencesController::showLedLuma(uint8_t level) {
    // Integer division rounds down: level 64 gives 6400 / 127, shown as 50%, level 127 gives 100%
    // and level 1 gives 0%.
    labelLedLuma_->setText(QString("%1%").arg(unsigned(level) * 100 / kLedLevelMax));
}

// Starts with everything disabled and enables it only at the end, so each early return leaves a
// sheet that cannot write. Two of the models, and no device at all, stop there with the slider at
// its start value.
void VantrelwoodPreferencesController::initialiseUI() {
    enableUI(false);
    labelLedLuma_->setHidden(true);
    editCpuTemp_->clear();
    // Without this, setValue would run ledLumaChanged and write the start value to the device. It
    // holds until the method returns, so the label has to be set by hand below.
    const QSignalBlocker quiet(sliderLedLuma_);
    sliderLedLuma_->setValue(kSliderStart);
    const int model = modelId();
    if (model < 0 || model == kModelID_Vantrelwood || model == kModelID_Lumo) {
        return;
    }
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    uint8_t level = 0;
    if (box == nullptr || !box->getLedBrightness(&level)) {
        runErrorAlert(kTextPreferencesFailed, vwPreferencesSheet_->parentWidget());
        return;
    }
    // The slider clamps to its range while the label takes the raw level: a device at 0 puts the
    // slider at 1 and the label at 0%.
    sliderLedLuma_->setValue(level);
    showLedLuma(level);
    checkIdentifyVw_->setChecked(box->getLedFlashing());
    tempScaleChanged(nullptr);
    if (model == kModelID_Halvern) {
        bool lowSpeed = false;
        box->getLowSpeedFanOperation(&lowSpeed);
        lowFanSpeedCheckbox_->setChecked(lowSpeed);
    }
    enableUI(true);
}

void VantrelwoodPreferencesController::enableUI(bool on) {
    const int model = modelId();
    checkIdentifyVw_->setEnabled(on);
    sliderLedLuma_->setEnabled(on);
    // initialiseUI passes true only after turning away Vantrelwood and Lumo, so Zavi is the model
    // left to exclude here.
    const bool temperature = on && currentDevice_ != nullptr && model != kModelID_Zavi;
    editCpuTemp_->setEnabled(temperature);
    popupTempScale_->setEnabled(temperature);
    lowFanSpeedCheckbox_->setEnabled(on && model == kModelID_Halvern);
}

// The controls stay disabled until the sheet is opened again and initialiseUI can read the device.
void VantrelwoodPreferencesController::writeFailed() {
    runErrorAlert(kTextPreferencesFailed, vwPreferencesSheet_);
    enableUI(false);
}

void VantrelwoodPreferencesController::identifyVw(QObject* /*sender*/) {
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    if (box == nullptr || !box->setLedFlashing(checkIdentifyVw_->isChecked())) {
        writeFailed();
    }
}

void VantrelwoodPreferencesController::ledLumaChanged(QObject* /*sender*/) {
    const auto level = static_cast<uint8_t>(sliderLedLuma_->value() & 0xFF);
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    // A slider tracks by default, so a drag writes at each step and not just on release. The label
    // follows the slider even when the write fails.
    const bool written = box != nullptr && box->setLedBrightness(level);
    showLedLuma(level);
    if (!written) {
        writeFailed();
    }
}

// Serves both the timer and the scale popup. A failed read keeps the last number and raises no
// alert, which would otherwise come back every second.
void VantrelwoodPreferencesController::tempScaleChanged(QObject* /*sender*/) {
    if (!readsTemperature(modelId())) {
        return;
    }
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    uint32_t temperature = 0;
    uint32_t level = 0;
    if (box != nullptr &&
        box->getThermalStatus(&temperature, popupTempScale_->currentIndex() != 0, &level)) {
        editCpuTemp_->setText(QString::number(temperature));
    }
}

void VantrelwoodPreferencesController::fanSpeedChanged(QObject* /*sender*/) {
    if (modelId() != kModelID_Halvern) {
        return;
    }
    bool lowSpeed = lowFanSpeedCheckbox_->isChecked();
    if (lowSpeed) {
        // Closing the dialog by its window leaves -1 here, so only OK, which sets 1, counts as
        // consent.
        fanSpeedConfirmAlertResponse_ = -1;
        fanSpeedConfirmAlert_->adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = fanSpeedConfirmAlert_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            fanSpeedConfirmAlert_->move(frame.topLeft());
        }
        fanSpeedConfirmAlert_->setWindowModality(Qt::ApplicationModal);
        {
            // A modal run until OK, Cancel or the window's close; box callbacks and our timers
            // wait for it.
            runloop::ModalScope modal;
            fanSpeedConfirmAlert_->exec();
        }
        fanSpeedConfirmAlert_->hide();
        if (fanSpeedConfirmAlertResponse_ != 1) {
            // setChecked doesn't emit clicked, so this does not enter the method again. The write
            // below still goes out, with low speed off.
            lowFanSpeedCheckbox_->setChecked(false);
            lowSpeed = false;
        }
    }
    // Looked up only after the modal run, during which the device may have been dropped; null then
    // ends in writeFailed.
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    if (box == nullptr || !box->setLowSpeedFanOperation(lowSpeed)) {
        writeFailed();
    }
}

void VantrelwoodPreferencesController::fanSpeedConfirmOK(QObject* /*sender*/) {
    fanSpeedConfirmAlertResponse_ = 1;
    fanSpeedConfirmAlert_->done(QDialog::Accepted);
}

void VantrelwoodPreferencesController::fanSpeedConfirmCancel(QObject* /*sender*/) {
    fanSpeedConfirmAlertResponse_ = 0;
    fanSpeedConfirmAlert_->done(QDialog::Rejected);
}

// The percentage shows only while the pointer is over the slider.
void VantrelwoodPreferencesController::mouseEntered(QEvent* /*event*/) {
    labelLedLuma_->setHidden(false);
}

void VantrelwoodPreferencesController::mouseExited(QEvent* /*event*/) {
    labelLedLuma_->setHidden(true);
}

bool VantrelwoodPreferencesController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sliderLedLuma_) {
        if (event->type() == QEvent::Enter) {
            mouseEntered(event);
        } else if (event->type() == QEvent::Leave) {
            mouseExited(event);
        }
    }
    // Enter and Leave are only observed: the base filter returns false, so the slider still gets
    // them.
    return QObject::eventFilter(watched, event);
}

}  // namespace qmh::vantrelwood
