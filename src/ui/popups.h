#pragma once

#include <memory>
#include <string>

namespace kelmora {

class Window; // ui/window.h

// Status popup: shown and drawn when this returns; the caller closes it.
std::unique_ptr<Window> win_popup(const std::string &message);

// Message box with one button; returns when the user has dismissed it.
void win_popup_button(const std::string &message, const std::string &button);

} // namespace kelmora
