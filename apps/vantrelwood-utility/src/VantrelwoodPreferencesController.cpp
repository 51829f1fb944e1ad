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
    vwPreferencesSheet = new SheetDialog;
    vwPreferencesSheet->setCloseAction([this] { closeSheetForInstance(vwPreferencesSheet); });
    vwPreferencesSheet->setWindowTitle("Vantrelwood Preferences");
    checkIdentifyVw = new QCheckBox("Identify Vantrelwood (flash the LED)");
    sliderLedLuma = new QSlider(Qt::Horizontal);
    sliderLedLuma->setRange(1, kLedLevelMax);
    labelLedLuma = new QLabel;
    labelLedLuma->setMinimumWidth(40);
    editCpuTemp = new QLineEdit;
    editCpuTemp->setReadOnly(true);
    popupTempScale = new QComboBox;
    popupTempScale->addItems({"Fahrenheit", "Celsius"});
    lowFanSpeedCheckbox = new QCheckBox("Low-speed fan operation");
    auto* close = new QPushButton("Close");

    auto* grid = new QGridLayout;
    grid->addWidget(checkIdentifyVw, 0, 0, 1, 3);
    grid->addWidget(new QLabel("LED brightness"), 1, 0);
    grid->addWidget(sliderLedLuma, 1, 1);
    grid->addWidget(labelLedLuma, 1, 2);
    grid->addWidget(new QLabel("Temperature"), 2, 0);
    grid->addWidget(editCpuTemp, 2, 1);
    grid->addWidget(popupTempScale, 2, 2);
    grid->addWidget(lowFanSpeedCheckbox, 3, 0, 1, 3);
    auto* all = new QVBoxLayout(vwPreferencesSheet);
    all->addLayout(grid);
    all->addWidget(close, 0, Qt::AlignRight);

    fanSpeedConfirmAlert = new QDialog(nullptr, Qt::Dialog);
    fanSpeedConfirmAlert->setWindowTitle("Low-Speed Fan");
    auto* warning = new QLabel(
        "Running the fan at low speed makes the Vantrelwood quieter but warmer. Use it only "
        "where the Vantrelwood is well ventilated.");
    warning->setWordWrap(true);
    auto* ok = new QPushButton("OK");
    auto* cancel = new QPushButton("Cancel");
    ok->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    auto* confirm = new QVBoxLayout(fanSpeedConfirmAlert);
    confirm->addWidget(warning);
    confirm->addLayout(buttons);

    connect(checkIdentifyVw, &QCheckBox::clicked, this, [this] { identifyVw(checkIdentifyVw); });
    connect(sliderLedLuma, &QSlider::valueChanged, this, [this] { ledLumaChanged(sliderLedLuma); });
    connect(popupTempScale, &QComboBox::activated, this,
            [this] { tempScaleChanged(popupTempScale); });
    connect(lowFanSpeedCheckbox, &QCheckBox::clicked, this,
            [this] { fanSpeedChanged(lowFanSpeedCheckbox); });
    connect(close, &QPushButton::clicked, this, [this, close] { closeSheetForInstance(close); });
    connect(ok, &QPushButton::clicked, this, [this, ok] { fanSpeedConfirmOK(ok); });
    connect(cancel, &QPushButton::clicked, this, [this, cancel] { fanSpeedConfirmCancel(cancel); });
}

VantrelwoodPreferencesController::~VantrelwoodPreferencesController() {
    closeSheetForInstance(nullptr);
    delete fanSpeedConfirmAlert;
    delete vwPreferencesSheet;
}

int VantrelwoodPreferencesController::modelId() const {
    return currentDevice != nullptr ? currentDevice->getVantrelwoodModel() : -1;
}

void VantrelwoodPreferencesController::openSheetForInstance(VantrelwoodDevice* device,
                                                            QWidget* inWindow,
                                                            QObject* /*withDelegate*/) {
    currentDevice = device;
    initialiseUI();
    vwPreferencesSheetOpen = true;
    if (readsTemperature(modelId())) {
        timerTempUpdate = runloop::RunLoop::current().addTimer(
            std::chrono::seconds(1), std::chrono::seconds(1), [this] { tempScaleChanged(nullptr); },
            runloop::kModeDefault);
    }
    sliderLedLuma->installEventFilter(this);
    trackingRect = true;
    if (vwPreferencesSheet->parentWidget() != inWindow) {
        vwPreferencesSheet->setParent(inWindow, vwPreferencesSheet->windowFlags());
    }
    vwPreferencesSheet->showSheet();
}

void VantrelwoodPreferencesController::closeSheetForInstance(QObject* /*sender*/) {
    if (vwPreferencesSheetOpen) {
        if (trackingRect) {
            sliderLedLuma->removeEventFilter(this);
            trackingRect = false;
        }
        if (timerTempUpdate) {
            runloop::RunLoop::current().remove(timerTempUpdate);
            timerTempUpdate = {};
        }
        vwPreferencesSheet->endSheet();
    }
    vwPreferencesSheetOpen = false;
    currentDevice = nullptr;
}

