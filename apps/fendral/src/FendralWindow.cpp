/*
 * Builds the main window's controls and ties the user's actions to the controller. The
 * constructor's order matters: layOut fills outlets_, the controller takes its copy of them, the
 * view learns its controller, and then the signals are connected. The first values given here show
 * until awakeFromNib narrows the menu and restores the stored settings, and the level and timing
 * values stay where nothing is stored.
 */
#include "fendral/FendralWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QValidator>

#include "fendral/DisplayModes.h"
#include "fendral/FendralMovieView.h"
#include "ui/Controls.h"

namespace qmh::fendral {

namespace {

// Range and first value of the manual key level, and first values of the timing fields.
constexpr int kKeyLevelMax = 255;
constexpr int kKeyLevelInitial = 255;
constexpr const char* kTransitionInitial = "30";
constexpr const char* kKeyTimeInitial = "5";

// Digits only, of a number from 0 to the top: anything else is refused as it is typed, where
// QIntValidator lets "300" stand as a number still being typed.
class LevelValidator : public QValidator {
public:
    LevelValidator(int top, QObject* parent) : QValidator(parent), top_(top) {}

    // A keystroke that would make 300 is refused while 30 stands. Leading zeros pass, so 007
    // counts as 7.
    State validate(QString& input, int& /*pos*/) const override {
        if (input.isEmpty()) {
            // Lets the user clear the field before typing another number.
            return Intermediate;
        }
        bool digits = true;
        for (const QChar c : input) {
            digits = digits && c >= u'0' && c <= u'9';
        }
        // The length is tested before toInt: nine digits always fit an int, while a number that
        // overflows would make toInt return 0 and pass as in range.
        return digits && input.size() <= 9 && input.toInt() <= top_ ? Acceptable : Invalid;
    }

private:
    int top_;
};

// Sets no validator; layOut adds one to the level field.
QLineEdit* numberField(const char* text, QWidget* parent) {
    auto* field = new QLineEdit(QString::fromLatin1(text), parent);
    field->setMaximumWidth(70);
    return field;
}

}  // namespace

FendralWindow::FendralWindow(prefs::UserDefaults& userDefaults, QWidget* parent)
    : QMainWindow(parent) {
    setWindowTitle("Fendral");
    layOut();
    // The window is the parent and deletes it. A control put into outlets_ after this line would
    // not reach the controller's copy.
    controller_ = new FendralController(outlets_, userDefaults, this);
    outlets_.movieView->setController(controller_);
    connectActions();
}

FendralWindow::~FendralWindow() = default;

// Widgets get the window, central or a group box as parent, so Qt deletes them with the window and
// the pointers in outlets_ own nothing.
void FendralWindow::layOut() {
    FendralOutlets& o = outlets_;
    o.window = this;
    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);

    o.movieView = new FendralMovieView(central);
    // Replaces the smaller minimum set in the view's constructor; half of NTSC's 720 x 486 each
    // way.
    o.movieView->setMinimumSize(360, 243);
    columns->addWidget(o.movieView, 1);

    auto* controls = new QVBoxLayout;
    columns->addLayout(controls);

    auto* keyBox = new QGroupBox("Key", central);
    auto* keyColumn = new QVBoxLayout(keyBox);
    // The order of the titles fixes the row numbers: applyStoredKeySetting selects 1 for external
    // and 2 for internal. The cells are also kept singly so that awakeFromNib can enable each by
    // itself.
    o.keySettingMatrix = new ui::RadioMatrix({"Key Off", "External Key", "Internal Key"}, keyBox);
    o.keyOffRadio = o.keySettingMatrix->cellAtRow(0);
    o.externalKeyRadio = o.keySettingMatrix->cellAtRow(1);
    o.internalKeyRadio = o.keySettingMatrix->cellAtRow(2);
    keyColumn->addWidget(o.keySettingMatrix);
    o.keyImageAboveCheck = new QCheckBox("Send key image to output", keyBox);
    keyColumn->addWidget(o.keyImageAboveCheck);
    o.outputStandardMenu = new QComboBox(keyBox);
    // All standards go in at first. With a usable card buildOutputStandardMenu refills the menu;
    // without one this list stays and gives the image load a standard to fit into.
    for (int row = 0; row < kFendralDisplayModeCount; ++row) {
        o.outputStandardMenu->addItem(QString::fromLatin1(fendralDisplayModes[size_t(row)].name),
                                      row);
    }
    keyColumn->addWidget(o.outputStandardMenu);
    controls->addWidget(keyBox);

    auto* blendBox = new QGroupBox("Blend", central);
    auto* grid = new QGridLayout(blendBox);
    o.manualKeyRadio = new ui::RadioButton("Manual", blendBox);
    o.manualKeyRadio->setChecked(true);
    o.autoKeyRadio = new ui::RadioButton("Automatic", blendBox);
    grid->addWidget(o.manualKeyRadio, 0, 0);
    grid->addWidget(o.autoKeyRadio, 0, 1);

