#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/settings.h"

namespace kelmora {

// The viewer command of this system, or none when the viewer is not installed.
std::optional<std::string> findviewer();

// What the user is told when the viewer is missing.
std::string missingviewermessage();

struct ApiSession; // cluster/client.h

// What the viewer launch takes from the settings.
struct ViewerSetup {
    std::string vvcmd = "remote-viewer";
    bool kiosk = false, viewer_kiosk = true, fullscreen = true;
    bool inidebug = false; // show the connection file before the viewer starts
    std::map<std::string, std::string> spiceproxy_conv;
    std::optional<TextMap> addl_params;
    DevicePolicy devices; // the current group's
    std::string configbase; // where the viewer's own settings folder goes when the policy needs one
};
ViewerSetup viewersetup(const Settings &settings);

// The windows a desktop action opens while it works; the screens pass theirs in.
struct ActionWindows {
    // Opens a status popup with the text and returns what closes it.
    std::function<std::function<void()>(const std::string &text)> status;
    // Shows the connection file (one-time password hidden) until the user closes it.
    std::function<void(const std::string &text)> debugwindow;
};

// What one launch hands the viewer: the connection file's entries (ticket, proxy rewrite, the group's device
// policy, [AdditionalParameters], then the kiosk's switched-off hotkeys taken out), its arguments, and the text
// of its own settings file when the policy needs one.
struct ViewerPlan {
    OrderedMap<std::string> entries;
    std::vector<std::string> args;
    std::optional<std::string> settings;
};
ViewerPlan viewerplan(const nlohmann::ordered_json &ticket, const ViewerSetup &setup,
                      std::vector<std::string> *skipped = nullptr);

// Where the viewer connects first: the host and port of the file's SPICE proxy ("http://host:port", port 3128
// when absent), or without a proxy the display's own host and port (tls-port when there is no plain port).
// None when the file names neither.
std::optional<std::pair<std::string, int>> viewertarget(const OrderedMap<std::string> &entries);

// How long the viewer's first hop may take to accept a TCP connection before the connect is refused.
inline constexpr long viewerreachms = 3000;

// Fetches the SPICE ticket, checks that the viewer's first hop takes a connection, and starts the viewer with the
// connection file on its standard input. Fails at Step::Ticket with the cluster's failure, at Step::Display when
// the proxy or display host takes no connection (a viewer would only show its own error and wait), or at
// Step::Viewer (kind Program) when the viewer does not start.
Result<Done> launchviewer(ApiSession &session, const std::string &vmnode, const std::string &vmid,
                          const std::string &vmtype, const std::string &name, const ViewerSetup &setup,
                          const ActionWindows &windows);

} // namespace kelmora
