// What a test sees of a window as a user would: texts cut off by the widget that shows them.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace qmh::testsupport {

// One line per visible widget under `top` (itself included) whose text does not fit: labels
// (wrapped or not), push buttons, check boxes and radio buttons, popups (each of their items),
// group-box titles and tab titles, measured with the widget's font against the rectangle its
// style gives the text.
std::vector<std::string> cutTexts(const QWidget* top);

}  // namespace qmh::testsupport
