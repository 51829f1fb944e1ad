/*
 * Small widget helpers: a radio button whose grouping is left to the program, a column of
 * exclusive radio buttons addressed by row, a lenient integer reader and a way to change a widget
 * without its signals. In the matrix the row number doubles as the button group's id, so
 * selection, lookup and clicks share one numbering.
 */
#include "ui/Controls.h"

#include <QSignalBlocker>
#include <QVBoxLayout>
#include <climits>

namespace qmh::ui {

RadioButton::RadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    setAutoExclusive(false);
}

void RadioButton::nextCheckState() {
    // A click can turn the button on but not off; code turns it off with setChecked(false).
    setChecked(true);
}

RadioMatrix::RadioMatrix(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    for (int row = 0; row < titles.size(); ++row) {
        auto* cell = new QRadioButton(titles[row], this);
        group_->addButton(cell, row);
        column->addWidget(cell);
        cells_.push_back(cell);
    }
    if (!cells_.empty()) {
        cells_.front()->setChecked(true);
    }
    // idClicked comes from user clicks and click(), not from setChecked, so selecting a row from
    // code stays silent.
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit activated(); });
}

QRadioButton* RadioMatrix::cellAtRow(int row) const {
    return row >= 0 && size_t(row) < cells_.size() ? cells_[size_t(row)] : nullptr;
}

int RadioMatrix::selectedRow() const {
    // Gives -1 when no cell is checked, as in a matrix without titles; cellAtRow turns that into
    // null.
    return group_->checkedId();
}

QRadioButton* RadioMatrix::selectedCell() const {
    return cellAtRow(selectedRow());
}

void RadioMatrix::selectCellAtRow(int row) {
    if (QRadioButton* cell = cellAtRow(row)) {
        cell->setChecked(true);
    }
}

int intValueOf(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        // The cap is above INT_MAX and leaves room for another digit, so long input cannot
        // overflow: "99999999999" stops at 4294967296 and is clamped to 2147483647 below.
        value = std::min<long long>(value * 10 + (text[i].unicode() - u'0'), 1LL << 32);
        ++i;
    }
    value = negative ? -value : value;
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void setSilently(QObject* object, const std::function<void()>& change) {
    const QSignalBlocker blocker(object);
    change();
}

}  // namespace qmh::ui
