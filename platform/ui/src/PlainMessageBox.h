// Message boxes show every text as plain text: Qt reads markup in the informative text unless
// told otherwise, so a box name like "<b>x</b>" would be shown bold.
#pragma once

class QMessageBox;

namespace qmh::ui {

// After the texts are set.
void makeTextsPlain(QMessageBox& box);

}  // namespace qmh::ui
