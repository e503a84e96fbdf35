#pragma once

#include <string>

#include "ui/window.h"

namespace kelmora {

// The login window's rows for the current group. A group that signs in through its realm shows the realm
// under `realm` (its comment at the cluster); without one, under its id.
Layout setmainlayout();
Layout setmainlayout(const std::string &realm);

// How long a sign-in waits for the browser (10 minutes); tests shorten it.
int &signinwaitms();

// How the login step ended.
enum class LoginOutcome {
    LoggedIn,    // the session is in G.proxmox
    SwitchGroup, // the user picked another group, now G.current_hostset
    Left,        // cancelled or closed, or the automatic token login failed
};

// Runs the login step for the current group.
LoginOutcome loginwindow();

} // namespace kelmora
