#pragma once

#include <string>

#include "base/failure.h"
#include "desktops/viewer.h"

namespace kelmora {

struct ApiSession; // cluster/client.h

// What a desktop's row asks for: "Connect" makes sure the guest runs and starts the viewer, "Reset" stops
// it and starts it again, without a viewer.
enum class Action { Connect, Reload };

// The two task phases of an action.
enum class Phase { Stop, Start };

// How an action that did not fail ended.
enum class ActionDone { ViewerStarted, Reloaded };

// A task is polled at most this often, with this pause after every poll.
inline constexpr int maxpolls = 30;
inline constexpr double pollpause = 1.0;

// Carries out an action for one desktop. `session` is null when nobody is logged in. Every failure names its
// step: Step::Status (a status read, or an id refused before any request: kind Invalid), Step::Stop or
// Step::Start (the request's failure, TaskFailed with the exit status, or TaskTimeout after maxpolls polls
// without one), or those of launchviewer. The status popups open and close through `windows`.
Result<ActionDone> vmaction(ApiSession *session, const std::string &vmnode, const std::string &vmid,
                            const std::string &vmtype, Action action, const ViewerSetup &setup,
                            const ActionWindows &windows);

// Whether a task's exit status means success: "OK", or "WARNINGS: n" for a success with warnings.
bool tasksucceeded(const std::string &exitstatus);

} // namespace kelmora
