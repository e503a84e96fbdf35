#pragma once

#include <string>

namespace kelmora {

// The debug window "INI debug": shows a connection file until the user closes the window, then true.
bool iniwin(const std::string &inistring);

} // namespace kelmora
