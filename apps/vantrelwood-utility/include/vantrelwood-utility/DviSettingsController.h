// The DVI settings sheet of a Halvern: the output lookup table edited as three transfer
// curves and written to the box on every change, stored in the box on request, saved to and
// loaded from the lookup-table file or the built-in tables; and the DVI options.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "vantrelwood-utility/AdvancedSettingsController.h"
#include "vantrelwood-utility/HalvernPollTimer.h"
#include "vantrelwood-utility/KeyValueObject.h"
#include "vantrelwood-utility/LoadLookupTableController.h"
#include "vantrelwood-utility/VantrelwoodController.h"

class QCheckBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class VantrelwoodDeviceHalvern;

namespace qmh::ui {
class RadioMatrix;
}

namespace qmh::vantrelwood {

class CurveView;

struct DviSettingsOutlets {
    QPushButton* btnSaveToHardware = nullptr;
    QCheckBox* checkBlueOnly = nullptr;
    QCheckBox* checkSimulateInterlace = nullptr;
    QCheckBox* checkScaleToFitScreen = nullptr;
    ui::RadioMatrix* matrixHD24Interpretation = nullptr;  // rows 0-1
    ui::RadioMatrix* matrixSdScale = nullptr;             // rows 0-2: modes 1, 2, 4
    CurveView* curveBlue = nullptr;
    CurveView* curveGreen = nullptr;
    CurveView* curveRed = nullptr;
    QDialog* dviSettingsSheet = nullptr;
    QProgressBar* eepromUpdateProgressBar = nullptr;  // hundredths of a percent
    QDialog* eepromUpdateProgressSheet = nullptr;
    QLabel* eepromUpdateProgressText = nullptr;
};

inline constexpr int kStoreSteps = 60;
inline constexpr int kStoreStepMs = 1000;
inline constexpr int kProgressScale = 100;  // the bar counts hundredths of a percent
inline constexpr char kBuiltInVaricamResource[] = "GT - Panasonic Varicam F-Rec";
inline constexpr char kBuiltInViperResource[] = "GT - Viper FilmStream";
inline constexpr char kLookupTableFileType[] = "txt";

class DviSettingsController : public KeyValueObject, public LookupTableLoader, public DeviceSheet {
    Q_OBJECT
public:
    explicit DviSettingsController(QWidget* mainWindow = nullptr);
    ~DviSettingsController() override;

    void awakeFromNib();
    void openSheetForInstance(VantrelwoodDeviceHalvern* device, QWidget* window,
                              HalvernPollTimer* controller);
    void closeSheetForInstance(QObject* sender);
    void closeSheetForInstance() override { closeSheetForInstance(nullptr); }
    bool sheetOpen() const override { return dviSettingsSheetOpen_; }
    void enableUI(bool enable);
    bool initialiseUI();

    void lookupTableDidChange();
    void setGammaTableNeedsUpdate();
    bool updateGammaTable(bool storeInBox);
    void setLookupTableWithRed(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                               bool updateHardware);

    // Actions.
    void btnResetUnityClicked(QObject* sender = nullptr);
    void btnSaveTableClicked(QObject* sender = nullptr);
    void btnLoadTableClicked(QObject* sender = nullptr);
    void btnSaveToHardwareClicked(QObject* sender = nullptr);
    void btnBlueOnlyClicked(QObject* sender = nullptr);
    void btnEnableInterlaceSimulationClicked(QObject* sender = nullptr);
    void btnScaleToFitScreenClicked(QObject* sender = nullptr);
    void hd24InterpretationChanged(QObject* sender = nullptr);
    void sdScaleChanged(QObject* sender = nullptr);
    void btnAdvancedSettingsClicked(QObject* sender = nullptr);

    // Loading.
    void importLookupTableFromDisk() override;
    void importLookupTableFromMemory(uint32_t tag) override;
    // `contextInfo` names the panel; one the sheet no longer waits for is ignored.
    void openPanelDidEnd(int returnCode, const QString& path, uint64_t contextInfo);
    void parseLookupTable(const QString& path);

    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QString& key, const QVariant& value) override;

    const DviSettingsOutlets& outlets() const { return o_; }
    LoadLookupTableController* loadLookupTableController() const {
        return loadLookupTableController_;
    }
    AdvancedSettingsController* advancedSettingsController() const {
        return advancedSettingsController_;
    }
    // Called where the advanced settings window cannot be opened.
    std::function<void()> beep;

private:
    void failed(const QString& title, const QString& message);
    void optionFailed(bool ok);

    // The keys come first: the layout reads them while it is made.
    bool enableInterface_ = false;
    bool tablesChanged_ = false;
    DviSettingsOutlets o_;
    VantrelwoodDeviceHalvern* currentDevice_ = nullptr;
    bool dviSettingsSheetOpen_ = false;
    LoadLookupTableController* loadLookupTableController_;
    AdvancedSettingsController* advancedSettingsController_;
    HalvernPollTimer* vantrelwoodController_ = nullptr;
    QMetaObject::Connection listening_;
    uint64_t openPanel_ = 0;  // the panel the sheet waits for, 0 for none
    uint64_t panelsBegun_ = 0;
};

}  // namespace qmh::vantrelwood
