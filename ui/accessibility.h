// How the window reads to a screen reader beyond what Qt's own interfaces give.
#pragma once

namespace vantrel {

// Installs the program's accessibility factory (once; later calls do nothing): the main window
// reads as a window named by its title, where Qt would give a plain widget the role of a panel.
// The fields need no factory: Qt's spin box interface reads their properties (SpinField).
void InstallAccessibility();

}  // namespace vantrel
