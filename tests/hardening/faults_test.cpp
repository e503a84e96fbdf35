// The fault matrix: every request Kelmora makes, against every way a broken or hostile cluster can answer it.
// Each cell runs the real flow (login window, desktop list, Connect or Reset) against the simulator with one
// fault injected, and checks what the user is shown, that the flow comes back to a usable window or ends as
// documented, and that no request that changes state went out twice.

#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "hardening/flows.h"

namespace kelmora::test {
namespace {

enum class Req { Login, Version, Nodes, Guests, Status, Start, Stop, Task, Ticket };
enum class Shape { Record, List, Text };

struct RequestDef {
    Req req;
    const char *name;
    const char *method;
    const char *path; // pattern in the simulator's decoded path
    std::map<std::string, std::string> params;
    Shape shape;
    std::vector<std::string> messages; // what the user may be told (prefixes)
};

const std::string unreachable = "Unable to connect to any VDI server, are you connected to the Internet?\nError Info: ";
const std::string rejected = "Invalid username and/or password, please try again!";
const std::vector<std::string> listmessages = {"Unable to display list of VMs:\n ",
                                               "Encountered error when querying proxmox: ",
                                               "No desktop instances found, please consult with your system administrator"};

const std::vector<RequestDef> requestdefs = {
    {Req::Login, "login", "POST", "^access/ticket$", {}, Shape::Record, {rejected, unreachable}},
    {Req::Version, "version", "GET", "^version$", {}, Shape::Record, {rejected, unreachable}},
    {Req::Nodes, "nodes", "GET", "^cluster/resources$", {{"type", "node"}}, Shape::List, listmessages},
    {Req::Guests, "guests", "GET", "^cluster/resources$", {{"type", "vm"}}, Shape::List, listmessages},
    {Req::Status, "status", "GET", "status/current$", {}, Shape::Record, {"Unable to read the status of VM 100:\n"}},
    {Req::Start, "start", "POST", "status/start$", {}, Shape::Text, {"Unable to start VM, please "}},
    {Req::Stop, "stop", "POST", "status/stop$", {}, Shape::Text, {"Unable to stop VM, please "}},
    // A given task answer stands in for the real task, so a "successful" one leaves the guest stopped and the
    // ticket is then refused.
    {Req::Task, "task", "GET", "/tasks/.*/status$", {}, Shape::Record,
     {"Unable to start VM, please contact your system administrator for assistance", "Unable to connect to VM 100:\n"}},
    {Req::Ticket, "ticket", "POST", "spiceproxy$", {}, Shape::Record, {"Unable to connect to VM 100:\n"}},
};

// What a cell may end in: the user told by a message, the flow completed, or (a task whose status cannot be
// read) the documented silent end after the last poll.
enum Outcome { Told = 1, Works = 2, Silent = 4 };

std::string repeat(const std::string &s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string data(const std::string &json) { return R"({"data":)" + json + "}"; }

// A well-shaped answer whose one text field is very long (and, for a task, the exit status of warnings).
std::string longanswer(Req r) {
    const std::string big(1 << 20, 'x');
    switch (r) {
    case Req::Login:
        return data(R"({"username":"alice@pve","ticket":"PVE:alice@pve:)" + big + R"(","CSRFPreventionToken":"c"})");
    case Req::Version:
        return data(R"({"version":")" + big + R"("})");
    case Req::Nodes:
        return data(R"([{"node":")" + big + R"(","status":"online"}])");
    case Req::Guests:
        return data(R"([{"vmid":100,"name":")" + big + R"(","node":"pve1","type":"qemu","status":"stopped"}])");
    case Req::Status:
        return data(R"({"name":")" + big + R"(","status":"stopped"})");
    case Req::Start:
    case Req::Stop:
        return data(R"("UPID:)" + big + R"(")");
    case Req::Task:
        return data(R"({"status":"stopped","exitstatus":"WARNINGS: )" + std::string(100000, '7') + R"("})");
    case Req::Ticket:
        return data(R"({"type":"spice","proxy":"http://127.0.0.1:3128","password":")" + big + R"(","host":"pve1"})");
    }
    return {};
}

struct Cell {
    std::string name;
    Req req;
    pvesim::Fault fault;
    int outcomes;
    std::function<void(const pvesim::Simulator &, const std::string &viewerinput)> extra = {};
    std::vector<std::string> more = {}; // further messages this cell may give
};

std::vector<Cell> matrix() {
    std::vector<Cell> cells;
    for (const RequestDef &d : requestdefs) {
        const Req r = d.req;
        const bool login = r == Req::Login || r == Req::Version;
        const bool task = r == Req::Task; // a task read that fails counts as a task still running
        const int failed = task ? Silent : Told;
        auto add = [&](std::string name, pvesim::Fault f, int outcomes) {
            f.params = d.params;
            cells.push_back({std::string(d.name) + ": " + name, r, std::move(f), outcomes});
        };
        auto status = [](int code, std::string message) {
            pvesim::Fault f;
            f.status = code;
            f.message = std::move(message);
            return f;
        };
        auto body = [](std::string text) {
            pvesim::Fault f;
            f.body = std::move(text);
            return f;
        };
        pvesim::Fault f;

        add("401", status(401, "authentication failure"), failed);
        add("403", status(403, "Permission check failed (/vms/100, VM.PowerMgmt)"), failed);
        add("500 with a message", status(500, "VM 100 qmp command 'query-status' failed - got timeout"), failed);
        add("500 with a 1 MB message", body(R"({"data":null,"message":")" + std::string(1 << 20, 'm') + R"("})"),
            failed);
        cells.back().fault.status = 500;
        add("595", status(595, "Errors during connection establishment, proxy handshake failed"), failed);
        add("596", status(596, "Broken pipe"), failed);
        f = {};
        f.drop = true;
        add("dropped before the answer", f, failed);
        f = {};
        f.cut = true;
        add("dropped during the body", f, failed);
        f = {};
        // A stall costs the read limit on every poll, so a task's status stalls twice and then answers.
        f.stall = true;
        f.times = task ? 2 : -1;
        add("stalled past the read limit", f, task ? Works : Told);
        add("not JSON", body("<html><body><h1>502 Bad Gateway</h1></body></html>"), failed);
        add("data null", body(data("null")), login ? Told | Works : failed);
        add(d.shape == Shape::List ? "a record where a list belongs" : "a list where a record belongs",
            body(d.shape == Shape::List ? data(R"({"vmid":100,"node":"pve1"})") : data(R"([{"name":"desk100"}])")),
            r == Req::Version ? Told | Works : failed);
        add("fields missing",
            body(d.shape == Shape::List ? data("[{}]") : d.shape == Shape::Text ? data(R"("")") : data("{}")),
            r == Req::Version || r == Req::Ticket ? Told | Works
            : r == Req::Status                    ? Works
            : d.shape == Shape::Text              ? Told | Silent
                                                  : failed);
        add("nesting bomb", body(data(repeat("[", 100000) + repeat("]", 100000))),
            r == Req::Version ? Told | Works : failed);
        add("unclosed nesting bomb", body(R"({"data":[)" + repeat("[", 100000)), failed);
        add("length bomb", body(longanswer(r)),
            r == Req::Nodes                         ? Told
            : r == Req::Start || r == Req::Stop     ? Told | Silent
            : r == Req::Login || r == Req::Version || r == Req::Task ? Told | Works
                                                                      : Works);
        f = body(data('"' + std::string(33u << 20, 'o') + '"'));
        f.times = task ? 2 : -1;
        add("oversize body", f, task ? Works : Told);
    }

    // The shapes of guest records that a cluster should not send but might.
    auto guests = [](const std::string &records) {
        pvesim::Fault f;
        f.body = data(records);
        f.params = {{"type", "vm"}};
        return f;
    };
    const std::string rest = R"("node":"pve1","type":"qemu","status":"stopped")";
    // Accepted as guest 100, or refused as no whole number: either way nothing else is acted on.
    cells.push_back({"guests: vmid as text", Req::Guests, guests(R"([{"vmid":"100",)" + rest + "}]"), Told | Works});
    cells.push_back({"guests: template as text", Req::Guests,
                     guests(R"([{"vmid":100,"template":"1",)" + rest + "}]"), Told});
    cells.push_back({"guests: name with blanks, slashes and unicode", Req::Guests,
                     guests(R"([{"vmid":100,"name":"desk 100 / \u00e9t\u00e9 \u2713 ../..",)" + rest + "}]"), Works});
    cells.push_back({"guests: 100 kB name", Req::Guests,
                     guests(R"([{"vmid":100,"name":")" + std::string(100000, 'n') + R"(",)" + rest + "}]"), Works});
    cells.push_back({"guests: vmid beyond any integer", Req::Guests, guests(R"([{"vmid":1e300,)" + rest + "}]"),
                     Told});
    // Its row's key must not read back as the id of another desktop (here the real guest 100).
    cells.push_back({"guests: vmid holding the key separator", Req::Guests, guests(R"([{"vmid":"100|1",)" + rest + "}]"),
                     Told,
                     [](const pvesim::Simulator &sim, const std::string &) {
                         for (const auto &l : sim.log())
                             EXPECT_EQ(l.path.find("/qemu/100/"), std::string::npos) << "acted on VM 100";
                     },
                     {"Unable to read the status of VM 100|1:\n"}});
    cells.push_back({"guests: vmid missing", Req::Guests, guests("[{" + rest + "}]"), Told});
    pvesim::Fault hostile;
    hostile.body = data(R"({"type":"spice","proxy":"http://127.0.0.1:3128","x=1\nproxy":"http://elsewhere:3128",)"
                        R"("a]b":"1","password\r":"p","password":"secret-spice"})");
    cells.push_back({"ticket: keys that would inject lines", Req::Ticket, hostile, Works,
                     [](const pvesim::Simulator &, const std::string &input) {
                         EXPECT_EQ(input.find("elsewhere"), std::string::npos) << input;
                         EXPECT_EQ(input.find("a]b"), std::string::npos) << input;
                     }});
    return cells;
}

std::string printable(const std::string &s) {
    std::string out = s.substr(0, 300);
    return out + (s.size() > 300 ? "... (" + std::to_string(s.size()) + " characters)" : "");
}

class FaultMatrix : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        // The product waits 35 s for a silent cluster; here a stall ends after a second.
        defaultlimits().read_ms = 1000;
        defaultlimits().total_ms = 20000;
    }
    void TearDown() override {
        defaultlimits() = Limits{};
        FlowTest::TearDown();
    }
};

TEST_F(FaultMatrix, EveryRequestAgainstEveryFault) {
    // FAULTS_ONLY (a regular expression over the cell names) runs part of the matrix while working on it.
    const char *only = std::getenv("FAULTS_ONLY");
    for (const Cell &cell : matrix()) {
        if (only && !std::regex_search(cell.name, std::regex(only)))
            continue;
        SCOPED_TRACE(cell.name);
        std::cerr << "cell: " << cell.name << std::endl; // names the cell even when the process dies in it
        boxes.clear();
        startcluster([](pvesim::Scenario &sc) { sc.taskpolls = 1; });
        G.proxmox.reset();
        G.show_reset = cell.req == Req::Stop;
        // Tickets written here name a proxy on 127.0.0.1:3128; the viewer must find one listening there.
        G.spiceproxy_conv = {{"127.0.0.1:3128", "127.0.0.1:" + std::to_string(sim->sim.spiceproxyport())}};
        QFile::remove(dir.filePath("args"));
        QFile::remove(dir.filePath("stdin"));
        const RequestDef &d = requestdefs[static_cast<int>(cell.req)];
        ASSERT_TRUE(sim->sim.setfault(d.method, d.path, cell.fault));

        const std::size_t before = sim->sim.log().size();
        Run run = play(cell.req == Req::Login     ? Flow::PasswordLogin
                       : cell.req == Req::Version ? Flow::TokenLogin
                       : cell.req == Req::Stop    ? Flow::Reset
                                                  : Flow::Connect);
        EXPECT_TRUE(run.returned);
        EXPECT_LT(run.seconds, 30) << "the flow took too long";

        // Every message is one this request may give, and short enough to read.
        std::vector<std::string> told;
        for (const Box &b : boxes)
            told.push_back(b.text);
        if (!run.out.empty())
            told.push_back(run.out);
        for (const std::string &t : told) {
            bool known = false;
            for (const auto *list : {&d.messages, &cell.more})
                for (const std::string &m : *list)
                    known = known || t.rfind(m, 0) == 0;
            EXPECT_TRUE(known) << "unexpected message: " << printable(t);
            EXPECT_LT(t.size(), 4000u) << printable(t);
        }
        const bool worked = cell.req == Req::Login || cell.req == Req::Version ? run.loggedin
                            : cell.req == Req::Stop ? !requests("POST", "nodes/pve1/qemu/100/status/start").empty()
                                                    : viewerstarted();
        const int outcome = !told.empty() ? Told : worked ? Works : Silent;
        EXPECT_TRUE(cell.outcomes & outcome) << "outcome " << outcome << "; told: "
                                             << (told.empty() ? "" : printable(told.front()));

        // A request that changes state is never sent twice for one press.
        if (std::string(d.method) == "POST") {
            long sent = 0;
            const auto log = sim->sim.log();
            for (std::size_t i = before; i < log.size(); ++i)
                sent += log[i].method == "POST" && std::regex_search(log[i].path, std::regex(d.path));
            EXPECT_LE(sent, 1) << d.path;
        }
        if (cell.extra)
            cell.extra(sim->sim, viewerstarted() ? viewerfile("stdin") : "");
        G.proxmox.reset();
        sim.reset();
    }
}

} // namespace
} // namespace kelmora::test
