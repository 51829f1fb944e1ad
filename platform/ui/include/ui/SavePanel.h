// The modal save panel: the user names a file of the required type. Tests answer panels
// through the seam instead of a window.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace qmh::ui {

// The chosen path (with the type's extension), or nothing when the user cancelled.
std::optional<QString> runSavePanel(const QString& fileType, const QString& proposedName,
                                    QWidget* parent = nullptr);

// Replaces the panel for every later call (an empty function restores it).
using SavePanelHandler =
    std::function<std::optional<QString>(const QString& fileType, const QString& proposedName)>;
void setSavePanelHandler(SavePanelHandler handler);

}  // namespace qmh::ui
