/*
 * Asks whether a lookup table should come from disk or from the built-in ones, and passes the
 * answer to a LookupTableLoader. The dialog is built once and shown either as a window-modal sheet
 * or as a free window; each showing refills the popup and puts the choice back to disk. OK closes
 * the dialog and then calls the delegate, while Cancel and the close box just close it.
 */
#include "vantrelwood-utility/LoadLookupTableController.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/Controls.h"

namespace qmh::vantrelwood {

namespace {

constexpr char kTagProperty[] = "tag";

// The tag is stored as the popup item's data and is what importLookupTableFromMemory() receives,
// so the order of the items is free to change.
struct BuiltInItem {
    uint32_t tag;
    const char* title;
};
constexpr BuiltInItem kBuiltInItems[] = {
    {kBuiltInVaricam, "Panasonic Varicam F-Rec Gamma Correction"},
    {kBuiltInViper, "Viper FilmStream Gamma Correction"},
    {kBuiltInBlackAndWhite, "Black and White"},
};

}  // namespace

// Centres a frame of the given size over the parent. A parent at (100, 100) of 800 by 600 and a
// size of 400 by 300 give x = 100 + 200 = 300 and y = 100 + 150 = 250. A size larger than the
// parent sticks out equally on both sides, and half pixels are cut off.
QRect centredFrame(const QRect& parent, QSize size) {
    const double x = parent.x() + (parent.width() - size.width()) * 0.5;
    const double y = parent.y() + (parent.height() - size.height()) * 0.5;
    return QRect(QPoint(int(x), int(y)), size);
}

LoadLookupTableController::LoadLookupTableController(QObject* parent)
    : QObject(parent),
      loadLookupTableSheet_(new QDialog),
      lookupTableSourceMatrix_(new ui::RadioMatrix(
          {QStringLiteral("Load from a file on disk"), QStringLiteral("Load a built-in table")})),
      selectedBuiltInTablePopup_(new QComboBox) {
    loadLookupTableSheet_->setWindowTitle(QStringLiteral("Load Lookup Table"));
    // commitLoadLookupTable() tells the rows apart by this tag: 0 is the disk, anything else the
    // built-in table.
    lookupTableSourceMatrix_->cellAtRow(0)->setProperty(kTagProperty, 0);
    lookupTableSourceMatrix_->cellAtRow(1)->setProperty(kTagProperty, kBuiltInSourceTag);
    auto* layout = new QVBoxLayout(loadLookupTableSheet_);
    layout->addWidget(lookupTableSourceMatrix_);
    layout->addWidget(selectedBuiltInTablePopup_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // activated comes from the user's choice alone, so refilling the popup in code does not move
    // the radio selection to the built-in row.
    connect(selectedBuiltInTablePopup_, &QComboBox::activated, this,
            [this] { lookupTableBuiltInPopupChanged(selectedBuiltInTablePopup_); });
    connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            [this, buttons] { commitLoadLookupTable(buttons); });
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            [this, buttons] { closeSheet(buttons); });
    // The window's close box cancels too.
    connect(loadLookupTableSheet_, &QDialog::rejected, this, [this] {
        // done() in closeSheet() emits rejected as well. The flag is cleared before that call, so
        // this handler does not enter closeSheet() a second time.
        if (loadLookupTableSheetOpen_) {
            closeSheet(loadLookupTableSheet_);
        }
    });
}

LoadLookupTableController::~LoadLookupTableController() {
    delete loadLookupTableSheet_;
}

void LoadLookupTableController::doLoadLookupTableSheet(QWidget* window, LookupTableLoader* delegate,
                                                       bool allow3DTables) {
    displayLoadLookupTable(window, true, delegate, allow3DTables);
}

// Despite the name this shows a non-modal window and returns at once; the answer comes later
// through the delegate.
void LoadLookupTableController::doLoadLookupTableModal(QWidget* window, LookupTableLoader* delegate,
                                                       bool allow3DTables) {
    displayLoadLookupTable(window, false, delegate, allow3DTables);
}

void LoadLookupTableController::displayLoadLookupTable(QWidget* window, bool asSheet,
                                                       LookupTableLoader* delegate,
                                                       bool allow3DTables) {
    // A null delegate leaves the one from an earlier call in place.
    if (delegate) {
        loadLookupTableSheetDelegate_ = delegate;
    }
    loadLookupTableSheetOpen_ = true;
    sheetIsModal_ = !asSheet;
    QDialog* w = loadLookupTableSheet_;
    selectedBuiltInTablePopup_->clear();
    for (const BuiltInItem& item : kBuiltInItems) {
        // The black and white table is offered just when the caller allows 3D tables, so the popup
        // holds two or three items.
        if (item.tag != kBuiltInBlackAndWhite || allow3DTables) {
            selectedBuiltInTablePopup_->addItem(QString::fromLatin1(item.title), item.tag);
        }
    }
    // Selected by tag rather than by position; the cast gives the search value the same unsigned
    // type as the stored data.
    selectedBuiltInTablePopup_->setCurrentIndex(
        selectedBuiltInTablePopup_->findData(uint32_t(kBuiltInVaricam)));
    lookupTableSourceMatrix_->selectCellAtRow(0);
    if (asSheet) {
        w->setParent(window, Qt::Sheet);
        w->setWindowModality(Qt::WindowModal);
        w->open();
        return;
    }
    w->setParent(window, Qt::Dialog);
    w->setWindowModality(Qt::NonModal);
    // The size must be settled before the window is centred, because centredFrame() works from it.
    w->adjustSize();
    if (window) {
        w->setGeometry(centredFrame(window->frameGeometry(), w->size()));
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void LoadLookupTableController::closeSheet(QObject* /*sender*/) {
    loadLookupTableSheetOpen_ = false;
    // Shown as a window of its own it runs in no modal loop, so there is none to stop.
    if (!sheetIsModal_) {
        loadLookupTableSheet_->done(0);
    }
    loadLookupTableSheet_->hide();
}

void LoadLookupTableController::commitLoadLookupTable(QObject* /*sender*/) {
    closeSheet();
    LookupTableLoader* delegate = loadLookupTableSheetDelegate_;
    if (!delegate) {
        return;
    }
    // Hiding the dialog keeps its selections, so they can still be read after closeSheet().
    const QRadioButton* cell = lookupTableSourceMatrix_->selectedCell();
    if (cell && cell->property(kTagProperty).toInt() != 0) {
        delegate->importLookupTableFromMemory(selectedBuiltInTablePopup_->currentData().toUInt());
    } else {
        delegate->importLookupTableFromDisk();
    }
}

void LoadLookupTableController::lookupTableBuiltInPopupChanged(QObject* /*sender*/) {
    // Picking a built-in table implies that source, so the user need not click the radio button
    // too.
    lookupTableSourceMatrix_->selectCellAtRow(1);
}

}  // namespace qmh::vantrelwood
