// The device preferences sheet of the Halvern family: identify (the LED flashes), LED
// brightness shown in percent while the pointer is over its slider, the temperature read
// every second in a chosen scale, and the Halvern's low-speed fan behind a confirmation.
#pragma once

#include <QObject>
#include <cstdint>

#include "runloop/RunLoop.h"
#include "vantrelwood-utility/VantrelwoodController.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QEvent;
class QLabel;
class QLineEdit;
class QSlider;
class QWidget;
class VantrelwoodDevice;

namespace qmh::vantrelwood {

class SheetDialog;

class VantrelwoodPreferencesController : public QObject, public DeviceSheet {
public:
    explicit VantrelwoodPreferencesController(QObject* parent = nullptr);
    ~VantrelwoodPreferencesController() override;

    void openSheetForInstance(VantrelwoodDevice* device, QWidget* inWindow, QObject* withDelegate);
    void closeSheetForInstance(QObject* sender);
    void closeSheetForInstance() override { closeSheetForInstance(nullptr); }
    bool sheetOpen() const override { return vwPreferencesSheetOpen_; }
    void initialiseUI();
    void enableUI(bool on);

    void identifyVw(QObject* sender);
    void ledLumaChanged(QObject* sender);
    // Also the action of the temperature timer.
    void tempScaleChanged(QObject* sender);
    void fanSpeedChanged(QObject* sender);
    void fanSpeedConfirmOK(QObject* sender);
    void fanSpeedConfirmCancel(QObject* sender);
    void mouseEntered(QEvent* event);
    void mouseExited(QEvent* event);

    // The outlets and state, read by the window and tests.
    VantrelwoodDevice* currentDevice() const { return currentDevice_; }
    SheetDialog* vwPreferencesSheet() const { return vwPreferencesSheet_; }
    QCheckBox* checkIdentifyVw() const { return checkIdentifyVw_; }
    QLineEdit* editCpuTemp() const { return editCpuTemp_; }
    QLabel* labelLedLuma() const { return labelLedLuma_; }
    QComboBox* popupTempScale() const { return popupTempScale_; }
    QSlider* sliderLedLuma() const { return sliderLedLuma_; }
    QCheckBox* lowFanSpeedCheckbox() const { return lowFanSpeedCheckbox_; }
    QDialog* fanSpeedConfirmAlert() const { return fanSpeedConfirmAlert_; }
    const runloop::SourceId& timerTempUpdate() const { return timerTempUpdate_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int modelId() const;
    void showLedLuma(uint8_t level);
    void writeFailed();

    bool vwPreferencesSheetOpen_ = false;
    // Held as the base class: the Halvern operations are reached through a checked cast.
    VantrelwoodDevice* currentDevice_ = nullptr;
    SheetDialog* vwPreferencesSheet_ = nullptr;
    QCheckBox* checkIdentifyVw_ = nullptr;
    QLineEdit* editCpuTemp_ = nullptr;
    QLabel* labelLedLuma_ = nullptr;
    QComboBox* popupTempScale_ = nullptr;
    QSlider* sliderLedLuma_ = nullptr;
    QCheckBox* lowFanSpeedCheckbox_ = nullptr;
    QDialog* fanSpeedConfirmAlert_ = nullptr;
    int32_t fanSpeedConfirmAlertResponse_ = -1;
    runloop::SourceId timerTempUpdate_;  // a default-mode run-loop timer, none when empty
    bool trackingRect_ = false;          // the slider reports the pointer entering and leaving
};

}  // namespace qmh::vantrelwood