    o.quickKeyStaticText = new QLabel("Key level:", blendBox);
    o.manKeySlider = new QSlider(Qt::Horizontal, blendBox);
    // The range comes first: a new QSlider runs from 0 to 99 and would cut 255 down to 99.
    o.manKeySlider->setRange(0, kKeyLevelMax);
    o.manKeySlider->setValue(kKeyLevelInitial);
    // Repeats kKeyLevelInitial as text, so the two have to change together for field and slider to
    // start equal.
    o.manKeySliderText = numberField("255", blendBox);
    // Only whole numbers the slider holds can be typed.
    o.manKeySliderText->setValidator(new LevelValidator(kKeyLevelMax, o.manKeySliderText));
    const QString range = QStringLiteral("A whole number from 0 to %1").arg(kKeyLevelMax);
    o.manKeySliderText->setToolTip(range);
    o.manKeySliderText->setPlaceholderText(QStringLiteral("0-%1").arg(kKeyLevelMax));
    o.manKeySlider->setToolTip(range);
    grid->addWidget(o.quickKeyStaticText, 1, 0);
    grid->addWidget(o.manKeySlider, 1, 1);
    grid->addWidget(o.manKeySliderText, 1, 2);

    o.keyTransitionStaticText = new QLabel("Transition:", blendBox);
    o.keyTransition = numberField(kTransitionInitial, blendBox);
    o.keyTransitionSecondsStaticText = new QLabel("frames", blendBox);
    o.keyOnStaticText = new QLabel("Key on:", blendBox);
    o.keyOnTime = numberField(kKeyTimeInitial, blendBox);
    o.keyOnSecondsStaticText = new QLabel("seconds", blendBox);
    o.keyOffStaticText = new QLabel("Key off:", blendBox);
    o.keyOffTime = numberField(kKeyTimeInitial, blendBox);
    o.keyOffSecondsStaticText = new QLabel("seconds", blendBox);
    const std::tuple<QLabel*, QLineEdit*, QLabel*> rows[] = {
        {o.keyTransitionStaticText, o.keyTransition, o.keyTransitionSecondsStaticText},
        {o.keyOnStaticText, o.keyOnTime, o.keyOnSecondsStaticText},
        {o.keyOffStaticText, o.keyOffTime, o.keyOffSecondsStaticText}};
    // Grid rows 0 and 1 hold the radios and the level. The three timing rows take 2 to 4, which
    // leaves line at 5 for the buttons below.
    int line = 2;
    for (const auto& [label, field, unit] : rows) {
        grid->addWidget(label, line, 0);
        grid->addWidget(field, line, 1);
        grid->addWidget(unit, line, 2);
        ++line;
    }
    o.autoStart = new QPushButton(kAutoStartTitle, blendBox);
    o.blendOn = new QPushButton("Ramp Up", blendBox);
    o.blendOff = new QPushButton("Ramp Down", blendBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(o.autoStart);
    buttons->addWidget(o.blendOn);
    buttons->addWidget(o.blendOff);
    grid->addLayout(buttons, line, 0, 1, 3);
    controls->addWidget(blendBox);
    controls->addStretch();
    setCentralWidget(central);

    QMenu* file = menuBar()->addMenu("&File");
    // The controller enables and disables this item along with its own flag, first in
    // awakeFromNib.
    o.openItem = file->addAction("&Open…");
    o.openItem->setShortcut(QKeySequence::Open);
    file->addSeparator();
    QAction* quit = file->addAction("&Quit Fendral");
    quit->setShortcut(QKeySequence::Quit);
    // Queued, so that quit runs from the event loop once the menu has finished with the click.
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
}

// The controller is the context of each connection, so Qt drops them all when it is deleted,
// including the one from qApp, which outlives the window.
void FendralWindow::connectActions() {
    const FendralOutlets& o = outlets_;
    FendralController* c = controller_;
    // Only a user's doing fires an action: clicks, activations, edits, slider moves. Values
    // the program sets go in silently.
    connect(o.openItem, &QAction::triggered, c, [c] { c->performOpen(); });
    connect(o.keySettingMatrix, &ui::RadioMatrix::activated, c,
            [c, m = o.keySettingMatrix] { c->keySettingChanged(m); });
    for (QRadioButton* radio : {o.autoKeyRadio, o.manualKeyRadio}) {
        // setChecked emits toggled but not clicked, so restoring the stored choice doesn't reach
        // autoKeyChanged.
        connect(radio, &QRadioButton::clicked, c, [c, radio] { c->autoKeyChanged(radio); });
    }
    connect(o.autoStart, &QPushButton::clicked, c, [c] { c->doBlendAutoStart(); });
    connect(o.blendOn, &QPushButton::clicked, c, [c] { c->doBlendOn(); });
    connect(o.blendOff, &QPushButton::clicked, c, [c] { c->doBlendOff(); });
    connect(o.keyImageAboveCheck, &QCheckBox::clicked, c,
            [c, box = o.keyImageAboveCheck] { c->keyImageAboveChanged(box); });
    // Unlike clicked, valueChanged also follows a setValue from code, so such a change has to go
    // through setSilently, as in restoreSettings.
    connect(o.manKeySlider, &QSlider::valueChanged, c,
            [c, s = o.manKeySlider] { c->manualKeySliderChanged(s); });
    // Comes on Return or when the focus leaves, not at each keystroke: typing 128 doesn't send 1
    // and 12 on the way.
    connect(o.manKeySliderText, &QLineEdit::editingFinished, c,
            [c, t = o.manKeySliderText] { c->manualKeyTimeTextChanged(t); });
    // Comes for a user's pick, even of the entry already selected, and not for setCurrentIndex.
    connect(o.outputStandardMenu, &QComboBox::activated, c, [c] { c->outputStandardChanged(); });
    // Comes as the event loop ends, while the timing fields that applicationWillTerminate reads
    // still exist.
    connect(qApp, &QCoreApplication::aboutToQuit, c, [c] { c->applicationWillTerminate(); });
}

}  // namespace qmh::fendral
