/*
 * Builds the levels dialog in code and hands its main widgets back to the caller.
 * makeNtscConfigSheet() lays out the video tab itself and calls levelsTab() twice for the audio
 * tabs; both paths make their spin boxes through gainBox(). No level is stored here: widgets are
 * tied to the controller by string keys through the bind functions, while buttons and checkboxes
 * call controller methods and pass themselves as the sender. Qt's parent tree owns the widgets, so
 * the returned outlets are plain pointers that live as long as the dialog does.
 */
#include "NtscConfigSheet.h"

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qmh::vantrelwood {

namespace {

constexpr double kGainStep = 0.01;
constexpr double kLevelStep = 0.5;

// The key does double duty: it names the controller value and becomes the widget's object name, so
// renaming one changes the other.
QDoubleSpinBox* gainBox(NtscConfigController* c, const char* key, double limit, double step,
                        const char* enabledAlso = nullptr) {
    auto* box = new QDoubleSpinBox;
    box->setObjectName(QLatin1String(key));
    // The range comes before the binding. A new QDoubleSpinBox runs from 0 to 99.99, so a level of
    // -3 set while that range stood would be cut to 0.
    box->setRange(-limit, limit);
    box->setSingleStep(step);
    box->setDecimals(2);
    // With tracking off, typing 12 reports 12 once the edit is finished, not 1 and then 12, so
    // half-typed levels don't reach the controller.
    box->setKeyboardTracking(false);
    bindValue(box, c, QLatin1String(key));
    // A null enabledAlso becomes an empty key, which leaves enableInterface as the one named
    // condition.
    bindEnabled(box, c, QStringLiteral("enableInterface"),
                enabledAlso ? QLatin1String(enabledAlso) : QString());
    return box;
}

// Makes either the ganged tab, with one analog pair, or the per-channel tab, with four. The ganged
// tab uses entry 0 of the tables, so it edits the same keys as channel 1 on the other tab. Object
// names therefore repeat between the two tabs, and a lookup by name has to start from the tab, not
// from the sheet.
QWidget* levelsTab(NtscConfigController* c, const char* name, const char* title, bool perChannel) {
    auto* tab = new QWidget;
    tab->setObjectName(QLatin1String(name));
    // A tab page doesn't show its window title; it is set so that the caller can read it back as
    // the tab's text.
    tab->setWindowTitle(QLatin1String(title));
    auto* form = new QFormLayout(tab);
    const int channels = perChannel ? 4 : 1;
    static const char* const kIn[] = {
        "analogAudioInputReferenceCh1", "analogAudioInputReferenceCh2",
        "analogAudioInputReferenceCh3", "analogAudioInputReferenceCh4"};
    static const char* const kOut[] = {
        "analogAudioOutputReferenceCh1", "analogAudioOutputReferenceCh2",
        "analogAudioOutputReferenceCh3", "analogAudioOutputReferenceCh4"};
    // Runs parallel to kIn and kOut. Channel 1 has no enabling key of its own, hence the null.
    static const char* const kEnable[] = {nullptr, "enableAnalogCh2", "enableAnalogCh3",
                                          "enableAnalogCh4"};
    for (int i = 0; i < channels; ++i) {
        // The leading space belongs to the number: i = 1 gives "Analog input 2 (dB)", while the
        // ganged tab gets "Analog input (dB)" with no double space.
        const QString label = perChannel ? QStringLiteral(" %1").arg(i + 1) : QString();
        form->addRow(QStringLiteral("Analog input%1 (dB)").arg(label),
                     gainBox(c, kIn[i], kLevelLimitDb, kLevelStep, kEnable[i]));
        form->addRow(QStringLiteral("Analog output%1 (dB)").arg(label),
                     gainBox(c, kOut[i], kLevelLimitDb, kLevelStep, kEnable[i]));
    }
    form->addRow(QStringLiteral("AES input (dB)"),
                 gainBox(c, "aesAudioInputReference", kLevelLimitDb, kLevelStep, "enableAESRefIn"));
    form->addRow(
        QStringLiteral("AES output (dB)"),
        gainBox(c, "aesAudioOutputReference", kLevelLimitDb, kLevelStep, "enableAESRefOut"));
    auto* warning = new QLabel(QStringLiteral("Audio reference levels are not at 0 dB."));
    bindVisible(warning, c, QStringLiteral("showAudioGainWarning"));
    form->addRow(warning);
    auto* reset = new QPushButton(QStringLiteral("Reset Audio Levels"));
    bindEnabled(reset, c, QStringLiteral("enableInterface"));
    // Passing c as the context object ends the connection when the controller is destroyed, so the
    // lambda can't run on a dead pointer.
    QObject::connect(reset, &QPushButton::clicked, c, [c, reset] { c->resetAudioLevels(reset); });
    form->addRow(reset);
    return tab;
}

}  // namespace

NtscConfigOutlets makeNtscConfigSheet(QWidget* mainWindow, NtscConfigController* c) {
    NtscConfigOutlets o;
    // The main window becomes the dialog's parent and deletes it; with a null mainWindow that duty
    // falls to the caller.
    o.ntscConfigSheet = new QDialog(mainWindow, Qt::Sheet);
    o.ntscConfigSheet->setWindowTitle(QStringLiteral("Video and Audio Levels"));
    o.ntscConfigSheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(o.ntscConfigSheet);
    o.windowTitle = new QLabel;
    // The label is left empty here for the holder of the outlets to fill. Plain text keeps a title
    // containing markup characters from being rendered as rich text.
    o.windowTitle->setTextFormat(Qt::PlainText);
    layout->addWidget(o.windowTitle);
    o.tabView = new QTabWidget;
    layout->addWidget(o.tabView);

    auto* video = new QWidget;
    video->setObjectName(QStringLiteral("VideoLevels"));
    auto* form = new QFormLayout(video);
    o.ntscBetacamLevelsCheckbox = new QCheckBox(QStringLiteral("Betacam levels"));
    o.ntscSetupCheckbox = new QCheckBox(QStringLiteral("NTSC set-up (7.5 IRE)"));
    for (QCheckBox* box : {o.ntscBetacamLevelsCheckbox, o.ntscSetupCheckbox}) {
        bindEnabled(box, c, QStringLiteral("enableInterface"));
        form->addRow(box);
    }
    // Uses clicked rather than toggled, because setChecked() from code doesn't emit clicked and so
    // can't call back into the controller. The pointer is copied into the lambda since o is a
    // local that is gone after the return.
    QObject::connect(o.ntscBetacamLevelsCheckbox, &QCheckBox::clicked, c,
                     [c, box = o.ntscBetacamLevelsCheckbox] { c->ntscLevelsChanged(box); });
    QObject::connect(o.ntscSetupCheckbox, &QCheckBox::clicked, c,
                     [c, box = o.ntscSetupCheckbox] { c->ntscSetupChanged(box); });
    struct Row {
        const char* key;
        const char* label;
        const char* enabledAlso;
    };
    // The last column is the second enabling key. The output video and chroma gains have none and
    // depend on enableInterface alone.
    static const Row kRows[] = {
        {"videoInGain", "Input video gain", "enableVideoInputGainAdjustment"},
        {"chromaInGain", "Input chroma gain", "enableVideoInputGainAdjustment"},
        {"cbInGain", "Input Cb gain", "independentInputChromaControlsInUse"},
        {"crInGain", "Input Cr gain", "independentInputChromaControlsInUse"},
        {"videoOutGain", "Output video gain", nullptr},
        {"chromaOutGain", "Output chroma gain", nullptr},
        {"cbOutGain", "Output Cb gain", "independentOutputChromaControlsInUse"},
        {"crOutGain", "Output Cr gain", "independentOutputChromaControlsInUse"},
    };
    for (const Row& r : kRows) {
        form->addRow(QLatin1String(r.label),
                     gainBox(c, r.key, kGainLimit, kGainStep, r.enabledAlso));
    }
    auto* resetVideo = new QPushButton(QStringLiteral("Reset Video Levels"));
    bindEnabled(resetVideo, c, QStringLiteral("enableInterface"));
    QObject::connect(resetVideo, &QPushButton::clicked, c,
                     [c, resetVideo] { c->resetVideoLevels(resetVideo); });
    form->addRow(resetVideo);
    o.tabView->addTab(video, QStringLiteral("Video Levels"));
    // Both audio tabs are added under the same visible title, and their object names tell them
    // apart.
    QWidget* ganged = levelsTab(c, kAudioLevelsTab, "Audio Levels", false);
    o.tabView->addTab(ganged, ganged->windowTitle());
    QWidget* separate = levelsTab(c, kAudioLevels2Tab, "Audio Levels", true);
    o.tabView->addTab(separate, separate->windowTitle());

    auto* done = new QPushButton(QStringLiteral("Done"));
    QObject::connect(done, &QPushButton::clicked, c, [c, done] { c->closeSheetForInstance(done); });
    layout->addWidget(done, 0, Qt::AlignRight);
    return o;
}

}  // namespace qmh::vantrelwood
