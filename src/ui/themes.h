#pragma once

#include <string>
#include <vector>

namespace kelmora {

// Names of the colour themes, "LightBlue" (the default) first.
std::vector<std::string> themenames();

// Applies a theme to every window made afterwards; an unknown name falls back to the default
// with one warning line on standard error.
void applytheme(const std::string &name);

// The preview window of every theme; returns when it is closed.
void showthemepreview();

} // namespace kelmora
