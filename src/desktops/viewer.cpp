#include "desktops/viewer.h"

#include <cstdio>
#include <cstdlib>

#include "base/settings.h"
#include "cluster/client.h"
#include "desktops/connfile.h"
#include "platform/pathsearch.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "ui/iniwin.h"
#include "ui/popups.h"
#include "ui/window.h"

namespace kelmora {

namespace {
constexpr double viewerwait = 5.0; // seconds the viewer is waited for; it runs on afterwards
} // namespace

std::optional<std::string> findviewer() {
#ifdef _WIN32
    ShellResult r = runshell("ftype VirtViewer.vvfile");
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
    return "Installation of virt-viewer missing, please install from https://virt-manager.org/download";
#else
    return "Installation of virt-viewer missing, please install using `apt install virt-viewer`";
#endif
}

void setcmd() {
    if (auto cmd = findviewer()) {
        G.vvcmd = *cmd;
        return;
    }
    win_popup_button(missingviewermessage(), "OK");
    std::exit(0);
}

bool launchviewer(const std::string &vmnode, const std::string &vmid, const std::string &vmtype,
                  const std::string &name) {
    Result<Json> ticket = G.proxmox ? spiceticket(*G.proxmox, vmnode, vmtype, vmid)
                                    : Result<Json>::fail(Failure{FailureKind::Connection, "not logged in", 0});
    if (!ticket) {
        // Only a refusal points at the guest's display; a network failure is reported as it is.
        std::string message = "Unable to connect to VM " + vmid + ":\n" + error_full(ticket.failure);
        if (ticket.failure.kind == FailureKind::Resource)
            message += "\nIs SPICE display configured for your VM?";
        win_popup_button(message, "OK");
        return false;
    }

    std::vector<std::string> skipped;
    const ConnEntries entries = connentries(*ticket, G.spiceproxy_conv, G.addl_params, &skipped);
    for (const std::string &line : skipped)
        std::fprintf(stderr, "Warning: %s\n", line.c_str());
    std::fflush(stderr);
    const std::string text = conntext(entries);
    if (G.inidebug)
        iniwin(conntextmasked(entries));

    auto popup = win_popup("Connecting to " + name + "...");
    const std::string vvcmd = G.vvcmd && !G.vvcmd->empty() ? *G.vvcmd : "remote-viewer";
    SpawnResult run = spawnwithinput(viewerargs(vvcmd, G.kiosk, G.viewer_kiosk, G.fullscreen), text, viewerwait);
    popup->close();
    if (!run.started) {
        win_popup_button("Unable to start the viewer " + vvcmd + ":\n" + run.error, "OK");
        return false;
    }
    return true;
}

} // namespace kelmora
