#pragma once

#include "ui/window.h"

namespace kelmora {

// The login window's rows for the current group.
Layout setmainlayout();

// How the login step ended.
enum class LoginOutcome {
    LoggedIn,    // the session is in G.proxmox
    SwitchGroup, // the user picked another group, now G.current_hostset
    Left,        // cancelled or closed, or the automatic token login failed
};

// Runs the login step for the current group.
LoginOutcome loginwindow();

} // namespace kelmora
