// The programs' icon, for their windows and task bar buttons, from the resource that
// data/vantrel.qrc compiles into each program (vantrel_icons).
#pragma once

#include <QString>

namespace vantrel {

// Sets the application's window icon, and its desktop file name (desktopFileName, without
// ".desktop"), which lets a Wayland shell match a window to its menu entry and icon. Call it
// once the application object exists, before the first window is shown.
void SetApplicationIcon(const QString& desktopFileName);

}  // namespace vantrel
