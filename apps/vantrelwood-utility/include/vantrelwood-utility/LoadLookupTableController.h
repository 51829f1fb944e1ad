// The chooser asked before a lookup table is loaded: a text file on disk or one of the
// built-in tables. Shown as a sheet or as a window of its own centred over a parent; it
// reports the choice to its delegate and reads nothing itself.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <cstdint>

class QComboBox;
class QWidget;

namespace qmh::ui {
class RadioMatrix;
}

namespace qmh::vantrelwood {

class LookupTableLoader {
public:
    virtual void importLookupTableFromDisk() = 0;
    virtual void importLookupTableFromMemory(uint32_t tag) = 0;

protected:
    ~LookupTableLoader() = default;
};

// Tags of the built-in tables.
enum : uint32_t {
    kBuiltInVaricam = 0,
    kBuiltInViper = 1,
    kBuiltInBlackAndWhite = 2,
};

// Row 1 of the source matrix; any tag but 0 means the built-in table.
inline constexpr int kBuiltInSourceTag = 1;

class LoadLookupTableController : public QObject {
public:
    explicit LoadLookupTableController(QObject* parent = nullptr);
    ~LoadLookupTableController() override;

    void doLoadLookupTableSheet(QWidget* window, LookupTableLoader* delegate, bool allow3DTables);
    void doLoadLookupTableModal(QWidget* window, LookupTableLoader* delegate, bool allow3DTables);
    void displayLoadLookupTable(QWidget* window, bool asSheet, LookupTableLoader* delegate,
                                bool allow3DTables);
    bool loadLookupTableSheetOpen() const { return loadLookupTableSheetOpen_; }
    void commitLoadLookupTable(QObject* sender = nullptr);
    void closeSheet(QObject* sender = nullptr);
    void lookupTableBuiltInPopupChanged(QObject* sender = nullptr);

    QDialog* loadLookupTableSheet() const { return loadLookupTableSheet_; }
    ui::RadioMatrix* lookupTableSourceMatrix() const { return lookupTableSourceMatrix_; }
    QComboBox* selectedBuiltInTablePopup() const { return selectedBuiltInTablePopup_; }
    bool sheetIsModal() const { return sheetIsModal_; }

private:
    QPointer<QDialog> loadLookupTableSheet_;  // its parent window may delete it first
    ui::RadioMatrix* lookupTableSourceMatrix_;
    QComboBox* selectedBuiltInTablePopup_;
    LookupTableLoader* loadLookupTableSheetDelegate_ = nullptr;
    bool loadLookupTableSheetOpen_ = false;
    bool sheetIsModal_ = false;
};

// The chooser's frame of the given size centred over the parent's frame.
QRect centredFrame(const QRect& parentFrame, QSize size);

}  // namespace qmh::vantrelwood
