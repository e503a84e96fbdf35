#pragma once

#include <optional>
#include <string>

namespace kelmora {

// "connect" (any value but "reload") or "reload" for one desktop. Returns false after a failure,
// nullopt after a completed reload, or what launchviewer returned.
std::optional<bool> vmaction(const std::string &vmnode, const std::string &vmid, const std::string &vmtype,
                             const std::string &action = "connect");

// Whether a task's exit status means success: "OK", or "WARNINGS: n" for a success with warnings.
bool tasksucceeded(const std::string &exitstatus);

} // namespace kelmora
