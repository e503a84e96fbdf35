#pragma once

#include <utility>

namespace kelmora {

// Runs the login step for the current group: (logged in, switching group).
std::pair<bool, bool> loginwindow();

} // namespace kelmora
