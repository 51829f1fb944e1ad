/*
 * Runs a modal file dialog whose listing passes through a proxy that asks the caller's filter
 * about each path. A handler, when set, gets the same filter and answers in place of the dialog,
 * already in modal mode.
 */
#include "ui/OpenPanel.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

#include "runloop/RunLoop.h"

namespace qmh::ui {

namespace {

OpenPanelHandler& handler() {
    static OpenPanelHandler h;
    return h;
}

// Asks the filter about every path the panel lists.
class FilterProxy : public QSortFilterProxyModel {
public:
    explicit FilterProxy(const PathFilter& filter) : filter_(filter) {}

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!files) {
            return true;
        }
        // Folders are asked about too, so a filter that refuses a folder also hides what it holds.
        const QModelIndex index = files->index(row, 0, parent);
        return filter_(files->filePath(index));
    }

private:
    // Only a reference: the caller's filter must outlive the proxy, which holds because the dialog
    // that owns the proxy ends inside runOpenPanel.
    const PathFilter& filter_;
};

}  // namespace

void setOpenPanelHandler(OpenPanelHandler h) {
    handler() = std::move(h);
}

std::optional<QString> runOpenPanel(const PathFilter& shouldShow, QWidget* parent) {
    runloop::ModalScope modal;
    if (handler()) {
        return handler()(shouldShow);
    }
    QFileDialog panel(parent);
    // The proxy works only in Qt's own dialog; a native one would ignore the filter.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setProxyModel(new FilterProxy(shouldShow));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return panel.selectedFiles().front();
}

}  // namespace qmh::ui
