#pragma once

#include <optional>
#include <string>

namespace kelmora {

// Finds the viewer and sets G.vvcmd; when it is missing, says so and ends the program with status 0.
void setcmd();

// The viewer command of this system, or none when the viewer is not installed.
std::optional<std::string> findviewer();

// What the user is told when the viewer is missing.
std::string missingviewermessage();

// Fetches the SPICE ticket and starts the viewer with the connection file on its standard input.
bool launchviewer(const std::string &vmnode, const std::string &vmid, const std::string &vmtype,
                  const std::string &name);

} // namespace kelmora
