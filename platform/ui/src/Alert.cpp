#include "ui/Alert.h"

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
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    makeTextsPlain(box);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void makeTextsPlain(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
}

}  // namespace qmh::ui
