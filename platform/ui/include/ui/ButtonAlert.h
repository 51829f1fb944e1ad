// Modal alerts with a style and up to three buttons, the first the default. While one runs,
// the thread's run loop delivers only modal-mode sources. Tests answer them through the seam.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace qmh::ui {

enum class AlertStyle { kWarning, kInformational, kCritical };

struct ButtonAlert {
    AlertStyle style = AlertStyle::kWarning;
    QString title;
    QString message;
    QStringList buttons;  // at least one; the first is the default
};

// The index of the button the user pressed.
int runButtonAlert(const ButtonAlert& alert, QWidget* parent = nullptr);

// Replaces the window for every later alert of the process (an empty function restores it).
using ButtonAlertHandler = std::function<int(const ButtonAlert& alert)>;
void setButtonAlertHandler(ButtonAlertHandler handler);

}  // namespace qmh::ui
