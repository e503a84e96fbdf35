#include "app/driver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <QApplication>

#include "app/display.h"
#include "base/settings.h"
#include "base/timeline.h"
#include "base/tr.h"
#include "config/keptconfig.h"
#include "config/loadconfig.h"
#include "config/schema.h"
#include "desktops/viewer.h"
#include "screens/actions.h"
#include "screens/loginwindow.h"
#include "screens/vmwindow.h"
#include "ui/popups.h"
#include "ui/themes.h"
#include "ui/translations.h"

namespace kelmora {
namespace {

bool currentistoken() {
    const HostGroup *group = currentgroup();
    return group && istokenlogin(*group);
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
    ops.startgui = [] { return true; };
    ops.showthemepreview = [] { showthemepreview(); };
    ops.setcmd = [] {
        if (auto cmd = findviewer()) {
            G.vvcmd = *cmd;
            return true;
        }
        win_popup_button(missingviewermessage(), "OK");
        return false;
    };
    ops.loadconfig = [](const ConfigRequest &request) {
        auto notice = [](const std::string &message) { win_popup_button(message, "OK"); };
        PhaseTimer timer("configuration");
        Result<Settings> loaded = loadconfig(request, G, notice);
        timer.end(!loaded ? "not loaded"
                  : loaded->config_kept_from
                      ? "loaded from the copy kept from " + localminute(*loaded->config_kept_from)
                      : "loaded");
        if (!loaded) {
            win_popup_button(loaded.failure.text, "OK");
            return false;
        }
        G = std::move(*loaded);
        return true;
    };
    ops.applytheme = [](const std::string &name) { applytheme(name); };
    ops.loginwindow = [] { return loginwindow(); };
    ops.getvms = [] { return offeredvms(false); };
    ops.vmaction = [](const std::string &node, const std::string &vmid, const std::string &type, Action action) {
        runvmaction(node, vmid, type, action);
    };
    ops.showvms = [] { return showvms(); };
    ops.unattended = [] { return messageboxlimit().has_value(); };
    ops.win_popup_button = [](const std::string &message, const std::string &button) {
        win_popup_button(message, button);
    };
    return ops;
}

ConfigRequest configrequest(const Options &options) {
    ConfigRequest r;
    r.location = options.config_location;
    r.type = options.config_type;
    r.username = options.config_username;
    r.password = options.config_password;
    r.verify = !options.ignore_ssl;
    return r;
}

int runprogram(const Options &options, const DriverOps &ops) {
    if (options.list_themes) {
        ops.showthemepreview();
        return 0;
    }
    if (!ops.setcmd())
        return 0;
    if (!ops.loadconfig(configrequest(options)))
        return 0;
    ops.applytheme(G.theme);
    const bool unattended = ops.unattended && ops.unattended();

    for (;;) {
        if (!currentgroup()) {
            // The loader should refuse a configuration without groups; should one slip through, say so and stop.
            ops.win_popup_button(unreadable() +
                                     translate("Configuration", "No `Hosts` section defined!"),
                                 "OK");
            return 0;
        }
        // A sign-in through the realm needs a person at a browser; a kiosk would wait for one for ever.
        if (unattended && issignonlogin(*currentgroup())) {
            ops.win_popup_button(
                fill(translate("Startup", "Host group \"{group}\" signs in through the browser, which an unattended "
                                          "run cannot do; give it an API token instead."),
                     {{"group", G.current_hostset}}),
                "OK");
            return 1;
        }
        const LoginOutcome login = ops.loginwindow();
        if (login == LoginOutcome::Left)
            return currentistoken() ? 1 : 0;
        if (login == LoginOutcome::SwitchGroup)
            continue; // the login window already names the new group in current_hostset

        const HostGroup *group = currentgroup();
        if (group && group->auto_vmid && *group->auto_vmid != 0) {
            const long long vmid = *group->auto_vmid;
            const std::optional<Json> guests = ops.getvms();
            if (const Json *guest = findguest(guests, vmid)) {
                ops.vmaction(fieldtext(*guest, "node"), std::to_string(vmid), fieldtext(*guest, "type"),
                             Action::Connect);
                return 0;
            }
            ops.win_popup_button(fill(translate("Startup", "No VDI instance with ID {auto_vmid} found!"),
                                      {{"auto_vmid", std::to_string(vmid)}}),
                                 "OK");
            // A kiosk must not be left on a list that waits for a person (and shows every desktop the token may
            // use): the run fails, and kelmora-session tries again after its pause.
            if (unattended) {
                G.proxmox.reset();
                return 1;
            }
        }

        const ListEnd ended = ops.showvms();
        G.proxmox.reset();
        if (unattended && ended == ListEnd::Failed)
            return 1;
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
    if (!ops.startgui())
        return 1;
    return runprogram(*parsed.options, ops);
}

std::optional<double> unattendedlimit(const char *value) {
    if (!value || !*value)
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const double seconds = std::strtod(value, &end);
    const bool number = (std::isdigit(static_cast<unsigned char>(*value)) || *value == '.') && *end == '\0';
    if (!number || errno != 0 || !std::isfinite(seconds) || seconds <= 0) {
        std::cerr << "kelmora: KELMORA_UNATTENDED is not a number of seconds; message boxes wait for OK\n";
        return std::nullopt;
    }
    // A day is as good as for ever for a box, and keeps the countdown's arithmetic in range.
    return std::min(seconds, 86400.0);
}

int runmain(int argc, char **argv) {
    timelinenow(); // the timeline counts from here
    setmessageboxlimit(unattendedlimit(std::getenv("KELMORA_UNATTENDED")));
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
    ops.startgui = [&] {
        const DisplayChoice display =
            choosedisplay([](const char *name) { return std::getenv(name); }, waylandplugininstalled);
        if (!display.message.empty())
            std::cerr << display.message << std::endl;
        if (display.fatal)
            return false; // status 1, and under kelmora-session the run's line in its log
        if (display.platform)
            qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*display.platform));
        app = std::make_unique<QApplication>(argc, argv);
        // Nothing is looked up for C or English: their texts are the ones written in the code.
        if (const std::vector<std::string> languages = userlanguages(); !languages.empty())
            loadtranslations(languages);
        return true;
    };
    const int status = drive(args, ops, std::cout, std::cerr, prog,
                             [&](const ParsedOptions &parsed) { hidesecrets(argc, argv, parsed.secrets); });
    // Under kelmora-session (which marks the environment of every run) each run ends with one line in its log.
    if (const char *mark = std::getenv("KELMORA_SUPERVISOR"); mark && *mark)
        std::cerr << "kelmora: " << runsummary() << std::endl;
    return status;
}

} // namespace kelmora
