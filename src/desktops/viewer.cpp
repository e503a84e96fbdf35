/*
 * Starts the external SPICE viewer for one desktop. viewersetup copies what a launch needs out of
 * the settings; launchviewer fetches a ticket, has viewerplan turn it and that setup into
 * connection entries, arguments and an optional settings text, tests the first hop that
 * viewertarget reads from those entries, and then spawns the viewer with the entries as its input.
 * A failed ticket, settings folder, connection test or start ends the launch with a failure tagged
 * with its step. findviewer and missingviewermessage stand apart from this path and cover whether
 * a viewer is installed.
 */
#include "desktops/viewer.h"

#include <algorithm>
#include <cstdio>

#include "base/timeline.h"
#include "base/tr.h"
#include "cluster/client.h"
#include "desktops/connfile.h"
#include "desktops/devices.h"
#include "platform/pathsearch.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/tcpcheck.h"

namespace kelmora {

namespace {

// The viewer phase ends when the wait for it does: still running then is what a shown desktop looks like.
std::string vieweroutcome(const SpawnResult &run) {
    if (!run.exited)
        return "started; still running after its wait";
    return "started; ended within its wait with status " + std::to_string(run.exitstatus);
}

constexpr double viewerwait = 5.0; // seconds the viewer is waited for; it runs on afterwards
} // namespace

std::optional<std::string> findviewer() {
#ifdef _WIN32
    ShellResult r = runinternal("ftype VirtViewer.vvfile");
    if (!r.ok())
        return std::nullopt;
    return parseassociation(r.output);
#else
    // The in-process search gives the same answer as `which remote-viewer`, without starting two shells.
    if (!findonpath("remote-viewer"))
        return std::nullopt;
    return std::string("remote-viewer");
#endif
}

std::string missingviewermessage() {
#ifdef _WIN32
    return fill(translate("Startup", "Installation of virt-viewer missing, please install from {download_page}"),
                {{"download_page", "https://virt-manager.org/download"}});
#else
    //: The command stays as it is: it is typed as shown.
    return translate("Startup", "Installation of virt-viewer missing, please install using `apt install virt-viewer`");
#endif
}

namespace {

std::optional<int> portnumber(const std::string &text) {
    // Five digits at most keep std::stoi from overflowing; 65536 to 99999 still get through here
    // and are refused by the range test below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::stoi(text);
    return n >= 1 && n <= 65535 ? std::optional<int>(n) : std::nullopt;
}

} // namespace

std::optional<std::pair<std::string, int>> viewertarget(const OrderedMap<std::string> &entries) {
    if (const std::string *proxy = entries.find("proxy"); proxy && !proxy->empty()) {
        std::string rest = *proxy;
        if (const auto scheme = rest.find("://"); scheme != std::string::npos)
            rest = rest.substr(scheme + 3);
        rest = rest.substr(0, rest.find('/'));
        std::string host = rest;
        std::string port;
        // The colons inside a bracketed IPv6 address are not port separators, so the port is
        // looked for only after the closing bracket: "[fd00::1]:3128" gives host fd00::1 and port
        // 3128.
        if (!rest.empty() && rest.front() == '[') {
            const auto close = rest.find(']');
            if (close == std::string::npos)
                return std::nullopt;
            host = rest.substr(1, close - 1);
            if (close + 1 < rest.size() && rest[close + 1] == ':')
                port = rest.substr(close + 2);
        } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
        // Only a missing or empty port gets the default; one that is present but invalid, such as
        // "0" or "70000", makes the whole target none.
        const auto n = port.empty() ? std::optional<int>(3128) : portnumber(port);
        if (host.empty() || !n)
            return std::nullopt;
        return std::make_pair(host, *n);
    }
    const std::string *host = entries.find("host");
    const std::string *port = entries.find("port");
    // An empty port counts as absent, so tls-port is tried then too; if that is missing as well,
    // the null pointer is caught below.
    if (!port || port->empty())
        port = entries.find("tls-port");
    if (!host || host->empty() || !port)
        return std::nullopt;
    const auto n = portnumber(*port);
    if (!n)
        return std::nullopt;
    return std::make_pair(*host, *n);
}

ViewerSetup viewersetup(const Settings &settings) {
    ViewerSetup v;
    if (settings.vvcmd && !settings.vvcmd->empty())
        v.vvcmd = *settings.vvcmd;
    v.kiosk = settings.kiosk;
    v.viewer_kiosk = settings.viewer_kiosk;
    v.fullscreen = settings.fullscreen;
    v.inidebug = settings.inidebug;
    v.spiceproxy_conv = settings.spiceproxy_conv;
    v.addl_params = settings.addl_params;
    // When no group bears the current name, the devices keep their default-constructed policy.
    if (auto it = std::find_if(settings.hosts.begin(), settings.hosts.end(),
                               [&](const auto &g) { return g.first == settings.current_hostset; });
        it != settings.hosts.end())
        v.devices = it->second.devices;
    v.configbase = viewerconfigbase();
    return v;
}

ViewerPlan viewerplan(const nlohmann::ordered_json &ticket, const ViewerSetup &setup,
                      std::vector<std::string> *skipped) {
    ViewerPlan plan;
    const ConnEntries policy = policyentries(setup.devices);
    plan.entries = connentries(ticket, setup.spiceproxy_conv, setup.addl_params, skipped, &policy);
    plan.args = viewerargs(setup.vvcmd, setup.kiosk, setup.viewer_kiosk, setup.fullscreen);
    // The kiosk's switched-off keys come last: a binding left in [AdditionalParameters] must not reopen the way
    // out.
    if (setup.kiosk && setup.viewer_kiosk) {
        // hotkeyoption is given the entries that withouthotkeys has already reduced, so these two
        // calls cannot change places.
        const std::vector<std::string> off = kioskhotkeysoff(setup.devices);
        plan.entries = withouthotkeys(plan.entries, off);
        // The option goes in just before the last argument, which therefore stays last; viewerargs
        // must return at least one argument for end() - 1 to be valid.
        if (auto option = hotkeyoption(plan.entries, off))
            plan.args.insert(plan.args.end() - 1, *option);
    }
    plan.settings = viewersettingstext(setup.devices);
    return plan;
}

Result<Done> launchviewer(ApiSession &session, const std::string &vmnode, const std::string &vmid,
                          const std::string &vmtype, const std::string &name, const ViewerSetup &setup,
                          const ActionWindows &windows) {
    PhaseTimer tickettimer("ticket");
    Result<Json> ticket = spiceticket(session, vmnode, vmtype, vmid);
    tickettimer.end(ticket ? "ok" : ticket.failure.text);
    if (!ticket)
        return Result<Done>::fail(ticket.failure.during(Step::Ticket));

    std::vector<std::string> skipped;
    const ViewerPlan plan = viewerplan(*ticket, setup, &skipped);
    for (const std::string &line : skipped)
        std::fprintf(stderr, "Warning: %s\n", line.c_str());
    std::fflush(stderr);
    const ConnEntries &entries = plan.entries;
    std::vector<std::pair<std::string, std::string>> env;
    // Without a settings text the environment additions stay empty. The folder is made before any
    // window opens, so this failure has no popup to close.
    if (plan.settings) {
        auto folder = makeviewerconfig(setup.configbase, *plan.settings);
        if (!folder)
            return Result<Done>::fail(folder.failure.during(Step::Viewer));
        env.emplace_back("XDG_CONFIG_HOME", *folder);
    }
    const std::string text = conntext(entries);
    // Only the masked text goes to the window; the viewer gets the unmasked text built above.
    if (setup.inidebug)
        windows.debugwindow(conntextmasked(entries));

    // Every return from here on must call closepopup first, or the status popup is left open.
    const auto closepopup = windows.status(fill(translate("Actions", "Connecting to {name}..."), {{"name", name}}));
    // A viewer that cannot reach its first hop shows its own error box and waits there for a person; say so here
    // instead, naming host, port and cause. A file that names no place is left to the viewer.
    if (const auto target = viewertarget(entries))
        if (auto unreachable = tcpcheck(target->first, target->second, viewerreachms)) {
            closepopup();
            return Result<Done>::fail(unreachable->during(Step::Display));
        }
    PhaseTimer viewertimer("viewer");
    SpawnResult run = spawnwithinput(plan.args, text, viewerwait, env);
    closepopup();
    // A viewer that ends early, whatever its status, still counts as launched: only run.started
    // decides between failure and ok, and the exit status goes no further than the timer's text.
    if (!run.started) {
        viewertimer.end(run.error);
        return Result<Done>::fail(Failure(FailureKind::Program, run.error).during(Step::Viewer));
    }
    viewertimer.end(vieweroutcome(run));
    return Result<Done>::ok({});
}

} // namespace kelmora
