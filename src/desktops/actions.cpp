#include "desktops/actions.h"

#include <algorithm>

#include "base/settings.h"
#include "cluster/client.h"
#include "desktops/inventory.h"
#include "desktops/viewer.h"
#include "platform/clock.h"
#include "ui/popups.h"
#include "ui/window.h"

namespace kelmora {

namespace {

constexpr int maxpolls = 30;
constexpr double pollpause = 1.0;
constexpr double requestpause = 0.1;
constexpr double statuspause = 0.2;

std::string field(const Json &record, const char *key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// A status read that failed leaves the action nothing to go on: say so and stop.
std::optional<Json> readstatus(ApiSession &s, const std::string &vmnode, const std::string &vmtype,
                               const std::string &vmid) {
    Result<Json> r = getstatus(s, vmnode, vmtype, vmid);
    if (r)
        return std::move(*r);
    win_popup_button("Unable to read the status of VM " + vmid + ":\n" + error_full(r.failure), "OK");
    return std::nullopt;
}

// One stop or start: the popup, the request, then the task polled until it ends or the polls run out.
bool phase(bool stopping, ApiSession &s, const std::string &vmnode, const std::string &vmtype, const std::string &vmid,
           const std::string &name) {
    const std::string verb = stopping ? "stop" : "start";
    auto popup = win_popup((stopping ? "Stopping " : "Starting ") + name + "...");
    sleepfor(requestpause);
    Result<std::string> upid = stopping ? stopguest(s, vmnode, vmtype, vmid) : startguest(s, vmnode, vmtype, vmid);
    if (!upid) {
        popup->close();
        win_popup_button("Unable to " + verb +
                             " VM, please provide your system administrator with the following error:\n " +
                             error_full(upid.failure),
                         "OK");
        return false;
    }
    for (int poll = 0; poll < maxpolls; ++poll) {
        // A failed read counts as a task still running.
        Result<Json> task = taskstatus(s, vmnode, *upid);
        std::string exitstatus;
        if (task && task->is_object() && task->contains("exitstatus") && !(*task)["exitstatus"].is_null())
            exitstatus = field(*task, "exitstatus");
        else {
            sleepfor(pollpause);
            continue;
        }
        popup->close();
        if (!tasksucceeded(exitstatus)) {
            win_popup_button("Unable to " + verb + " VM, please contact your system administrator for assistance",
                             "OK");
            if (!stopping)
                sleepfor(pollpause);
            return false;
        }
        sleepfor(pollpause);
        return true;
    }
    popup->close();
    return false;
}

} // namespace

// A plain scan: the status comes from the cluster and may be arbitrarily long.
bool tasksucceeded(const std::string &exitstatus) {
    if (exitstatus == "OK")
        return true;
    const std::string prefix = "WARNINGS: ";
    if (exitstatus.size() <= prefix.size() || exitstatus.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(exitstatus.begin() + static_cast<std::ptrdiff_t>(prefix.size()), exitstatus.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<bool> vmaction(const std::string &vmnode, const std::string &vmid, const std::string &vmtype,
                             const std::string &action) {
    if (!G.proxmox) {
        win_popup_button("Unable to read the status of VM " + vmid + ":\nnot logged in", "OK");
        return false;
    }
    if (!isvmidtext(vmid)) {
        // Only ids taken from offered records come here; anything else would act on a guest no row names.
        win_popup_button("Unable to read the status of VM " + vmid + ":\nnot a valid VM id", "OK");
        return false;
    }
    ApiSession &s = *G.proxmox;
    const bool reload = action == "reload";

    auto first = readstatus(s, vmnode, vmtype, vmid);
    if (!first)
        return false;
    if (reload && !phase(true, s, vmnode, vmtype, vmid, field(*first, "name")))
        return false;

    auto second = readstatus(s, vmnode, vmtype, vmid);
    if (!second)
        return false;
    sleepfor(statuspause);
    const std::string name = field(*second, "name");
    if (field(*second, "status") != "running" && !phase(false, s, vmnode, vmtype, vmid, name))
        return false;

    if (reload)
        return std::nullopt;
    return launchviewer(vmnode, vmid, vmtype, name);
}

} // namespace kelmora
