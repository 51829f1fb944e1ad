/*
 * Runs a modal window that shows a box's forced-pulldown and illegal-YUV settings and writes every
 * change to the box at once, so closing it has nothing left to save. Opening stores the device,
 * reads its settings into the controls and then blocks until the window is closed, which forgets
 * the device. The handlers reach the box through a checked cast, and a missing box, a box of
 * another kind and a failed transfer all end in the same alert with the controls disabled. The
 * pulldown popup can be used just while its checkbox is on.
 */
#include "vantrelwood-utility/AdvancedSettingsController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "converter/VantrelwoodDeviceHalvern.h"
#include "runloop/RunLoop.h"
#include "ui/Controls.h"
#include "vantrelwood-utility/Texts.h"

namespace qmh::vantrelwood {

namespace {
constexpr uint64_t kTextDviSettingsFailed = 36;

// Gives null both for no device and for a device of another class, so callers need a single test.
VantrelwoodDeviceHalvern* halvernOf(VantrelwoodDevice* device) {
    return dynamic_cast<VantrelwoodDeviceHalvern*>(device);
}

// Tags made by populatePopup are single bits and so never 0, which leaves 0 free to mean that
// nothing is selected.
uint32_t selectedTag(const QComboBox* popup) {
    return popup->currentIndex() < 0 ? 0 : popup->currentData().toUInt();
}
}  // namespace

// The dialog has no parent widget, so the destructor deletes it, and its controls go with it as
// its children. The handlers hang on clicked and activated, which report the user's actions and
// not values set from code.
AdvancedSettingsController::AdvancedSettingsController(QObject* parent) : QObject(parent) {
    advancedSettingsSheet_ = new QDialog(nullptr, Qt::Dialog);
    advancedSettingsSheet_->setWindowTitle("Advanced DVI Settings");
    checkForcePulldown_ = new QCheckBox("Force pulldown");
    popupPulldownMode_ = new QComboBox;
    checkViewIllegalYUV_ = new QCheckBox("View illegal YUV values");
    auto* close = new QPushButton("Close");
    close->setDefault(true);
    auto* layout = new QVBoxLayout(advancedSettingsSheet_);
    layout->addWidget(checkForcePulldown_);
    layout->addWidget(popupPulldownMode_);
    layout->addWidget(checkViewIllegalYUV_);
    layout->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, [this, close] { closeSheetForInstance(close); });
    connect(checkForcePulldown_, &QCheckBox::clicked, this,
            [this] { btnEnableForcedPulldownClicked(checkForcePulldown_); });
    connect(popupPulldownMode_, &QComboBox::activated, this,
            [this] { popupForcedPulldownChanged(popupPulldownMode_); });
    connect(checkViewIllegalYUV_, &QCheckBox::clicked, this,
            [this] { btnViewIllegalYUVClicked(checkViewIllegalYUV_); });
    // Closing the window ends its modal run.
    connect(advancedSettingsSheet_, &QDialog::rejected, this, [this] {
        // The flag tells the user's own closing from the one made by closeSheetForInstance, whose
        // done(0) emits rejected too.
        if (advancedSettingsSheetOpen_) {
            closeSheetForInstance(advancedSettingsSheet_);
        }
    });
}

AdvancedSettingsController::~AdvancedSettingsController() {
    delete advancedSettingsSheet_;
}

// Does not return until the window is closed, because exec runs its own event loop. The device
// must be stored before initialiseUI reads from it, and the open flag set before exec so that the
// rejected handler acts. If the settings cannot be read, the window still opens, with its controls
// disabled.
void AdvancedSettingsController::openSheetForInstance(VantrelwoodDevice* device, QWidget* inWindow,
                                                      QObject* /*withDelegate*/) {
    currentDevice_ = device;
    initialiseUI();
    advancedSettingsSheetOpen_ = true;
    advancedSettingsSheet_->adjustSize();
    centreOver(inWindow);
    advancedSettingsSheet_->setWindowModality(Qt::ApplicationModal);
    // Box arrivals and removals wait until the window is closed.
    runloop::ModalScope modal;
    advancedSettingsSheet_->show();
    // The window's frame is known once it is shown.
    centreOver(inWindow);
    advancedSettingsSheet_->raise();
    advancedSettingsSheet_->activateWindow();
    advancedSettingsSheet_->exec();
}

