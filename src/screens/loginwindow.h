#pragma once

#include <utility>

#include "ui/window.h"

namespace kelmora {

// The login window's rows for the current group.
Layout setmainlayout();

// Runs the login step for the current group: (logged in, switching group).
std::pair<bool, bool> loginwindow();

} // namespace kelmora
