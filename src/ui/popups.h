#pragma once

#include <memory>
#include <string>

namespace kelmora {

class Window; // ui/window.h

// Status popup: shown and drawn when this returns; the caller closes it.
std::unique_ptr<Window> win_popup(const std::string &message);

// Whether an event of the message box with this button dismisses it: the button, the window's closing,
// "Log In", and the names under which Return and the keypad's Enter arrive.
bool closesmessagebox(const std::string &event, const std::string &button);

// Message box with one button; returns when the user has dismissed it.
void win_popup_button(const std::string &message, const std::string &button);

} // namespace kelmora
