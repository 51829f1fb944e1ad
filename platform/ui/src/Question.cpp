/*
 * Asks a question in a modal message box and returns the index of the chosen button. The
 * ModalScope covers the handler as well as the window, so both run with default-mode sources held
 * back.
 */
#include "ui/Question.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "runloop/RunLoop.h"

namespace qmh::ui {

namespace {
QuestionHandler& handler() {
    static QuestionHandler h;
    return h;
}

QMessageBox::Icon iconOf(AlertStyle style) {
    switch (style) {
        case AlertStyle::Informational:
            return QMessageBox::Information;
        case AlertStyle::Warning:
            return QMessageBox::Warning;
        case AlertStyle::Critical:
            return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

void setQuestionHandler(QuestionHandler h) {
    handler() = std::move(h);
}

int runQuestion(AlertStyle style, const QString& title, const QString& message,
                const QStringList& buttons, QWidget* parent) {
    runloop::ModalScope modal;
    if (handler()) {
        return handler()(title, message, buttons);
    }
    QMessageBox box(parent);
    box.setIcon(iconOf(style));
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(title);
    box.setInformativeText(message);
    // Qt makes this label only when a non-empty informative text is set, so the lookup must follow
    // setInformativeText and finds nothing for an empty message.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    std::vector<QPushButton*> made;
    for (const QString& title : buttons) {
        made.push_back(box.addButton(title, QMessageBox::AcceptRole));
    }
    if (!made.empty()) {
        // front() and back() need at least one button. With a single button it is both the default
        // and the Escape button.
        box.setDefaultButton(made.front());
        box.setEscapeButton(made.back());
    }
    box.exec();
    for (size_t i = 0; i < made.size(); ++i) {
        if (box.clickedButton() == made[i]) {
            return int(i);
        }
    }
    // For an empty list QMessageBox adds its own OK button, which is not in `made`, and the answer
    // is 0.
    return made.empty() ? 0 : int(made.size()) - 1;
}

}  // namespace qmh::ui
