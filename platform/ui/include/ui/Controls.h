// Controls that behave as the application framework's do where Qt's differ, and helpers for
// setting controls from code without firing their actions.
#pragma once

#include <QButtonGroup>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>
#include <functional>
#include <vector>

namespace qmh::ui {

// A radio button that a click only turns on; the program turns it off. Not exclusive with
// its siblings.
class RadioButton : public QRadioButton {
public:
    explicit RadioButton(const QString& text, QWidget* parent = nullptr);

protected:
    void nextCheckState() override;
};

// A column of exclusive radio cells, one selected. `activated` fires on a user's click only.
class RadioMatrix : public QWidget {
    Q_OBJECT
public:
    RadioMatrix(const QStringList& titles, QWidget* parent = nullptr);
    QRadioButton* cellAtRow(int row) const;
    int selectedRow() const;
    QRadioButton* selectedCell() const;
    // From code: does not fire `activated`.
    void selectCellAtRow(int row);

signals:
    void activated();

private:
    QButtonGroup* group_;
    std::vector<QRadioButton*> cells_;
};

// The integer a text starts with, as the framework's intValue reads it: leading blanks, an
// optional sign and digits; 0 when there are none; clamped to the int range.
int intValueOf(const QString& text);

// Runs `change` with the object's signals blocked.
void setSilently(QObject* object, const std::function<void()>& change);

}  // namespace qmh::ui
