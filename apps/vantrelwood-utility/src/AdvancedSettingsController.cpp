#include "vantrelwood-utility/AdvancedSettingsController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QVBoxLayout>

#include "converter/VantrelwoodDeviceHalvern.h"
#include "runloop/RunLoop.h"
#include "ui/Controls.h"
#include "vantrelwood-utility/Texts.h"

namespace qmh::vantrelwood {

namespace {
constexpr uint64_t kTextDviSettingsFailed = 36;

VantrelwoodDeviceHalvern* halvernOf(VantrelwoodDevice* device) {
    return dynamic_cast<VantrelwoodDeviceHalvern*>(device);
}

uint32_t selectedTag(const QComboBox* popup) {
    return popup->currentIndex() < 0 ? 0 : popup->currentData().toUInt();
}
}  // namespace

AdvancedSettingsController::AdvancedSettingsController(QObject* parent) : QObject(parent) {
    advancedSettingsSheet = new QDialog(nullptr, Qt::Dialog);
    advancedSettingsSheet->setWindowTitle("Advanced DVI Settings");
    checkForcePulldown = new QCheckBox("Force pulldown");
    popupPulldownMode = new QComboBox;
    checkViewIllegalYUV = new QCheckBox("View illegal YUV values");
    auto* layout = new QVBoxLayout(advancedSettingsSheet);
    layout->addWidget(checkForcePulldown);
    layout->addWidget(popupPulldownMode);
    layout->addWidget(checkViewIllegalYUV);
    connect(checkForcePulldown, &QCheckBox::clicked, this,
            [this] { btnEnableForcedPulldownClicked(checkForcePulldown); });
    connect(popupPulldownMode, &QComboBox::activated, this,
            [this] { popupForcedPulldownChanged(popupPulldownMode); });
    connect(checkViewIllegalYUV, &QCheckBox::clicked, this,
            [this] { btnViewIllegalYUVClicked(checkViewIllegalYUV); });
    // Closing the window ends its modal run.
    connect(advancedSettingsSheet, &QDialog::rejected, this, [this] {
        if (advancedSettingsSheetOpen) {
            closeSheetForInstance(advancedSettingsSheet);
        }
    });
}

AdvancedSettingsController::~AdvancedSettingsController() {
    delete advancedSettingsSheet;
}

void AdvancedSettingsController::openSheetForInstance(VantrelwoodDevice* device, QWidget* inWindow,
                                                      QObject* /*withDelegate*/) {
    currentDevice = device;
    initialiseUI();
    advancedSettingsSheetOpen = true;
    advancedSettingsSheet->adjustSize();
    centreOver(inWindow);
    advancedSettingsSheet->setWindowModality(Qt::ApplicationModal);
    // Box arrivals and removals wait until the window is closed.
    runloop::ModalScope modal;
    advancedSettingsSheet->show();
    // The window's frame is known once it is shown.
    centreOver(inWindow);
    advancedSettingsSheet->raise();
    advancedSettingsSheet->activateWindow();
    advancedSettingsSheet->exec();
}

void AdvancedSettingsController::centreOver(const QWidget* parent) {
    if (parent == nullptr) {
        return;
    }
    const QRect outer = parent->frameGeometry();
    const QSize size = advancedSettingsSheet->frameGeometry().size();
    advancedSettingsSheet->move(outer.x() + (outer.width() - size.width()) / 2,
                                outer.y() + (outer.height() - size.height()) / 2);
}

void AdvancedSettingsController::closeSheetForInstance(QObject* /*sender*/) {
    advancedSettingsSheetOpen = false;
    advancedSettingsSheet->done(0);
    advancedSettingsSheet->hide();
    currentDevice = nullptr;
}

void AdvancedSettingsController::initialiseUI() {
    enableUI(false);
    populatePopup(popupPulldownMode, kPulldownRatioCount, kPulldownRatioTable);
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    bool on = false;
    uint32_t ratio = 0;
    bool illegal = false;
    if (box == nullptr || !box->getDviForcedPulldownRatio(&on, &ratio) ||
        !box->getViewIllegalYuvValues(&illegal)) {
        runErrorAlert(kTextDviSettingsFailed, advancedSettingsSheet);
        return;
    }
    selectPopupItem(popupPulldownMode, ratio);
    ui::setSilently(checkForcePulldown, [&] { checkForcePulldown->setChecked(on); });
    ui::setSilently(checkViewIllegalYUV, [&] { checkViewIllegalYUV->setChecked(illegal); });
    enableUI(true);
    popupPulldownMode->setEnabled(on);
}

void AdvancedSettingsController::enableUI(bool on) {
    if (!on) {
        popupPulldownMode->setEnabled(false);
    }
    checkForcePulldown->setEnabled(on);
    checkViewIllegalYUV->setEnabled(on);
}

void AdvancedSettingsController::populatePopup(QComboBox* popup, uint32_t itemCount,
                                               uint32_t itemStrings) {
    ui::setSilently(popup, [&] {
        popup->clear();
        for (uint32_t row = 0; row < itemCount; ++row) {
            popup->addItem(tableText(itemStrings, row), 1u << row);
        }
    });
}

void AdvancedSettingsController::selectPopupItem(QComboBox* popup, uint32_t withTag) {
    const int index = popup->findData(withTag);
    if (index >= 0) {
        ui::setSilently(popup, [&] { popup->setCurrentIndex(index); });
    }
}

void AdvancedSettingsController::writeFailed() {
    runErrorAlert(kTextDviSettingsFailed, advancedSettingsSheet);
    enableUI(false);
}

void AdvancedSettingsController::btnEnableForcedPulldownClicked(QObject* /*sender*/) {
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    const bool on = checkForcePulldown->isChecked();
    popupPulldownMode->setEnabled(on);
    if (box == nullptr ||
        !box->setDviForcedPulldownRatio(on, on ? selectedTag(popupPulldownMode) : 0)) {
        writeFailed();
    }
}

void AdvancedSettingsController::popupForcedPulldownChanged(QObject* /*sender*/) {
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    if (box == nullptr || !box->setDviForcedPulldownRatio(true, selectedTag(popupPulldownMode))) {
        writeFailed();
    }
}

void AdvancedSettingsController::btnViewIllegalYUVClicked(QObject* /*sender*/) {
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice);
    if (box == nullptr || !box->setViewIllegalYuvValues(checkViewIllegalYUV->isChecked())) {
        writeFailed();
    }
}

}  // namespace qmh::vantrelwood
