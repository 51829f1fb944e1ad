// Modal alerts with a choice of buttons. While one runs, the thread's run loop delivers only
// modal-mode sources. Texts are shown as plain text. Tests answer through the seam.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace qmh::ui {

enum class AlertStyle { Informational, Warning, Critical };

// Shows the alert with the buttons (the first is the default; Escape picks the last when
// there are two or more) and returns the index of the button chosen.
int runQuestion(AlertStyle style, const QString& title, const QString& message,
                const QStringList& buttons, QWidget* parent = nullptr);

// Replaces the window for every later question of the process (an empty function restores
// it). Returns the index of the button to choose.
using QuestionHandler =
    std::function<int(const QString& title, const QString& message, const QStringList& buttons)>;
void setQuestionHandler(QuestionHandler handler);

}  // namespace qmh::ui
