/*
 * Builds the main window and connects it to its controller. The widgets, menus and sheets are
 * created first and their pointers collected in outlets_, from which the VantrelwoodController is
 * then made. The sheet controllers are handed to it next, and the signals are connected last, when
 * both ends exist. User actions go straight to controller methods; the window itself decides
 * nothing about the device.
 */
#include "vantrelwood-utility/VantrelwoodWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "vantrelwood-utility/DviSettingsController.h"
#include "vantrelwood-utility/GenericMsgDlgController.h"
#include "vantrelwood-utility/NtscConfigController.h"
#include "vantrelwood-utility/PopupItems.h"
#include "vantrelwood-utility/SheetDialog.h"
#include "vantrelwood-utility/VantrelwoodPreferencesController.h"

namespace qmh::vantrelwood {

VantrelwoodWindow::VantrelwoodWindow(prefs::UserDefaults& userDefaults,
                                     ControllerEnvironment environment, QWidget* parent)
    : QMainWindow(parent) {
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    layOut();
    buildMenus();
    buildSheets();
    // Copied before environment is moved into the controller, because the DVI sheet needs it
    // afterwards.
    const std::function<void()> beep = environment.beep;
    controller_ =
        std::make_unique<VantrelwoodController>(outlets_, userDefaults, std::move(environment));
    auto* levels = new NtscConfigController(this);
    // As a child of the window it is deleted by Qt after the destructor's body, so it outlives
    // controller_, which holds a pointer to it.
    levels->setParent(this);
    controller_->ntscConfigController = levels;
    controller_->registerDeviceSheet(levels);
    auto* dvi = new DviSettingsController(this);
    dvi->setParent(this);
    dvi->beep = beep;
    controller_->dviSettingsController = dvi;
    controller_->registerDeviceSheet(dvi);
    auto* preferences = new VantrelwoodPreferencesController(this);
    controller_->vwPreferencesController = preferences;
    controller_->registerDeviceSheet(preferences);
    controller_->genericMsgDlgController = new GenericMsgDlgController(controller_.get());
    connectActions();
}

VantrelwoodWindow::~VantrelwoodWindow() {
    // The controller goes first: it closes its sheets and lets go of its boxes while the
    // widgets it uses still stand.
    controller_.reset();
}

// The controller hears of the closing while the window is still up, and the close is then accepted
// without asking it.
void VantrelwoodWindow::closeEvent(QCloseEvent* event) {
    if (controller_) {
        controller_->windowWillClose();
    }
    event->accept();
}

void VantrelwoodWindow::layOut() {
    VantrelwoodOutlets& o = outlets_;
    o.mainWindow = this;
    o.content = new QWidget(this);
    // Child widgets inherit this font, so the one choice reaches the popups and buttons made
    // below, whose item lists it was measured against.
    o.content->setFont(chooseControlFont(o.content->font()));
    setCentralWidget(o.content);
    o.imageBackground = new QLabel(o.content);
    o.imageBackground->setScaledContents(true);
    auto popup = [&o](QComboBox*& outlet) { outlet = new QComboBox(o.content); };
    // The list holds the addresses of the outlet pointers, so the loop fills the struct itself.
    // The popups start out empty and get no position here.
    for (QComboBox** outlet :
         {&o.popupAnalogOutSource,     &o.popupSDIOutSource,         &o.popupDVIOutSource,
          &o.popupSDIDLColourspace,    &o.popupAnalogInType,         &o.popupXlr1And2EmbedInto,
          &o.popupXlr3And4EmbedInto,   &o.popupAes1And2EmbedInto,    &o.popupAes3And4EmbedInto,
          &o.popupAes5And6EmbedInto,   &o.popupAes7And8EmbedInto,    &o.popupAes9And10EmbedInto,
          &o.popupAes11And12EmbedInto, &o.popupXlr1And2DeembedFrom,  &o.popupXlr3And4DeembedFrom,
          &o.popupRca1And2DeembedFrom, &o.popupRca3And4DeembedFrom,  &o.popupRca5And6DeembedFrom,
          &o.popupAes1And2DeembedFrom, &o.popupAes3And4DeembedFrom,  &o.popupAes5And6DeembedFrom,
          &o.popupAes7And8DeembedFrom, &o.popupAes9And10DeembedFrom, &o.popupAes11And12DeembedFrom,
          &o.popupFirmwareSubtype}) {
        popup(*outlet);
    }
    o.buttonDviSettings = new QPushButton(QStringLiteral("DVI Settings..."), o.content);
    // The audio popups carry their row of the control table as their tag.
    const std::array<QWidget*, kControlCount> table = o.controlTable();
    // Both ends are included: the range runs from the first de-embed popup to the last embed
    // popup, and the tag equals the control number.
    for (uint32_t n = kPopupXlr1And2DeembedFrom; n <= kPopupAes11And12EmbedInto; ++n) {
        table[n]->setProperty("tag", int(n));
    }
    o.buttonNtscConfig = new QPushButton(QStringLiteral("Levels..."), o.content);
}

void VantrelwoodWindow::buildMenus() {
    VantrelwoodOutlets& o = outlets_;
    QMenu* application = menuBar()->addMenu(QString::fromUtf8(kApplicationTitle));
    o.preferencesMenuItem = application->addAction(QStringLiteral("Device Preferences..."));
    application->addSeparator();
    QAction* quit = application->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Quit has no outlet; connectActions finds it again by this name.
    quit->setObjectName(QStringLiteral("quit"));

    o.deviceMenu = menuBar()->addMenu(QStringLiteral("Device"));
    o.profileMenu = menuBar()->addMenu(QStringLiteral("Profiles"));
    // connectActions picks the first two entries by position, so Save must stay at index 0 and
    // Delete at index 1. Entries added after them do no harm.
    o.profileMenu->addAction(QStringLiteral("Save Settings as New Profile..."));
    o.profileMenu->addAction(QStringLiteral("Delete Current Profile"));
    o.profileMenu->addSeparator();
    QAction* none = o.profileMenu->addAction(QString::fromUtf8(kNoProfileTitle));
    none->setCheckable(true);
}

void VantrelwoodWindow::buildSheets() {
    VantrelwoodOutlets& o = outlets_;
    auto* sheet = new SheetDialog(this);
    sheet->setWindowTitle(QStringLiteral("Name"));
    o.renameSheet = sheet;
    auto* column = new QVBoxLayout(sheet);
    o.renameNotes = new QLabel(sheet);
    // A label guesses the format by default; plain text shows a name that looks like markup as it
    // was typed.
    o.renameNotes->setTextFormat(Qt::PlainText);
    o.renameNotes->setWordWrap(true);
    o.renameNotes->setMinimumWidth(360);
    column->addWidget(o.renameNotes);
    o.renameNameEntered = new QLineEdit(sheet);
    column->addWidget(o.renameNameEntered);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    o.renameCancelButton = new QPushButton(QStringLiteral("Cancel"), sheet);
    // Both buttons run the same handler and pass themselves along, with the tag 0 on Cancel and 1
    // on OK.
    o.renameCancelButton->setProperty("tag", 0);
    o.renameCancelButton->setAutoDefault(false);
    o.renameOkButton = new QPushButton(QStringLiteral("OK"), sheet);
    o.renameOkButton->setProperty("tag", 1);
    // Makes Enter in the name field press OK.
    o.renameOkButton->setDefault(true);
    buttons->addWidget(o.renameCancelButton);
    buttons->addWidget(o.renameOkButton);
    column->addLayout(buttons);

    auto* progress = new SheetDialog(this);
    progress->setWindowTitle(QStringLiteral("Updating Firmware"));
    auto* progressColumn = new QVBoxLayout(progress);
    auto* caption = new QLabel(
        QStringLiteral("Updating the Vantrelwood's firmware. Keep the Vantrelwood connected "
                       "and switched on until the update is done."),
        progress);
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true);
    progressColumn->addWidget(caption);
    o.firmwareUpdateProgressBar = new QProgressBar(progress);
    o.firmwareUpdateProgressBar->setRange(0, 100);
    o.firmwareUpdateProgressBar->setMinimumWidth(320);
    progressColumn->addWidget(o.firmwareUpdateProgressBar);
    // A download cannot be cancelled: Escape and closing do nothing.
    progress->setCloseAction([] {});
    o.firmwareUpdateProgressSheet = progress;
}

