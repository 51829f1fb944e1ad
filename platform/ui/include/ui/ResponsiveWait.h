// A wait on the main thread that keeps the windows painted and answering the window manager
// while user input, run-loop sources (box arrival and removal, timers) and socket notifiers
// stay held. Tests pass through the seam instead of waiting.
#pragma once

#include <functional>

namespace qmh::ui {

void waitResponsively(int milliseconds);

// Replaces the wait for every later call (an empty function restores it).
using WaitHandler = std::function<void(int milliseconds)>;
void setWaitHandler(WaitHandler handler);

}  // namespace qmh::ui
