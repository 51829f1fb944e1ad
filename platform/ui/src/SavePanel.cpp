/*
 * Asks for a file name in a modal dialog that lists files of the required type, or takes the
 * answer from a handler when one is set. The ModalScope is open in both cases.
 */
#include "ui/SavePanel.h"

#include <QFileDialog>

#include "runloop/RunLoop.h"

namespace qmh::ui {

namespace {

SavePanelHandler& handler() {
    static SavePanelHandler h;
    return h;
}

}  // namespace

void setSavePanelHandler(SavePanelHandler h) {
    handler() = std::move(h);
}

std::optional<QString> runSavePanel(const QString& fileType, const QString& proposedName,
                                    QWidget* parent) {
    runloop::ModalScope modal;
    if (handler()) {
        return handler()(fileType, proposedName);
    }
    QFileDialog panel(parent);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    // Allows a name that does not exist yet.
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setNameFilter(QStringLiteral("*.%1").arg(fileType));
    // Added to a name typed without an extension: "Gamma" becomes "Gamma.txt" for type "txt".
    panel.setDefaultSuffix(fileType);
    panel.selectFile(proposedName);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return panel.selectedFiles().front();
}

}  // namespace qmh::ui
