// The controller of Fendral's window: start-up on the first card, the output-standard menu,
// output on and off, handing the image to the card, the Open command, and the key and blend
// controls. Every action runs on the main thread; settings live in the user defaults.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>

#include "hardware/PellorinInstance.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QWidget;

namespace qmh::prefs {
class UserDefaults;
}
namespace qmh::ui {
class RadioMatrix;
}

namespace qmh::fendral {

class FendralMovieView;

// The window's controls the controller works with, set when the window is laid out.
struct FendralOutlets {
    QWidget* window = nullptr;
    ui::RadioMatrix* keySettingMatrix = nullptr;  // rows: off, external, internal
    QRadioButton* keyOffRadio = nullptr;
    QRadioButton* externalKeyRadio = nullptr;
    QRadioButton* internalKeyRadio = nullptr;
    QRadioButton* autoKeyRadio = nullptr;
    QRadioButton* manualKeyRadio = nullptr;
    QSlider* manKeySlider = nullptr;
    QLineEdit* manKeySliderText = nullptr;
    QLineEdit* keyTransition = nullptr;
    QLineEdit* keyOnTime = nullptr;
    QLineEdit* keyOffTime = nullptr;
    QPushButton* autoStart = nullptr;
    QPushButton* blendOn = nullptr;
    QPushButton* blendOff = nullptr;
    QCheckBox* keyImageAboveCheck = nullptr;
    QComboBox* outputStandardMenu = nullptr;  // item data: the row of fendralDisplayModes
    FendralMovieView* movieView = nullptr;
    QLabel* quickKeyStaticText = nullptr;
    QLabel* keyTransitionStaticText = nullptr;
    QLabel* keyTransitionSecondsStaticText = nullptr;
    QLabel* keyOnStaticText = nullptr;
    QLabel* keyOnSecondsStaticText = nullptr;
    QLabel* keyOffStaticText = nullptr;
    QLabel* keyOffSecondsStaticText = nullptr;
    QAction* openItem = nullptr;  // the Open command
};

class FendralController : public QObject {
public:
    FendralController(const FendralOutlets& outlets, prefs::UserDefaults& userDefaults,
                      QObject* parent = nullptr);

    // Start-up, once the window is laid out.
    void awakeFromNib();
    void applicationWillTerminate();

    bool setMovieFile(const QString& path);
    void videoOutputOnForMode(int row);
    void videoOutputOff();
    void outputCurrentFrame();
    bool validateMenuItem(const QAction* item) const;
    void performOpen();
    bool panelShouldShowFilename(const QString& path) const;

    // Key and blend controls.
    void disableKeyControls();
    void enableKeyControls();
    void keySettingChanged(ui::RadioMatrix* sender);
    void autoKeyChanged(QObject* sender);
    void doBlendAutoStart();
    void doBlendOff();
    void doBlendOn();
    void keyImageAboveChanged(QCheckBox* sender);
    void manualKeySliderChanged(QSlider* sender);
    void manualKeyTimeTextChanged(QLineEdit* sender);
    void outputStandardChanged();

    PellorinInstanceRec* pellorinInstance() const { return pellorinInstance_; }
    bool videoOutputIsOn() const { return videoOutputIsOn_; }
    int currentVideoOutputMode() const { return currentVideoOutputMode_; }
    bool autoBlendIsOn() const { return autoBlendIsOn_; }
    bool openMenuItemEnabled() const { return openMenuItemEnabled_; }

private:
    int selectedOutputStandard() const;
    void buildOutputStandardMenu(uint64_t supportedModes, uint32_t flags);
    void restoreSettings();
    void loadInitialKeyImage();
    void applyStoredKeySetting();
    void stopAutoBlend();
    void setOpenMenuItemEnabled(bool enabled);
    void setKeyLabelsEnabled(bool enabled);
    void store(const char* key, bool value);
    void store(const char* key, int64_t value);
    void store(const char* key, const QString& value);

    FendralOutlets o_;
    prefs::UserDefaults& userDefaults_;
    PellorinInstanceRec* pellorinInstance_ = nullptr;
    bool videoOutputIsOn_ = false;
    int currentVideoOutputMode_ = 0;
    bool autoBlendIsOn_ = false;
    bool openMenuItemEnabled_ = true;
};

// Titles of the timed-blend button.
inline constexpr const char* kAutoStartTitle = "Auto Start";
inline constexpr const char* kAutoStopTitle = "Auto Stop";

}  // namespace qmh::fendral
