/*
 * Runs connect and reload actions against a simulated cluster and checks what the cluster was
 * asked, which popups were open during each pause, and whether a viewer was started. A test starts
 * the cluster, adjusts its scenario or plants a fault, acts through act() or runvmaction(), and
 * then compares the request log and the recorded pauses with what it expects. Starting the cluster
 * comes first, since the later steps need its simulator and the session in G. Pauses are compared
 * as whole sequences, so an added, dropped or reordered wait in the action code fails these tests.
 */
#include "desktops/actions.h"

#include "desktopfixture.h"
#include "screens/actions.h"

namespace kelmora {
namespace {

using test::Pause;

// This and the next text are for a task that was accepted but ended badly. A refused request gets
// a longer text that carries the cluster's reason.
const std::string startfailed = "Unable to start VM, please contact your system administrator for assistance";
const std::string stopfailed = "Unable to stop VM, please contact your system administrator for assistance";

class Actions : public test::DesktopTest {
  protected:
    // The key joins the operation and the vmid, as in "start:100"; the result is the exit status
    // that the task will report.
    void settask(const std::string &key, const std::string &result) {
        sim->sim.change([&](pvesim::Scenario &sc) { sc.taskresult[key] = result; });
    }
    // Changes the guest directly, without a task or a logged request. An unknown vmid changes
    // nothing.
    void setstatus(int vmid, const std::string &status) {
        sim->sim.change([&](pvesim::Scenario &sc) {
            for (auto &g : sc.guests)
                if (g.vmid == vmid)
                    g.status = status;
        });
    }
    // Counts the reads below the node's task path; the comparison adds 0 or 1 for each log entry.
    size_t taskpolls(const std::string &node) const {
        size_t n = 0;
        for (const auto &l : sim->sim.log())
            n += l.method == "GET" && l.path.rfind("nodes/" + node + "/tasks/", 0) == 0;
        return n;
    }
    // Compares with empty lists instead of asking for emptiness, so that a failure prints what was
    // left open.
    void expectnothingleftopen() {
        EXPECT_EQ(statuses, std::vector<std::string>{});
        EXPECT_EQ(test::openpopups(), std::vector<std::string>{});
    }
    // Takes the session and the viewer settings from G at the time of the call, so a test may
    // replace either beforehand.
    Result<ActionDone> act(const std::string &node, const std::string &vmid, const std::string &type,
                           Action action = Action::Connect) {
        return vmaction(G.proxmox.get(), node, vmid, type, action, viewersetup(G), recorder());
    }
    // What the user would be told of a failed action.
    static std::string told(const Result<ActionDone> &r, const std::string &vmid = "100") {
        if (r)
            return "(no failure)";
        return actionmessage(r.failure, vmid, "remote-viewer").value_or("(nothing)");
    }
};

// Expected pauses for a task that ends at poll n. For n = 3 they are two one-second pauses with
// the popup and one without. With n = 0 there is no last element to change, hence the check.
std::vector<Pause> polls(int n, const std::string &popup) {
    std::vector<Pause> out(static_cast<size_t>(n), Pause{1, {popup}});
    if (n > 0)
        out.back().popups.clear(); // the popup closes at the poll that sees the exit status
    return out;
}

std::vector<Pause> join(std::initializer_list<std::vector<Pause>> parts) {
    std::vector<Pause> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Even with nothing to start, the action makes its 0.2 second pause and reads the status twice.
TEST_F(Actions, ConnectToARunningGuestLaunchesTheViewerAtOnce) {
    startcluster([](pvesim::Scenario &sc) { sc.guests[0].status = "running"; });
    auto r = act("pve1", "100", "qemu");
    ASSERT_TRUE(r) << told(r);
    EXPECT_EQ(*r, ActionDone::ViewerStarted);
    EXPECT_EQ(actionpauses(), (std::vector<Pause>{{0.2, {}}}));
    EXPECT_EQ(requests("GET", "nodes/pve1/qemu/100/status/current").size(), 2u);
    EXPECT_TRUE(requests("POST", "nodes/pve1/qemu/100/status/start").empty());
    EXPECT_EQ(requests("POST", "nodes/pve1/qemu/100/spiceproxy").size(), 1u);
    EXPECT_TRUE(viewerstarted());
    expectnothingleftopen();
}

// An id that is no decimal vmid never reaches the cluster: it could only name some other guest.
TEST_F(Actions, AnIdThatIsNoVmidIsRefusedBeforeAnyRequest) {
    startcluster();
    // The ids fail in different ways: other characters, a sign, nothing at all, a leading zero,
    // ten digits, and a path that would lead to guest 101.
    for (const std::string id : {"17|5", "1e300", "-1", "", "0105", "1000000000", "100/../101"}) {
        SCOPED_TRACE(id);
        auto r = act("pve1", id, "qemu");
        ASSERT_FALSE(r);
        EXPECT_EQ(told(r, id), "Unable to read the status of VM " + id + ":\nnot a valid VM id");
    }
    // The log may hold requests from opening the session, so only paths below nodes/ are
    // forbidden.
    for (const auto &l : sim->sim.log())
        EXPECT_EQ(l.path.rfind("nodes/", 0), std::string::npos) << l.path;
    expectnothingleftopen();
}

// The start task reports its exit status at the third poll.
TEST_F(Actions, ConnectStartsAStoppedGuestAndWaitsForItsTask) {
    startcluster();
    auto r = act("pve1", "100", "qemu");
    ASSERT_TRUE(r) << told(r);
    const std::string popup = "Starting desk100...";
    // The 0.2 second pause comes before the popup opens, the 0.1 second one after, and then one
    // pause of a second for each of the three polls.
    EXPECT_EQ(actionpauses(), join({{{0.2, {}}, {0.1, {popup}}}, polls(3, popup)}));
    auto starts = requests("POST", "nodes/pve1/qemu/100/status/start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].params.at("timeout"), "28");
    EXPECT_EQ(taskpolls("pve1"), 3u);
    EXPECT_TRUE(viewerstarted());
    expectnothingleftopen();
}

// Stopping shows the first read's name, starting the second's: the guest is renamed while it stops.
TEST_F(Actions, ReloadStopsAndStartsWithoutAViewer) {
    startcluster([](pvesim::Scenario &sc) { sc.guests[0].status = "running"; });
    // Only one kind of pause fits the condition: polls last a second, and the start popup has
    // another text. The rename thus lands while the guest is being stopped, before its name is
    // read again.
    onpause = [this](const Pause &p) {
        if (p.seconds == 0.1 && !p.popups.empty() && p.popups[0].rfind("Stopping", 0) == 0)
            sim->sim.change([](pvesim::Scenario &sc) { sc.guests[0].name = "renamed"; });
    };
    auto r = act("pve1", "100", "qemu", Action::Reload);
    ASSERT_TRUE(r) << told(r);
    EXPECT_EQ(*r, ActionDone::Reloaded);
    const std::string stopping = "Stopping desk100...", starting = "Starting renamed...";
    // Unlike a connect, a reload begins without the 0.2 second pause; it falls between the stop
    // and the start.
    EXPECT_EQ(actionpauses(),
              join({{{0.1, {stopping}}}, polls(3, stopping), {{0.2, {}}, {0.1, {starting}}}, polls(3, starting)}));
    auto stops = requests("POST", "nodes/pve1/qemu/100/status/stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].params.at("timeout"), "28");
    EXPECT_TRUE(requests("POST", "nodes/pve1/qemu/100/spiceproxy").empty());
    EXPECT_FALSE(viewerstarted());
    expectnothingleftopen();
}

// The stop is sent whatever the guest's status is, and the start still follows.
TEST_F(Actions, ReloadOfAStoppedGuestStillStopsIt) {
    startcluster();
    auto r = act("pve1", "100", "qemu", Action::Reload);
    ASSERT_TRUE(r) << told(r);
    EXPECT_EQ(requests("POST", "nodes/pve1/qemu/100/status/stop").size(), 1u);
    EXPECT_EQ(requests("POST", "nodes/pve1/qemu/100/status/start").size(), 1u);
}

// A real cluster refuses "timeout" on container calls; the container paths go without it.
TEST_F(Actions, ContainersUseTheirOwnPathsWithoutTimeout) {
    startcluster([](pvesim::Scenario &sc) { sc.guests[1].status = "running"; });
    auto reloaded = act("pve2", "101", "lxc", Action::Reload);
    ASSERT_TRUE(reloaded) << told(reloaded, "101");
    auto stops = requests("POST", "nodes/pve2/lxc/101/status/stop");
    auto starts = requests("POST", "nodes/pve2/lxc/101/status/start");
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(stops[0].params.count("timeout"), 0u);
    EXPECT_EQ(starts[0].params.count("timeout"), 0u);
    // Counted before the connect below, which reads the same path and would raise the number.
    EXPECT_EQ(requests("GET", "nodes/pve2/lxc/101/status/current").size(), 2u);

    // The reload left the container started, so it is stopped again to make the connect start it
    // too.
    setstatus(101, "stopped");
    // A type that is neither "qemu" nor "lxc" takes the container paths.
    auto connected = act("pve2", "101", "something");
    ASSERT_TRUE(connected) << told(connected, "101");
    EXPECT_EQ(requests("POST", "nodes/pve2/lxc/101/spiceproxy").size(), 1u);
}

// A start that succeeded with warnings is a success: the guest runs.
TEST_F(Actions, StartWithWarningsCountsAsSuccess) {
    startcluster();
    settask("start:100", "WARNINGS: 1");
    auto r = act("pve1", "100", "qemu");
    ASSERT_TRUE(r) << told(r);
    EXPECT_TRUE(viewerstarted());
}

// Told through the screens: the message box comes once the popup has closed, and a failed start keeps its
// pause after the poll until the box is dismissed.
TEST_F(Actions, FailedTasks) {
    struct Case {
        const char *task;
        Action action;
        std::string message;
        // True where one more pause follows the message box.
        bool pauseafterbox;
    };
    const Case cases[] = {
        {"start:100", Action::Connect, startfailed, true},
        {"stop:100", Action::Reload, stopfailed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.task);
        // A new cluster for each case keeps one case's requests and guest state out of the next.
        // The pauses and boxes belong to the fixture, so they are cleared by hand.
        startcluster();
        settask(c.task, "VM 100 is locked (backup)");
        pauses.clear();
        boxes.clear();
        // Goes through runvmaction() instead of act(), because the message box is part of what is
        // checked.
        runvmaction("pve1", "100", "qemu", c.action);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_TRUE(boxes[0].popups.empty()) << "the popup closes before the message";
        // pausesbefore is the number of pauses recorded when the box appeared, so the difference
        // counts those after it. If the box came after 5 pauses, a failed start must end with 6
        // and a failed stop with 5.
        EXPECT_EQ(pauses.size() - boxes[0].pausesbefore, c.pauseafterbox ? 1u : 0u);
        if (c.pauseafterbox) {
            EXPECT_EQ(pauses.back(), (Pause{1, {}}));
        }
        EXPECT_TRUE(requests("POST", "nodes/pve1/qemu/100/spiceproxy").empty());
        EXPECT_FALSE(viewerstarted());
        expectnothingleftopen();
    }
}

// A request that fails, by refusal or otherwise, closes its popup, says why and ends the action.
TEST_F(Actions, FailedRequests) {
    struct Case {
        const char *name;
        const char *method;
        const char *path;
        pvesim::Fault fault;
        Action action;
        std::string prefix;
        // Left empty where the wording is not fixed, as for a lost connection. An empty string is
        // found in any text, so the prefix and length checks then carry the case.
        std::string detail;
    };
    auto refuse = [](int status, const char *message) {
        pvesim::Fault f;
        f.status = status;
        f.message = message;
        return f;
    };
    pvesim::Fault drop;
    drop.drop = true;
    // The delay outlasts the 500 ms read limit set in the loop, so the read times out.
    pvesim::Fault slow;
    slow.delay = 3;
    const std::string startprefix =
        "Unable to start VM, please provide your system administrator with the following error:\n ";
    const std::string stopprefix =
        "Unable to stop VM, please provide your system administrator with the following error:\n ";
    const Case cases[] = {
        {"start refused", "POST", "nodes/pve1/qemu/100/status/start",
         refuse(403, "Permission check failed (/vms/100, VM.PowerMgmt)"), Action::Connect, startprefix,
         "Permission check failed (/vms/100, VM.PowerMgmt)"},
        {"stop refused", "POST", "nodes/pve1/qemu/100/status/stop", refuse(500, "VM 100 is locked"), Action::Reload,
         stopprefix, "VM 100 is locked"},
        {"start connection lost", "POST", "nodes/pve1/qemu/100/status/start", drop, Action::Connect, startprefix, ""},
        {"stop connection lost", "POST", "nodes/pve1/qemu/100/status/stop", drop, Action::Reload, stopprefix, ""},
        {"status read lost", "GET", "nodes/pve1/qemu/100/status/current", drop, Action::Connect,
         "Unable to read the status of VM 100:\n", ""},
        {"status read too slow", "GET", "nodes/pve1/qemu/100/status/current", slow, Action::Reload,
         "Unable to read the status of VM 100:\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startcluster();
        defaultlimits().read_ms = 500;
        // Opened after the limit is lowered, this session replaces the one that act() would
        // otherwise use.
        G.proxmox = *opensession("127.0.0.1", sim->port, "alice@pve", anycertificate(), test::password("alice-pw"));
        sim->sim.setfault(c.method, c.path, c.fault);
        const auto r = act("pve1", "100", "qemu", c.action);
        ASSERT_FALSE(r);
        const std::string text = told(r);
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        // There must be text after the prefix, so even a lost connection gives the user some
        // reason.
        EXPECT_GT(text.size(), c.prefix.size());
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        EXPECT_FALSE(viewerstarted());
        expectnothingleftopen();
    }
}

// Task reads that fail every time use up the 30 polls; then the popup closes without a message.
TEST_F(Actions, ThirtyPollsWithoutAnExitStatus) {
    startcluster();
    pvesim::Fault broken;
    broken.status = 500;
    broken.message = "unable to read tail";
    // The path ends in a pattern because the task's id is not known beforehand.
    sim->sim.setfault("GET", "nodes/pve1/tasks/.*", broken);
    const auto r = act("pve1", "100", "qemu");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure.kind, FailureKind::TaskTimeout);
    EXPECT_EQ(actionmessage(r.failure, "100", "remote-viewer"), std::nullopt) << "a task that never ends is not told";
    std::vector<Pause> expected{{0.2, {}}, {0.1, {"Starting desk100..."}}};
    // Written out instead of using polls(), since no exit status is ever seen and the popup is
    // still open at the last pause.
    for (int i = 0; i < 30; ++i)
        expected.push_back({1, {"Starting desk100..."}});
    EXPECT_EQ(actionpauses(), expected);
    EXPECT_EQ(taskpolls("pve1"), 30u);
    EXPECT_FALSE(viewerstarted());
    expectnothingleftopen();
}

// Success is exactly "OK", or "WARNINGS: " with one blank and then nothing but digits up to the
// end. Case, a sign, a second blank or a trailing line break makes it a failure.
TEST(TaskResult, OkAndWarningsAreSuccess) {
    const std::pair<std::string, bool> cases[] = {
        {"OK", true},
        {"WARNINGS: 1", true},
        {"WARNINGS: 12", true},
        {"ok", false},
        {"WARNINGS:", false},
        {"WARNINGS: x", false},
        {"WARNINGS: 1 and", false},
        {"WARNINGS:  1", false},
        {" WARNINGS: 1", false},
        {"WARNINGS: 1\n", false},
        {"WARNINGS: -1", false},
        {"WARNINGS: " + std::string(100000, '7'), true}, // a recursive matcher overflows its stack here
        {"WARNINGS: " + std::string(100000, '7') + "x", false},
        {"VM 100 already running", false},
        {"", false},
        {"unexpected status", false},
    };
    for (const auto &[status, ok] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(tasksucceeded(status), ok);
    }
}

} // namespace
} // namespace kelmora
