/*
 * Builds the sheet's widgets in code and returns pointers to those the controller needs later.
 * Small helpers make one curve column, button, check box or radio group each, connect it to a
 * controller method and bind it to a controller key. Values pass between a curve and its spin
 * boxes directly, without the controller. The controller is used here only for connecting and
 * binding, since it is still being constructed when it calls this.
 */
#include "DviSettingsSheet.h"

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/Controls.h"
#include "vantrelwood-utility/CurveView.h"

namespace qmh::vantrelwood {

namespace {

constexpr int kCurveSide = 256;

// One row of the transfer value table. The member pointers let transferBox serve lift, gamma and
// gain with the same code: get and set reach the value, changed is the signal that reports it.
struct TransferControl {
    const char* label;
    double (Curve::*get)() const;
    void (Curve::*set)(double);
    void (Curve::*changed)();
    double lo, hi, step;
};
// The order here is the order of the rows under each curve.
constexpr TransferControl kTransferControls[] = {
    {"Lift", &Curve::lift, &Curve::setLift, &Curve::liftChanged, -512.0, 512.0, 1.0},
    {"Gamma", &Curve::gamma, &Curve::setGamma, &Curve::gammaChanged, 0.1, 10.0, 0.05},
    {"Gain", &Curve::gain, &Curve::setGain, &Curve::gainChanged, 0.0, 4.0, 0.05},
};

// A spin box that shows one of the curve's transfer values and sets it.
QDoubleSpinBox* transferBox(Curve* curve, const TransferControl& t) {
    auto* box = new QDoubleSpinBox;
    box->setRange(t.lo, t.hi);
    box->setSingleStep(t.step);
    box->setDecimals(2);
    // Typed digits take effect on Enter or when the focus leaves. Otherwise typing 1.25 would set
    // the curve at 1 on the way, and each such step could send tables to the box.
    box->setKeyboardTracking(false);
    auto show = [box, curve, get = t.get] {
        // Without the blocker, showing a value would send it back to the curve changed by the
        // box's limits: a gamma of 2.234 would return as 2.23, and a gain of 5 as 4.
        const QSignalBlocker quiet(box);
        box->setValue((curve->*get)());
    };
    show();
    // With box as the context object the connection ends when the box is destroyed; the next one
    // is tied to the curve in the same way.
    QObject::connect(curve, t.changed, box, show);
    QObject::connect(box, &QDoubleSpinBox::valueChanged, curve,
                     [curve, set = t.set](double v) { (curve->*set)(v); });
    return box;
}

// Fills three grid rows of the given column: title, curve, and a nested grid with the spin boxes.
CurveView* curveColumn(QGridLayout* grid, int column, const QString& title,
                       DviSettingsController* c) {
    auto* view = new CurveView;
    view->setObjectName(title);
    view->setFixedSize(kCurveSide, kCurveSide);
    grid->addWidget(new QLabel(title), 0, column);
    grid->addWidget(view, 1, column);
    auto* form = new QGridLayout;
    int row = 0;
    for (const TransferControl& t : kTransferControls) {
        auto* label = new EnableTextField(QLatin1String(t.label));
        QDoubleSpinBox* box = transferBox(view->curve(), t);
        form->addWidget(label, row, 0);
        form->addWidget(box, row, 1);
        ++row;
        bindEnabled(label, c, QStringLiteral("enableInterface"));
        bindEnabled(box, c, QStringLiteral("enableInterface"));
    }
    // Ties the curve's active flag to the same key as the spin boxes, so the curve goes inactive
    // together with them.
    bindFlag(view, "active", c, QStringLiteral("enableInterface"));
    grid->addLayout(form, 2, column);
    return view;
}

QPushButton* actionButton(const QString& title, DviSettingsController* c,
                          void (DviSettingsController::*action)(QObject*), QLayout* layout) {
    auto* button = new QPushButton(title);
    // The lambda drops the checked argument of clicked and passes the button as the action's
    // sender.
    QObject::connect(button, &QPushButton::clicked, c,
                     [c, action, button] { (c->*action)(button); });
    bindEnabled(button, c, QStringLiteral("enableInterface"));
    layout->addWidget(button);
    return button;
}

}  // namespace

// The pointers returned are not owning: Qt's parents delete the widgets, which get their parent
// when their layout is installed in the dialog.
DviSettingsOutlets makeDviSettingsSheet(QWidget* mainWindow, DviSettingsController* c) {
    DviSettingsOutlets o;
    o.dviSettingsSheet = new QDialog(mainWindow, Qt::Sheet);
    o.dviSettingsSheet->setWindowModality(Qt::WindowModal);
    o.dviSettingsSheet->setWindowTitle(QStringLiteral("DVI Settings"));
    auto* layout = new QVBoxLayout(o.dviSettingsSheet);
    auto* curves = new QGridLayout;
    o.curveRed = curveColumn(curves, 0, QStringLiteral("Red"), c);
    o.curveGreen = curveColumn(curves, 1, QStringLiteral("Green"), c);
    o.curveBlue = curveColumn(curves, 2, QStringLiteral("Blue"), c);
    layout->addLayout(curves);

    auto* tableButtons = new QHBoxLayout;
    actionButton(QStringLiteral("Reset to Unity"), c, &DviSettingsController::btnResetUnityClicked,
                 tableButtons);
    actionButton(QStringLiteral("Save Table..."), c, &DviSettingsController::btnSaveTableClicked,
                 tableButtons);
    actionButton(QStringLiteral("Load Table..."), c, &DviSettingsController::btnLoadTableClicked,
                 tableButtons);
    o.btnSaveToHardware =
        actionButton(QStringLiteral("Store in Vantrelwood"), c,
                     &DviSettingsController::btnSaveToHardwareClicked, tableButtons);
    layout->addLayout(tableButtons);
    auto* changed = new QLabel(QStringLiteral("The table in use has not been stored."));
    bindVisible(changed, c, QStringLiteral("tablesChanged"));
    layout->addWidget(changed);

    auto* options = new QHBoxLayout;
    auto* checks = new QVBoxLayout;
    auto check = [&](const QString& title, void (DviSettingsController::*action)(QObject*)) {
        auto* box = new QCheckBox(title);
        // Connected to clicked, not toggled, so that setChecked from the controller does not call
        // the action.
        QObject::connect(box, &QCheckBox::clicked, c, [c, action, box] { (c->*action)(box); });
        bindEnabled(box, c, QStringLiteral("enableInterface"));
        checks->addWidget(box);
        return box;
    };
    o.checkBlueOnly =
        check(QStringLiteral("Blue only"), &DviSettingsController::btnBlueOnlyClicked);
    o.checkSimulateInterlace = check(QStringLiteral("Simulate interlace"),
                                     &DviSettingsController::btnEnableInterlaceSimulationClicked);
    o.checkScaleToFitScreen = check(QStringLiteral("Scale to fit screen"),
                                    &DviSettingsController::btnScaleToFitScreenClicked);
    options->addLayout(checks);
    auto matrix = [&](const QStringList& rows, void (DviSettingsController::*action)(QObject*)) {
        auto* m = new ui::RadioMatrix(rows);
        QObject::connect(m, &ui::RadioMatrix::activated, c, [c, action, m] { (c->*action)(m); });
        bindEnabled(m, c, QStringLiteral("enableInterface"));
        options->addWidget(m);
        return m;
    };
    o.matrixHD24Interpretation =
        matrix({QStringLiteral("24p as 24p"), QStringLiteral("24p as 48i")},
               &DviSettingsController::hd24InterpretationChanged);
    // The rows must keep the order of kSdScaleModes in the controller, which turns the row number
    // into the mode.
    o.matrixSdScale =
        matrix({QStringLiteral("SD scaling mode 1"), QStringLiteral("SD scaling mode 2"),
                QStringLiteral("SD scaling mode 4")},
               &DviSettingsController::sdScaleChanged);
    layout->addLayout(options);

    auto* bottom = new QHBoxLayout;
    actionButton(QStringLiteral("Advanced Settings..."), c,
                 &DviSettingsController::btnAdvancedSettingsClicked, bottom);
    // Made without actionButton so that it is not bound to enableInterface: after a failed box
    // call it is still possible to close the sheet.
    auto* done = new QPushButton(QStringLiteral("Done"));
    QObject::connect(done, &QPushButton::clicked, c, [c, done] { c->closeSheetForInstance(done); });
    bottom->addStretch();
    bottom->addWidget(done);
    layout->addLayout(bottom);

    // A child of the settings sheet, so it is modal to that window and is deleted with it.
    o.eepromUpdateProgressSheet = new QDialog(o.dviSettingsSheet, Qt::Sheet);
    o.eepromUpdateProgressSheet->setWindowModality(Qt::WindowModal);
    auto* progress = new QVBoxLayout(o.eepromUpdateProgressSheet);
    o.eepromUpdateProgressText = new QLabel;
    o.eepromUpdateProgressBar = new QProgressBar;
    // Must match the store loop in btnSaveToHardwareClicked, which scales its steps to 100 *
    // kProgressScale.
    o.eepromUpdateProgressBar->setRange(0, 100 * kProgressScale);
    progress->addWidget(o.eepromUpdateProgressText);
    progress->addWidget(o.eepromUpdateProgressBar);
    return o;
}

}  // namespace qmh::vantrelwood