void VantrelwoodPreferencesController::showLedLuma(uint8_t level) {
    labelLedLuma->setText(QString("%1%").arg(unsigned(level) * 100 / kLedLevelMax));
}

void VantrelwoodPreferencesController::initialiseUI() {
    enableUI(false);
    labelLedLuma->setHidden(true);
    editCpuTemp->clear();
    const QSignalBlocker quiet(sliderLedLuma);
    sliderLedLuma->setValue(kSliderStart);
    const int model = modelId();
    if (model < 0 || model == kModelID_Vantrelwood || model == kModelID_Lumo) {
        return;
    }
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    uint8_t level = 0;
    if (box == nullptr || !box->getLedBrightness(&level)) {
        runErrorAlert(kTextPreferencesFailed, vwPreferencesSheet->parentWidget());
        return;
    }
    sliderLedLuma->setValue(level);
    showLedLuma(level);
    checkIdentifyVw->setChecked(box->getLedFlashing());
    tempScaleChanged(nullptr);
    if (model == kModelID_Halvern) {
        bool lowSpeed = false;
        box->getLowSpeedFanOperation(&lowSpeed);
        lowFanSpeedCheckbox->setChecked(lowSpeed);
    }
    enableUI(true);
}

void VantrelwoodPreferencesController::enableUI(bool on) {
    const int model = modelId();
    checkIdentifyVw->setEnabled(on);
    sliderLedLuma->setEnabled(on);
    const bool temperature = on && currentDevice != nullptr && model != kModelID_Zavi;
    editCpuTemp->setEnabled(temperature);
    popupTempScale->setEnabled(temperature);
    lowFanSpeedCheckbox->setEnabled(on && model == kModelID_Halvern);
}

void VantrelwoodPreferencesController::writeFailed() {
    runErrorAlert(kTextPreferencesFailed, vwPreferencesSheet);
    enableUI(false);
}

void VantrelwoodPreferencesController::identifyVw(QObject* /*sender*/) {
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    if (box == nullptr || !box->setLedFlashing(checkIdentifyVw->isChecked())) {
        writeFailed();
    }
}

void VantrelwoodPreferencesController::ledLumaChanged(QObject* /*sender*/) {
    const auto level = static_cast<uint8_t>(sliderLedLuma->value() & 0xFF);
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    const bool written = box != nullptr && box->setLedBrightness(level);
    showLedLuma(level);
    if (!written) {
        writeFailed();
    }
}

void VantrelwoodPreferencesController::tempScaleChanged(QObject* /*sender*/) {
    if (!readsTemperature(modelId())) {
        return;
    }
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    uint32_t temperature = 0;
    uint32_t level = 0;
    if (box != nullptr &&
        box->getThermalStatus(&temperature, popupTempScale->currentIndex() != 0, &level)) {
        editCpuTemp->setText(QString::number(temperature));
    }
}

void VantrelwoodPreferencesController::fanSpeedChanged(QObject* /*sender*/) {
    if (modelId() != kModelID_Halvern) {
        return;
    }
    bool lowSpeed = lowFanSpeedCheckbox->isChecked();
    if (lowSpeed) {
        fanSpeedConfirmAlertResponse = -1;
        fanSpeedConfirmAlert->adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = fanSpeedConfirmAlert->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            fanSpeedConfirmAlert->move(frame.topLeft());
        }
        fanSpeedConfirmAlert->setWindowModality(Qt::ApplicationModal);
        {
            // A modal run until OK, Cancel or the window's close; box callbacks and our timers
            // wait for it.
            runloop::ModalScope modal;
            fanSpeedConfirmAlert->exec();
        }
        fanSpeedConfirmAlert->hide();
        if (fanSpeedConfirmAlertResponse != 1) {
            lowFanSpeedCheckbox->setChecked(false);
            lowSpeed = false;
        }
    }
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    if (box == nullptr || !box->setLowSpeedFanOperation(lowSpeed)) {
        writeFailed();
    }
}

void VantrelwoodPreferencesController::fanSpeedConfirmOK(QObject* /*sender*/) {
    fanSpeedConfirmAlertResponse = 1;
    fanSpeedConfirmAlert->done(QDialog::Accepted);
}

void VantrelwoodPreferencesController::fanSpeedConfirmCancel(QObject* /*sender*/) {
    fanSpeedConfirmAlertResponse = 0;
    fanSpeedConfirmAlert->done(QDialog::Rejected);
}

void VantrelwoodPreferencesController::mouseEntered(QEvent* /*event*/) {
    labelLedLuma->setHidden(false);
}

void VantrelwoodPreferencesController::mouseExited(QEvent* /*event*/) {
    labelLedLuma->setHidden(true);
}

bool VantrelwoodPreferencesController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sliderLedLuma) {
        if (event->type() == QEvent::Enter) {
            mouseEntered(event);
        } else if (event->type() == QEvent::Leave) {
            mouseExited(event);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qmh::vantrelwood
