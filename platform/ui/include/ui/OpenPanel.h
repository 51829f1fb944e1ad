// The modal open panel: the user picks one existing file; a filter decides per path whether
// it is shown. Tests answer panels through the seam instead of a window.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace qmh::ui {

using PathFilter = std::function<bool(const QString& path)>;

// The chosen path, or nothing when the user cancelled.
std::optional<QString> runOpenPanel(const PathFilter& shouldShow, QWidget* parent = nullptr);

// Replaces the panel for every later call (an empty function restores it). The handler gets
// the filter the panel would apply.
using OpenPanelHandler = std::function<std::optional<QString>(const PathFilter& shouldShow)>;
void setOpenPanelHandler(OpenPanelHandler handler);

}  // namespace qmh::ui
