// Whether a program can open windows here: Qt aborts without a display, so the programs ask
// first and say how to run instead.
#pragma once

namespace qmh::ui {

// True when a Qt platform plug-in is named (QT_QPA_PLATFORM) or an X or Wayland display is
// set. Otherwise tells on standard error that `program` needs a display and how to start
// `command` under a virtual one, and returns false.
bool displayAvailable(const char* program, const char* command);

}  // namespace qmh::ui
