// The levels sheet: analog video levels, set-up and gains, and the audio reference levels of
// the current box. Every value is a key the sheet's controls are bound to; while the sheet is
// open the controller observes the 18 gain and level keys and writes each change to the box,
// keeping a `hardware` mirror of what the box holds so that unchanged values are not written.
#pragma once

#include <QString>
#include <cstdint>
#include <map>

#include "vantrelwood-utility/KeyValueObject.h"
#include "vantrelwood-utility/VantrelwoodController.h"

class QCheckBox;
class QDialog;
class QLabel;
class QTabWidget;
class QWidget;

namespace qmh::vantrelwood {

// The window's controls the controller works with; made by makeNtscConfigSheet.
struct NtscConfigOutlets {
    QLabel* windowTitle = nullptr;
    QDialog* ntscConfigSheet = nullptr;
    QCheckBox* ntscBetacamLevelsCheckbox = nullptr;
    QCheckBox* ntscSetupCheckbox = nullptr;
    QTabWidget* tabView = nullptr;
};

// Analog video input sources.
enum : uint32_t {
    kAnalogInputNone = 0,
    kAnalogInputComponent = 1,
    kAnalogInputComposite = 2,
    kAnalogInputSVideo = 3,
};

inline constexpr char kAudioLevelsTab[] = "AudioLevels";
inline constexpr char kAudioLevels2Tab[] = "AudioLevels2";
inline constexpr char kNtscSheetTitleFormat[] = "Preference settings for your %@";
inline constexpr double kNtscSetupOn = 7.5;
inline constexpr double kGainLimit = 1.0;
inline constexpr double kLevelLimitDb = 12.0;

class NtscConfigController : public KeyValueObject, public DeviceSheet {
    Q_OBJECT
public:
    explicit NtscConfigController(QWidget* mainWindow = nullptr);

    void awakeFromNib();
    void openSheetForInstance(VantrelwoodDevice* device, uint32_t analogVideoInputSrc,
                              QWidget* window, QObject* delegate);
    void closeSheetForInstance(QObject* sender);
    void closeSheetForInstance() override { closeSheetForInstance(nullptr); }
    bool sheetOpen() const override { return ntscConfigSheetOpen_; }
    bool initialiseUI();
    bool setupVideoGainSliders();
    void disableUI();
    void observeValueForKeyPath(const QString& keyPath);

    // Actions.
    void ntscLevelsChanged(QObject* sender = nullptr);
    void ntscSetupChanged(QObject* sender = nullptr);
    void resetAudioLevels(QObject* sender = nullptr);
    void resetVideoLevels(QObject* sender = nullptr);

    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QString& key, const QVariant& value) override;

    const NtscConfigOutlets& outlets() const { return o_; }
    bool audioLevelsTabVisible() const { return audioLevelsTabVisible_; }
    bool audioLevels2TabVisible() const { return audioLevels2TabVisible_; }

private:
    struct Level {
        double value = 0.0;
        double hardware = 0.0;            // the mirror
        const char* mirrorKey = nullptr;  // "hardware" and the key
    };

    double& value(const char* key);
    double mirror(const char* key) const;
    // Every set of a mirror is a change of its own key.
    void setMirror(const char* key, double v);
    bool flag(const char* key) const;
    void setFlag(const char* key, bool on);
    void failed(uint64_t messageId);
    void showAudioTab(QWidget* tab, bool& visible, bool show);
    void configureAudioTabs(uint32_t model);
    void videoOutputGainChanged(const QString& key);
    void videoInputGainChanged(const QString& key);
    void audioLevelChanged(const QString& key);
    bool writeComponentGains(bool output);
    void updateAudioWarning();

    NtscConfigOutlets o_;
    QWidget* audioLevelsTabViewItem_ = nullptr;
    QWidget* audioLevels2TabViewItem_ = nullptr;
    bool audioLevelsTabVisible_ = false;
    bool audioLevels2TabVisible_ = false;
    bool ntscConfigSheetOpen_ = false;
    bool observing_ = false;
    VantrelwoodDevice* currentDevice_ = nullptr;
    uint32_t analogVideoInputSource_ = kAnalogInputNone;
    std::map<QString, Level> levels_;          // the 18 gain and level keys
    std::map<QString, QString> mirrorOwners_;  // mirror key -> its gain or level key
    std::map<QString, bool> flags_;            // every bool key
};

}  // namespace qmh::vantrelwood
