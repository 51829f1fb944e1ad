// The message boxes of the alerts: the title in bold on one line, the message wrapped below it,
// at least kAlertMinimumWidth wide, and every text plain (Qt reads markup in the informative
// text unless told otherwise, so a box name like "<b>x</b>" would be shown bold).
#pragma once

#include <QMessageBox>

namespace qmh::ui {

inline constexpr int kAlertMinimumWidth = 420;

// Sets the icon, title and message; buttons come after.
void prepareMessageBox(QMessageBox& box, QMessageBox::Icon icon, const QString& title,
                       const QString& message);

}  // namespace qmh::ui
