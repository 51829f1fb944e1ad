// Modal alerts with one "OK" button. While one runs, the thread's run loop delivers only
// modal-mode sources. Tests answer alerts through the seam instead of a window.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace qmh::ui {

// Shows the alert and returns when the user dismissed it.
void runAlert(const QString& title, const QString& message, QWidget* parent = nullptr);

// Replaces the window for every later alert of the process (an empty function restores it).
using AlertHandler = std::function<void(const QString& title, const QString& message)>;
void setAlertHandler(AlertHandler handler);

}  // namespace qmh::ui
