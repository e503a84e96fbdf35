#pragma once

#include <optional>
#include <string>

#include "base/failure.h"
#include "desktops/actions.h"

namespace kelmora {

// What the user is told when an action for the desktop `vmid` fails; none for a task that ran out of polls,
// which ends the action silently.
std::optional<std::string> actionmessage(const Failure &failure, const std::string &vmid, const std::string &vvcmd);

// The popups of desktop actions: status popups and the debug window.
ActionWindows actionwindows();

// Runs vmaction for the logged-in session of G with the screens' popups, then tells a failure in a message box.
// True when the action succeeded.
bool runvmaction(const std::string &vmnode, const std::string &vmid, const std::string &vmtype, Action action);

} // namespace kelmora