void AdvancedSettingsController::centreOver(const QWidget* parent) {
    if (parent == nullptr) {
        return;
    }
    // Frame geometry includes the title bar and borders. With a parent 800 wide at x 100 and a
    // window 300 wide, the new x is 100 + (800 - 300) / 2 = 350. A window larger than its parent
    // gets a negative offset and sticks out evenly on both sides.
    const QRect outer = parent->frameGeometry();
    const QSize size = advancedSettingsSheet_->frameGeometry().size();
    advancedSettingsSheet_->move(outer.x() + (outer.width() - size.width()) / 2,
                                 outer.y() + (outer.height() - size.height()) / 2);
}

void AdvancedSettingsController::closeSheetForInstance(QObject* /*sender*/) {
    // Cleared first: done(0) emits rejected, and with the flag still set its handler would call
    // this method again.
    advancedSettingsSheetOpen_ = false;
    advancedSettingsSheet_->done(0);
    advancedSettingsSheet_->hide();
    currentDevice_ = nullptr;
}

void AdvancedSettingsController::initialiseUI() {
    // Everything is disabled before the box is read, so the early return below leaves controls
    // that cannot write.
    enableUI(false);
    populatePopup(popupPulldownMode_, kPulldownRatioCount, kPulldownRatioTable);
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    bool on = false;
    uint32_t ratio = 0;
    bool illegal = false;
    // Both reads must succeed before a control is changed, so the window never shows a mixture of
    // read and default values.
    if (box == nullptr || !box->getDviForcedPulldownRatio(&on, &ratio) ||
        !box->getViewIllegalYuvValues(&illegal)) {
        runErrorAlert(kTextDviSettingsFailed, advancedSettingsSheet_);
        return;
    }
    selectPopupItem(popupPulldownMode_, ratio);
    ui::setSilently(checkForcePulldown_, [&] { checkForcePulldown_->setChecked(on); });
    ui::setSilently(checkViewIllegalYUV_, [&] { checkViewIllegalYUV_->setChecked(illegal); });
    enableUI(true);
    // enableUI(true) leaves the popup alone; its state follows the checkbox.
    popupPulldownMode_->setEnabled(on);
}

// Turning off covers all three controls. Turning on leaves out the popup, because its state
// depends on whether pulldown is forced.
void AdvancedSettingsController::enableUI(bool on) {
    if (!on) {
        popupPulldownMode_->setEnabled(false);
    }
    checkForcePulldown_->setEnabled(on);
    checkViewIllegalYUV_->setEnabled(on);
}

void AdvancedSettingsController::populatePopup(QComboBox* popup, uint32_t itemCount,
                                               uint32_t itemStrings) {
    ui::setSilently(popup, [&] {
        popup->clear();
        for (uint32_t row = 0; row < itemCount; ++row) {
            // The tag is one bit for each row, the form in which the ratio is exchanged with the
            // box: rows 0, 1 and 2 carry 1, 2 and 4. A 32-bit tag allows 32 rows at most.
            popup->addItem(tableText(itemStrings, row), 1u << row);
        }
    });
}

void AdvancedSettingsController::selectPopupItem(QComboBox* popup, uint32_t withTag) {
    // findData gives -1 for a tag that no row carries, and the popup then keeps the row it shows.
    const int index = popup->findData(withTag);
    if (index >= 0) {
        ui::setSilently(popup, [&] { popup->setCurrentIndex(index); });
    }
}

// The controls stay disabled until the window is opened again and initialiseUI reads the box
// afresh.
void AdvancedSettingsController::writeFailed() {
    runErrorAlert(kTextDviSettingsFailed, advancedSettingsSheet_);
    enableUI(false);
}

void AdvancedSettingsController::btnEnableForcedPulldownClicked(QObject* /*sender*/) {
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    const bool on = checkForcePulldown_->isChecked();
    // Done before the write, so that writeFailed can disable the popup again. With the third row
    // selected, checking the box writes on with ratio 4; unchecking writes off with ratio 0, while
    // the popup keeps its row for the next time.
    popupPulldownMode_->setEnabled(on);
    if (box == nullptr ||
        !box->setDviForcedPulldownRatio(on, on ? selectedTag(popupPulldownMode_) : 0)) {
        writeFailed();
    }
}

void AdvancedSettingsController::popupForcedPulldownChanged(QObject* /*sender*/) {
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    // The constant true fits because the popup is enabled just while forced pulldown is on.
    if (box == nullptr || !box->setDviForcedPulldownRatio(true, selectedTag(popupPulldownMode_))) {
        writeFailed();
    }
}

void AdvancedSettingsController::btnViewIllegalYUVClicked(QObject* /*sender*/) {
    VantrelwoodDeviceHalvern* box = halvernOf(currentDevice_);
    if (box == nullptr || !box->setViewIllegalYuvValues(checkViewIllegalYUV_->isChecked())) {
        writeFailed();
    }
}

}  // namespace qmh::vantrelwood
