// The programs' icon, for their windows and task bar buttons, from the resource that
// data/vantrel.qrc compiles into each program (vantrel_icons).
#pragma once

#include <QString>

namespace vantrel {

// Sets the application's window icon, and its desktop file name (desktopFileName, without
// ".desktop"), which lets a Wayland shell match a window to its menu entry and icon. Call it
// once the application object exists, before the first window is made (a window may show a
// box while it is made). The icon's images are read on a thread of their own while this one
// loads the application's font, which the window's first text would load a moment later.
void SetApplicationIcon(const QString& desktopFileName);

}  // namespace vantrel
