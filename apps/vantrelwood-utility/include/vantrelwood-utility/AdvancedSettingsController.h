// The advanced DVI settings window of the Halvern family: forced pulldown on or off with its
// ratio, and whether illegal YUV values show on the DVI output. It runs modally over the DVI
// settings sheet; every control writes to the box at once.
#pragma once

#include <QObject>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QDialog;
class QWidget;
class VantrelwoodDevice;

namespace qmh::vantrelwood {

// String table of the pulldown ratios and its row count.
inline constexpr uint32_t kPulldownRatioTable = 7;
inline constexpr uint32_t kPulldownRatioCount = 5;

class AdvancedSettingsController : public QObject {
public:
    explicit AdvancedSettingsController(QObject* parent = nullptr);
    ~AdvancedSettingsController() override;

    // Returns when the window's modal run stops.
    void openSheetForInstance(VantrelwoodDevice* device, QWidget* inWindow, QObject* withDelegate);
    void closeSheetForInstance(QObject* sender);
    bool sheetOpen() const { return advancedSettingsSheetOpen_; }

    void initialiseUI();
    void enableUI(bool on);
    // Rows 0 to count - 1 of the table, tagged 1 << row.
    void populatePopup(QComboBox* popup, uint32_t itemCount, uint32_t itemStrings);
    void selectPopupItem(QComboBox* popup, uint32_t withTag);

    void btnEnableForcedPulldownClicked(QObject* sender);
    void popupForcedPulldownChanged(QObject* sender);
    void btnViewIllegalYUVClicked(QObject* sender);

    // The outlets and state, read by the window and tests.
    QCheckBox* checkForcePulldown() const { return checkForcePulldown_; }
    QComboBox* popupPulldownMode() const { return popupPulldownMode_; }
    QCheckBox* checkViewIllegalYUV() const { return checkViewIllegalYUV_; }
    QDialog* advancedSettingsSheet() const { return advancedSettingsSheet_; }
    VantrelwoodDevice* currentDevice() const { return currentDevice_; }

private:
    // Origin: the parent's origin plus half the difference of the two sizes.
    void centreOver(const QWidget* parent);
    void writeFailed();

    QCheckBox* checkForcePulldown_ = nullptr;
    QComboBox* popupPulldownMode_ = nullptr;
    QCheckBox* checkViewIllegalYUV_ = nullptr;
    QDialog* advancedSettingsSheet_ = nullptr;
    // Held as the base class: the DVI operations are reached through a checked cast.
    VantrelwoodDevice* currentDevice_ = nullptr;
    bool advancedSettingsSheetOpen_ = false;
};

}  // namespace qmh::vantrelwood
