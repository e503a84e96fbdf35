#include "app/driver.h"

#include <cstring>
#include <iostream>
#include <memory>

#include <QApplication>

#include "base/settings.h"
#include "config/loadconfig.h"
#include "desktops/actions.h"
#include "desktops/inventory.h"
#include "desktops/viewer.h"
#include "screens/loginwindow.h"
#include "ui/popups.h"
#include "ui/themes.h"
#include "screens/vmwindow.h"

namespace kelmora {
namespace {

using Json = nlohmann::ordered_json;

// The loader should refuse a configuration without groups; should one slip through, say so and stop.
const char *const nogroupmessage = "Unable to read supplied configuration:\nNo `Hosts` section defined!";

bool currentistoken() {
    const HostGroup *group = currentgroup();
    return group && istokenlogin(*group);
}

std::string textfield(const Json &record, const char *key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first offered record with that vmid, by integer comparison.
const Json *findguest(const std::optional<Json> &guests, long long vmid) {
    if (!guests || !guests->is_array())
        return nullptr;
    for (const auto &record : *guests) {
        if (!record.is_object())
            continue;
        auto it = record.find("vmid");
        if (it != record.end() && it->is_number_integer() && it->get<long long>() == vmid)
            return &record;
    }
    return nullptr;
}

} // namespace

DriverOps realops() {
    DriverOps ops;
    ops.startgui = [] {};
    ops.showthemepreview = [] { showthemepreview(); };
    ops.setcmd = [] {
        setcmd();
        return G.vvcmd && !G.vvcmd->empty();
    };
    ops.loadconfig = [](const std::optional<std::string> &location, const std::string &type,
                        const std::optional<std::string> &username, const std::optional<std::string> &password,
                        bool ssl_verify) { return loadconfig(location, type, username, password, ssl_verify); };
    ops.applytheme = [](const std::string &name) { applytheme(name); };
    ops.loginwindow = [] { return loginwindow(); };
    ops.getvms = [] { return getvms(false); };
    ops.vmaction = [](const std::string &node, const std::string &vmid, const std::string &type,
                      const std::string &action) { vmaction(node, vmid, type, action); };
    ops.showvms = [] { showvms(); };
    ops.win_popup_button = [](const std::string &message, const std::string &button) {
        win_popup_button(message, button);
    };
    return ops;
}

int runprogram(const Options &options, const DriverOps &ops) {
    if (options.list_themes) {
        ops.showthemepreview();
        return 0;
    }
    if (!ops.setcmd())
        return 0;
    if (!ops.loadconfig(options.config_location, options.config_type, options.config_username, options.config_password,
                        options.ignore_ssl))
        return 0;
    ops.applytheme(G.theme);

    for (;;) {
        if (!currentgroup()) {
            ops.win_popup_button(nogroupmessage, "OK");
            return 0;
        }
        auto [loggedin, switching] = ops.loginwindow();
        if (!loggedin && !switching)
            return currentistoken() ? 1 : 0;
        if (!loggedin)
            continue; // the login window already names the new group in current_hostset

        const HostGroup *group = currentgroup();
        if (group && group->auto_vmid && *group->auto_vmid != 0) {
            const long long vmid = *group->auto_vmid;
            const std::optional<Json> guests = ops.getvms();
            if (const Json *guest = findguest(guests, vmid)) {
                ops.vmaction(textfield(*guest, "node"), std::to_string(vmid), textfield(*guest, "type"), "connect");
                return 0;
            }
            ops.win_popup_button("No VDI instance with ID " + std::to_string(vmid) + " found!", "OK");
        }

        ops.showvms();
        G.proxmox.reset();
        if (currentistoken() && G.hosts.size() == 1)
            return 0;
    }
}

int drive(const std::vector<std::string> &args, const DriverOps &ops, std::ostream &out, std::ostream &err,
          const std::string &prog, const std::function<void(const ParsedOptions &)> &onparsed) {
    ParsedOptions parsed = parseoptions(args, prog);
    if (onparsed)
        onparsed(parsed);
    if (!parsed.options) {
        out << parsed.out << std::flush;
        err << parsed.err << std::flush;
        return parsed.status;
    }
    ops.startgui();
    return runprogram(*parsed.options, ops);
}

int runmain(int argc, char **argv) {
    // Read before QApplication exists: it removes its own options (-platform, -style ...) from argv.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string prog = "kelmora";
    if (argc > 0 && argv[0] && *argv[0]) {
        prog = argv[0];
        if (auto slash = prog.find_last_of("/\\"); slash != std::string::npos && slash + 1 < prog.size())
            prog = prog.substr(slash + 1);
    }
    std::unique_ptr<QApplication> app;
    DriverOps ops = realops();
    ops.startgui = [&] { app = std::make_unique<QApplication>(argc, argv); };
    return drive(args, ops, std::cout, std::cerr, prog,
                 [&](const ParsedOptions &parsed) { hidesecrets(argc, argv, parsed.secrets); });
}

void hidesecrets(int argc, char **argv, const std::vector<ValueSpot> &secrets) {
    for (const auto &spot : secrets) {
        const std::size_t index = spot.arg + 1;
        if (index >= static_cast<std::size_t>(argc) || !argv[index])
            continue;
        char *value = argv[index];
        const std::size_t length = std::strlen(value);
        if (spot.offset < length)
            std::memset(value + spot.offset, '*', length - spot.offset);
    }
}

} // namespace kelmora
