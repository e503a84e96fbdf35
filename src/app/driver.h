#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/cmdline.h"
#include "base/json.h"
#include "config/sources.h"
#include "desktops/actions.h"
#include "screens/loginwindow.h"
#include "screens/vmwindow.h"

namespace kelmora {

// The operations the driver calls. realops() gives the product's; tests swap in doubles.
struct DriverOps {
    // Builds the toolkit's application object, after the command line; false when no window can be opened (it has
    // said why), and the program ends with status 1.
    std::function<bool()> startgui;
    std::function<void()> showthemepreview;
    std::function<bool()> setcmd; // finds the viewer; false after telling that it is missing
    std::function<bool(const ConfigRequest &request)> loadconfig; // into G; false after telling why not
    std::function<void(const std::string &name)> applytheme;
    std::function<LoginOutcome()> loginwindow;
    std::function<std::optional<Json>()> getvms; // whole records; none after a failure that has been told
    std::function<void(const std::string &node, const std::string &vmid, const std::string &type, Action action)>
        vmaction;
    std::function<ListEnd()> showvms;
    // Whether the run is unattended (kelmora-session's KELMORA_UNATTENDED): nothing may wait for a person, and a
    // run that cannot go on by itself ends with status 1, for the session to start it again after its pause.
    std::function<bool()> unattended;
    std::function<void(const std::string &message, const std::string &button)> win_popup_button;
};

DriverOps realops();

// Where the command line says the configuration comes from.
ConfigRequest configrequest(const Options &options);

// Start-up after the command line (theme preview, viewer, configuration, theme) and the main loop;
// returns the exit status. Nothing below it ends the process.
int runprogram(const Options &options, const DriverOps &ops);

// Parses args (without the program name), prints the parser's texts, then builds the GUI and runs.
int drive(const std::vector<std::string> &args, const DriverOps &ops, std::ostream &out, std::ostream &err,
          const std::string &prog = "kelmora", const std::function<void(const ParsedOptions &)> &parsed = nullptr);

// The seconds after which message boxes close themselves, from KELMORA_UNATTENDED, which kelmora-session sets in
// the environment of every Kelmora it runs: a number of seconds above 0 (at most a day is kept). None when
// unset, empty or anything else (then boxes wait for the user, as when a person runs kelmora by hand).
std::optional<double> unattendedlimit(const char *value);

// The whole program: command line, start-up order, main loop; returns the exit status.
int runmain(int argc, char **argv);

} // namespace kelmora
