#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kelmora {

class Window; // ui/window.h

// Status popup: shown and drawn when this returns; the caller closes it.
std::unique_ptr<Window> win_popup(const std::string &message);

// Status popup with one button that lets the user give up what it waits for: the caller reads its events
// (the button reports `english`, its text in the user's language being `shown`) and closes it.
std::unique_ptr<Window> win_popup_cancellable(const std::string &message, const std::string &english,
                                              const std::string &shown);

// Whether an event of the message box with this button dismisses it: the button, the window's closing,
// "Log In", and the names under which Return and the keypad's Enter arrive.
bool closesmessagebox(const std::string &event, const std::string &button);

// Message box with one button; returns when the user has dismissed it, or, in an unattended session (see
// setmessageboxlimit), when its time is up, as if the button had been pressed.
void win_popup_button(const std::string &message, const std::string &button);

// In an unattended session no box may wait for a person: from now on every message box closes itself after
// this many seconds, showing the time left under its text. None: boxes wait for the user (the default).
void setmessageboxlimit(std::optional<double> seconds);

// The limit set above: a value means the run is unattended, and nothing may wait for a person.
std::optional<double> messageboxlimit();

// The line under an unattended box's text, for the seconds left (rounded up).
std::string countdowntext(double secondsleft);

} // namespace kelmora
