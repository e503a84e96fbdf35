#pragma once

#include "ui/window.h"

namespace kelmora {

// The title row shared by the login window and the desktop list window: the logo (when set) beside the title.
Row titlerow();

// The window options both main windows use.
WindowOptions mainwindowoptions();

inline Font helvetica(int size) { return Font{"Helvetica", size}; }

} // namespace kelmora
