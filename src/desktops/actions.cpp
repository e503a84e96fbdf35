#include "desktops/actions.h"

#include <algorithm>

#include "base/json.h"
#include "base/timeline.h"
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
    PhaseTimer timer(stopping ? "stop" : "start");
    //: {name} is the desktop's name as the cluster gives it.
    const auto closepopup = windows.status(
        fill(stopping ? translate("Actions", "Stopping {name}...") : translate("Actions", "Starting {name}..."),
             {{"name", name}}));
    sleepfor(requestpause);
    Result<std::string> upid = stopping ? stopguest(s, vmnode, vmtype, vmid) : startguest(s, vmnode, vmtype, vmid);
    if (!upid) {
        closepopup();
        timer.end(upid.failure.text);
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
        timer.end("task ended: " + exitstatus);
        if (!tasksucceeded(exitstatus))
            // A failed start pauses only after its message box: the screens make that pause.
            return Result<Done>::fail(Failure(FailureKind::TaskFailed, exitstatus).during(step));
        sleepfor(pollpause);
        return Result<Done>::ok({});
    }
    closepopup();
    timer.end("no exit status after 30 polls");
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

namespace {

Result<ActionDone> act(ApiSession *session, const std::string &vmnode, const std::string &vmid,
                       const std::string &vmtype, Action action, const ViewerSetup &setup, const ActionWindows &windows,
                       std::string &name) {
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
    name = fieldtext(*second, "name");
    if (fieldtext(*second, "status") != "running") {
        auto started = phase(Phase::Start, s, vmnode, vmtype, vmid, name, windows);
        if (!started)
            return failed(started.failure);
    } else if (!reload) {
        timephase("start", 0, "already running");
    }

    if (reload)
        return Result<ActionDone>::ok(ActionDone::Reloaded);
    auto launched = launchviewer(s, vmnode, vmid, vmtype, name, setup, windows);
    if (!launched)
        return failed(launched.failure);
    return Result<ActionDone>::ok(ActionDone::ViewerStarted);
}

const char *stepname(Step step) {
    switch (step) {
    case Step::Status:
        return "status";
    case Step::Stop:
        return "stop";
    case Step::Start:
        return "start";
    case Step::Ticket:
        return "ticket";
    case Step::Display:
        return "display";
    case Step::Viewer:
        return "viewer";
    case Step::None:
        break;
    }
    return "connect";
}

} // namespace

Result<ActionDone> vmaction(ApiSession *session, const std::string &vmnode, const std::string &vmid,
                            const std::string &vmtype, Action action, const ViewerSetup &setup,
                            const ActionWindows &windows) {
    std::string name;
    auto done = act(session, vmnode, vmid, vmtype, action, setup, windows, name);
    // The run's summary tells how its connection went; a reset connects nothing.
    if (action != Action::Reload)
        timeconnect(name.empty() ? "VM " + vmid : name, vmid,
                    done ? std::nullopt
                         : std::optional<std::string>(std::string("at ") + stepname(done.failure.step) + ": " +
                                                      done.failure.text));
    return done;
}

} // namespace kelmora
