#include "desktops/actions.h"

#include <algorithm>

#include "base/json.h"
#include "base/tr.h"
#include "cluster/client.h"
#include "desktops/inventory.h"
#include "platform/clock.h"

namespace kelmora {

namespace {

constexpr double requestpause = 0.1;
constexpr double statuspause = 0.2;

Result<ActionDone> failed(Failure f) { return Result<ActionDone>::fail(std::move(f)); }

// One stop or start: the popup, the request, then the task polled until it ends or the polls run out.
Result<Done> phase(Phase which, ApiSession &s, const std::string &vmnode, const std::string &vmtype,
                   const std::string &vmid, const std::string &name, const ActionWindows &windows) {
    const bool stopping = which == Phase::Stop;
    const Step step = stopping ? Step::Stop : Step::Start;
    //: {name} is the desktop's name as the cluster gives it.
    const auto closepopup = windows.status(
        fill(stopping ? translate("Actions", "Stopping {name}...") : translate("Actions", "Starting {name}..."),
             {{"name", name}}));
    sleepfor(requestpause);
    Result<std::string> upid = stopping ? stopguest(s, vmnode, vmtype, vmid) : startguest(s, vmnode, vmtype, vmid);
    if (!upid) {
        closepopup();
        return Result<Done>::fail(upid.failure.during(step));
    }
    for (int poll = 0; poll < maxpolls; ++poll) {
        // A failed read counts as a task still running.
        Result<Json> task = taskstatus(s, vmnode, *upid);
        if (!task || !task->is_object() || !task->contains("exitstatus") || (*task)["exitstatus"].is_null()) {
            sleepfor(pollpause);
            continue;
        }
        const std::string exitstatus = fieldtext(*task, "exitstatus");
        closepopup();
        if (!tasksucceeded(exitstatus))
            // A failed start pauses only after its message box: the screens make that pause.
            return Result<Done>::fail(Failure(FailureKind::TaskFailed, exitstatus).during(step));
        sleepfor(pollpause);
        return Result<Done>::ok({});
    }
    closepopup();
    // Told to nobody: a task that never ends is left to the cluster's own task list.
    return Result<Done>::fail(Failure(FailureKind::TaskTimeout, "no exit status after 30 polls").during(step));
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

Result<ActionDone> vmaction(ApiSession *session, const std::string &vmnode, const std::string &vmid,
                            const std::string &vmtype, Action action, const ViewerSetup &setup,
                            const ActionWindows &windows) {
    if (!session)
        return failed(Failure(FailureKind::Invalid, "not logged in").during(Step::Status));
    // Only ids taken from offered records come here; anything else would act on a guest no row names.
    if (!isvmidtext(vmid))
        return failed(Failure(FailureKind::Invalid, "not a valid VM id").during(Step::Status));
    ApiSession &s = *session;
    const bool reload = action == Action::Reload;

    Result<Json> first = getstatus(s, vmnode, vmtype, vmid);
    if (!first)
        return failed(first.failure.during(Step::Status));
    if (reload) {
        auto stopped = phase(Phase::Stop, s, vmnode, vmtype, vmid, fieldtext(*first, "name"), windows);
        if (!stopped)
            return failed(stopped.failure);
    }

    Result<Json> second = getstatus(s, vmnode, vmtype, vmid);
    if (!second)
        return failed(second.failure.during(Step::Status));
    sleepfor(statuspause);
    const std::string name = fieldtext(*second, "name");
    if (fieldtext(*second, "status") != "running") {
        auto started = phase(Phase::Start, s, vmnode, vmtype, vmid, name, windows);
        if (!started)
            return failed(started.failure);
    }

    if (reload)
        return Result<ActionDone>::ok(ActionDone::Reloaded);
    auto launched = launchviewer(s, vmnode, vmid, vmtype, name, setup, windows);
    if (!launched)
        return failed(launched.failure);
    return Result<ActionDone>::ok(ActionDone::ViewerStarted);
}

} // namespace kelmora