void VantrelwoodWindow::connectActions() {
    VantrelwoodOutlets& o = outlets_;
    VantrelwoodController* c = controller_.get();
    using Action = void (VantrelwoodController::*)(QComboBox*);
    // The controller is the context object, so these connections end with it and the captured
    // pointer is not used after its destruction. activated fires for the user's choices only, so
    // filling a popup or setting its index from code starts no action.
    auto wire = [c](QComboBox* popup, Action action) {
        QObject::connect(popup, &QComboBox::activated, c,
                         [c, popup, action] { (c->*action)(popup); });
    };
    // The de-embed popups share one action and the embed popups below share another; the popup
    // passed along tells the action which one was changed.
    for (QComboBox* popup :
         {o.popupXlr1And2DeembedFrom, o.popupXlr3And4DeembedFrom, o.popupRca1And2DeembedFrom,
          o.popupRca3And4DeembedFrom, o.popupRca5And6DeembedFrom, o.popupAes1And2DeembedFrom,
          o.popupAes3And4DeembedFrom, o.popupAes5And6DeembedFrom, o.popupAes7And8DeembedFrom,
          o.popupAes9And10DeembedFrom, o.popupAes11And12DeembedFrom}) {
        wire(popup, &VantrelwoodController::audioOutputSourceSdiChannelChanged);
    }
    for (QComboBox* popup :
         {o.popupXlr1And2EmbedInto, o.popupXlr3And4EmbedInto, o.popupAes1And2EmbedInto,
          o.popupAes3And4EmbedInto, o.popupAes5And6EmbedInto, o.popupAes7And8EmbedInto,
          o.popupAes9And10EmbedInto, o.popupAes11And12EmbedInto}) {
        wire(popup, &VantrelwoodController::audioInputDestinationSdiChannelChanged);
    }
    wire(o.popupAnalogInType, &VantrelwoodController::analogVideoInputSourceChanged);
    wire(o.popupAnalogOutSource, &VantrelwoodController::analogVideoOutputSourceChanged);
    wire(o.popupSDIOutSource, &VantrelwoodController::sdiVideoOutputSourceChanged);
    wire(o.popupSDIDLColourspace, &VantrelwoodController::sdiDuallinkColourspaceChanged);
    wire(o.popupDVIOutSource, &VantrelwoodController::dviVideoOutputSourceChanged);
    wire(o.popupFirmwareSubtype, &VantrelwoodController::firmwareSubtypeChanged);
    connect(o.buttonDviSettings, &QPushButton::clicked, c, [c] { c->openDviSettingsSheet(); });
    connect(o.buttonNtscConfig, &QPushButton::clicked, c, [c] { c->openNtscConfigSheet(); });
    connect(o.preferencesMenuItem, &QAction::triggered, c,
            [c] { c->openDevicePreferencesSheet(); });
    if (QAction* quit = findChild<QAction*>(QStringLiteral("quit"))) {
        connect(quit, &QAction::triggered, c, [c] { c->terminate(); });
    }
    // Index 0 is Save and 1 is Delete, in the order buildMenus added them. The separator and the
    // no-profile entry follow and are not connected here.
    const QList<QAction*> fixed = o.profileMenu->actions();
    connect(fixed[0], &QAction::triggered, c, [c] { c->createProfile(); });
    connect(fixed[1], &QAction::triggered, c, [c] { c->deleteProfile(); });

    connect(o.renameOkButton, &QPushButton::clicked, c,
            [c, b = o.renameOkButton] { c->nameSheetButtonClicked(b); });
    connect(o.renameCancelButton, &QPushButton::clicked, c,
            [c, b = o.renameCancelButton] { c->nameSheetButtonClicked(b); });
    // textEdited reports typing but not setText, so a name filled in by code does not count as a
    // change by the user.
    connect(o.renameNameEntered, &QLineEdit::textEdited, c, [c] { c->controlTextDidChange(); });
    // The cast relies on buildSheets having made this sheet as a SheetDialog. Once the action is
    // set, Escape and the close button no longer hide the sheet; that is left to the controller.
    static_cast<SheetDialog*>(o.renameSheet)->setCloseAction([c] { c->nameSheetClosedByUser(); });
}

}  // namespace qmh::vantrelwood
