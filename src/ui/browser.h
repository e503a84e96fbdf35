#pragma once

#include <string>

namespace kelmora {

// Opens a web address in the user's browser, the one the desktop names as its default (xdg-open on Linux).
// False when the desktop could not hand it on.
bool openbrowser(const std::string &address);

} // namespace kelmora
