#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cmdline.h"

namespace kelmora {

// The operations the driver calls. realops() gives the product's; tests swap in doubles.
struct DriverOps {
    std::function<void()> startgui; // builds the toolkit's application object, after the command line
    std::function<void()> showthemepreview;
    std::function<bool()> setcmd; // false: the viewer is missing and the program ends with status 0
    std::function<bool(const std::optional<std::string> &config_location, const std::string &config_type,
                       const std::optional<std::string> &config_username,
                       const std::optional<std::string> &config_password, bool ssl_verify)>
        loadconfig;
    std::function<void(const std::string &name)> applytheme;
    std::function<std::pair<bool, bool>()> loginwindow;
    std::function<std::optional<nlohmann::ordered_json>()> getvms;
    std::function<void(const std::string &node, const std::string &vmid, const std::string &type,
                       const std::string &action)>
        vmaction;
    std::function<void()> showvms;
    std::function<void(const std::string &message, const std::string &button)> win_popup_button;
};

DriverOps realops();

// Start-up after the command line (theme preview, viewer, configuration, theme) and the main loop;
// returns the exit status.
int runprogram(const Options &options, const DriverOps &ops);

// Parses args (without the program name), prints the parser's texts, then builds the GUI and runs.
int drive(const std::vector<std::string> &args, const DriverOps &ops, std::ostream &out, std::ostream &err,
          const std::string &prog = "kelmora", const std::function<void(const ParsedOptions &)> &parsed = nullptr);

// The whole program: command line, start-up order, main loop; returns the exit status.
int runmain(int argc, char **argv);

} // namespace kelmora
