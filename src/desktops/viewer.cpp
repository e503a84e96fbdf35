#include "desktops/viewer.h"

#include <cstdio>

#include "cluster/client.h"
#include "desktops/connfile.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace kelmora {

namespace {
constexpr double viewerwait = 5.0; // seconds the viewer is waited for; it runs on afterwards

#ifdef _WIN32
const char *const lookupcommand = "ftype VirtViewer.vvfile";
#else
const char *const lookupcommand = "which remote-viewer";
#endif

std::optional<PendingShell> &pendinglookup() {
    static std::optional<PendingShell> pending;
    return pending;
}

ShellResult lookup() {
    if (!pendinglookup())
        return runshell(lookupcommand);
    ShellResult r = finishshell(*pendinglookup());
    pendinglookup().reset();
    return r;
}

} // namespace

// Two shells started one after the other cost a starting launcher tens of milliseconds on a busy machine.
void startviewerlookup() {
    if (!pendinglookup())
        pendinglookup() = startshell(lookupcommand);
}

std::optional<std::string> findviewer() {
#ifdef _WIN32
    ShellResult r = lookup();
    if (!r.ok())
        return std::nullopt;
    return parseassociation(r.output);
#else
    if (!lookup().ok())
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
    return v;
}

Result<Done> launchviewer(ApiSession &session, const std::string &vmnode, const std::string &vmid,
                          const std::string &vmtype, const std::string &name, const ViewerSetup &setup,
                          const ActionWindows &windows) {
    Result<Json> ticket = spiceticket(session, vmnode, vmtype, vmid);
    if (!ticket)
        return Result<Done>::fail(ticket.failure.during(Step::Ticket));

    std::vector<std::string> skipped;
    const ConnEntries entries = connentries(*ticket, setup.spiceproxy_conv, setup.addl_params, &skipped);
    for (const std::string &line : skipped)
        std::fprintf(stderr, "Warning: %s\n", line.c_str());
    std::fflush(stderr);
    const std::string text = conntext(entries);
    if (setup.inidebug)
        windows.debugwindow(conntextmasked(entries));

    const auto closepopup = windows.status("Connecting to " + name + "...");
    SpawnResult run =
        spawnwithinput(viewerargs(setup.vvcmd, setup.kiosk, setup.viewer_kiosk, setup.fullscreen), text, viewerwait);
    closepopup();
    if (!run.started)
        return Result<Done>::fail(Failure(FailureKind::Program, run.error).during(Step::Viewer));
    return Result<Done>::ok({});
}

} // namespace kelmora
