#include "ui/Alert.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

#include "PlainMessageBox.h"
#include "runloop/RunLoop.h"

namespace qmh::ui {

namespace {
AlertHandler& handler() {
    static AlertHandler h;
    return h;
}
}  // namespace

void setAlertHandler(AlertHandler h) {
    handler() = std::move(h);
}

void runAlert(const QString& title, const QString& message, QWidget* parent) {
    runloop::ModalScope modal;
    if (handler()) {
        handler()(title, message);
        return;
    }
    QMessageBox box(parent);
    prepareMessageBox(box, QMessageBox::Warning, title, message);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void prepareMessageBox(QMessageBox& box, QMessageBox::Icon icon, const QString& title,
                       const QString& message) {
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    box.setTextFormat(Qt::PlainText);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    // The box sizes itself to its layout's minimum width, which the message (free to wrap)
    // does not set: without a floor a short title makes the message wrap at every word.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(
            new QSpacerItem(kAlertMinimumWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
    }
}

}  // namespace qmh::ui
