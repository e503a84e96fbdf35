// Feeds one cluster answer (status, reason phrase, body) to the client for one of the requests Kelmora makes,
// then hands what the client accepted to what reads it next: the inventory filter, the desktop list rows,
// the task-status check and the connection-file entries.
//
// Input: byte 0 picks the request, byte 1 the status, then the reason phrase up to the first line feed, then
// the body. Every other request of the exchange gets a well-formed answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/settings.h"
#include "cluster/client.h"
#include "desktops/actions.h"
#include "desktops/connfile.h"
#include "desktops/inventory.h"
#include "screens/vmwindow.h"
#include "scriptedhttp.h"

namespace {

using namespace kelmora;

// The order carries meaning: targets up to Version are finished once the session has been opened,
// and Targets, kept last, is the count that byte 0 is reduced by.
enum Target { LoginPassword, LoginCode, Version, Nodes, Guests, Status, Start, Stop, Task, Ticket, Targets };

// The well-formed answers agree with each other: the guest runs on pve1, the node that is online,
// so a fuzzed node list meets a plausible guest list and the other way round.
const char *const login = R"({"data":{"username":"u@pve","ticket":"PVE:u@pve:1","CSRFPreventionToken":"c"}})";
const char *const version = R"({"data":{"version":"8.4","release":"8.4","repoid":"0"}})";
const char *const nodes = R"({"data":[{"node":"pve1","status":"online"},{"node":"pve2","status":"offline"}]})";
const char *const guests = R"({"data":[{"vmid":100,"name":"a","node":"pve1","type":"qemu","status":"running"}]})";
const char *const status = R"({"data":{"name":"a","status":"stopped"}})";
const char *const upid = R"({"data":"UPID:pve1:00001:00002:00000003:qmstart:100:u@pve:"})";
const char *const task = R"({"data":{"status":"stopped","exitstatus":"OK"}})";
const char *const ticket = R"({"data":{"type":"spice","proxy":"http://pve1:3128","password":"p","host":"h"}})";

Target targetof(const HttpRequest &q) {
    const std::string &u = q.url;
    auto has = [&](const char *s) { return u.find(s) != std::string::npos; };
    // Both login steps use one address, so the body tells them apart: one that mentions neither
    // "new-format" nor "otp" is the password step. Anything else, a request without a body
    // included, counts as the code step.
    if (has("access/ticket"))
        return q.body && q.body->find("new-format") == std::string::npos && q.body->find("otp") == std::string::npos
                   ? LoginPassword
                   : LoginCode;
    if (has("/version"))
        return Version;
    if (has("type=node"))
        return Nodes;
    if (has("type=vm"))
        return Guests;
    if (has("/tasks/"))
        return Task;
    if (has("status/current"))
        return Status;
    if (has("status/start"))
        return Start;
    if (has("status/stop"))
        return Stop;
    // Whatever matched none of the patterns is taken for the connection ticket, so a new kind of
    // request needs its own test above, or it is answered as a ticket.
    return Ticket;
}

const char *canned(Target t) {
    // Both login steps share one answer, and start and stop share one task id. The default serves
    // Ticket, the only value left that targetof returns.
    switch (t) {
    case LoginPassword:
    case LoginCode:
        return login;
    case Version:
        return version;
    case Nodes:
        return nodes;
    case Guests:
        return guests;
    case Status:
        return status;
    case Start:
    case Stop:
        return upid;
    case Task:
        return task;
    default:
        return ticket;
    }
}

// A broken expectation names itself before the fuzzer records the input.
#define check(ok)                                                                                                      \
    do {                                                                                                               \
        if (!(ok)) {                                                                                                   \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #ok);                                      \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// A failure must tell the user something.
template <class T> void checkfailure(const Result<T> &r) {
    if (!r)
        check(!r.failure.text.empty() && !error_full(r.failure).empty());
}

// Every row's keys name one id, and that id belongs to a record the window was built from, so a click acts
// on the desktop of its row and on no other.
void checkrows(const Layout &layout, const Json &vms) {
    // The ids are turned into text by vmidtext so that they compare with what idfromkey takes out
    // of a key.
    std::set<std::string> ids;
    for (const auto &rec : vms)
        ids.insert(vmidtext(rec));
    auto checkrow = [&](const Row &row) {
        std::string rowid;
        bool any = false;
        for (const Element &e : row) {
            // Elements with other keys name no desktop and are passed over, so a row without such
            // a key passes.
            if (e.key.rfind("-VM", 0) != 0 && e.key.rfind("-CONN", 0) != 0 && e.key.rfind("-RESET", 0) != 0)
                continue;
            const std::string id = idfromkey(e.key);
            check(ids.count(id) == 1);
            // The first id found only sets rowid; each later one has to equal it. A row with keys
            // for 100 and then 101 fails here even when both desktops exist.
            check(!any || id == rowid);
            rowid = id, any = true;
        }
    };
    for (const Row &row : layout) {
        checkrow(row);
        // An element may hold rows of its own. Each is checked by itself, so neighbouring inner
        // rows may name different desktops; the search goes one level deep.
        for (const Element &e : row)
            for (const Row &inner : e.rows)
                checkrow(inner);
    }
}

void readguests(const Json &nodelist, const Json &guestlist) {
    for (bool listonly : {false, true}) {
        Json offered = offeredguests(nodelist, guestlist, listonly ? "qemu" : "both", listonly);
        check(offered.is_array());
        // A list compared with itself must count as unchanged, whatever odd values the answer put
        // into its records.
        const std::optional<Json> same = offered;
        check(samesummary(same, same));
        // Only the full records go on to the state and row checks.
        if (listonly)
            continue;
        for (const auto &rec : offered) {
            check(rec.is_object());
            (void)shownstate(rec);
        }
        checkrows(setvmlayout(offered), offered);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    // With ten targets, byte 13 gives 3, Nodes.
    const auto target = static_cast<Target>(data[0] % Targets);
    static const long statuses[] = {401, 403, 500, 595, 596, 400, 204, 302};
    // Values below 192, three quarters of all, give 200, so most inputs get past the status to the
    // body. The rest pick from the table by remainder: 197 % 8 = 5 gives 400.
    const long code = data[1] < 192 ? 200 : statuses[data[1] % 8];
    const std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    const auto eol = rest.find('\n');
    HttpResponse answer;
    answer.status = code;
    // Without a line feed the reason is empty and everything is body. Later line feeds stay in the
    // body.
    answer.reason = eol == std::string::npos ? "" : rest.substr(0, eol);
    answer.body = eol == std::string::npos ? rest : rest.substr(eol + 1);
    // The lowest bit of the status byte also decides whether the rows offer a reset. It is set for
    // every input, so nothing carries over from the one before.
    G.show_reset = data[1] & 1;

    // The function refers to this call's target and answer, so each input has to install its own
    // before opensession sends the first request.
    scriptedanswer() = [&](const HttpRequest &q) {
        const Target t = targetof(q);
        // A request that is repeated within the exchange gets the same fuzzed answer each time.
        if (t == target)
            return Result<HttpResponse>::ok(answer);
        HttpResponse fine;
        fine.status = 200;
        fine.reason = "OK";
        fine.body = canned(t);
        return Result<HttpResponse>::ok(fine);
    };

    Credentials creds;
    // The two login targets need the matching password form to send their request. The others use
    // a token, so their run does not depend on a password login.
    if (target == LoginPassword) {
        creds.password = "pw";
    } else if (target == LoginCode) {
        creds.form = Credentials::Form::PasswordOtp;
        creds.password = "pw";
        creds.otp = "123456";
    } else {
        creds.form = Credentials::Form::Token;
        creds.tokenname = "t";
        creds.tokenvalue = "v";
    }
    auto session = opensession("127.0.0.1", 8006, "u@pve", Trust{}, creds);
    checkfailure(session);
    // A refused session is a valid outcome, already checked for its message. For the login targets
    // and Version there is nothing more to ask.
    if (!session || target <= Version)
        return 0;
    ApiSession &s = **session;

    switch (target) {
    case Nodes:
    case Guests: {
        // Both lists are fetched for either target: one comes from the input, the other is well
        // formed, and the inventory filter needs the pair.
        auto n = getresources(s, "node");
        auto g = getresources(s, "vm");
        checkfailure(n);
        checkfailure(g);
        if (n && g) {
            check(n->is_array() && g->is_array());
            readguests(*n, *g);
        }
        break;
    }
    case Status: {
        auto r = getstatus(s, "pve1", "qemu", "100");
        checkfailure(r);
        // A refusal passes, but an accepted status must be an object.
        check(!r || r->is_object());
        break;
    }
    case Start:
    case Stop: {
        // Start asks for a container and stop for a virtual machine, so both guest types appear in
        // the requests.
        auto r = target == Start ? startguest(s, "pve1", "lxc", "100") : stopguest(s, "pve1", "qemu", "100");
        checkfailure(r);
        break;
    }
    case Task: {
        auto r = taskstatus(s, "pve1", "UPID:pve1:00001:00002:00000003:qmstart:100:u@pve:");
        checkfailure(r);
        if (r && r->contains("exitstatus")) {
            const std::string text = ticketvaluetext((*r)["exitstatus"]);
            // The test goes one way: a text taken for success must be exactly "OK" or begin with
            // "WARNINGS: ", as "WARNINGS: 2" does. A success text that is rejected goes unnoticed
            // here.
            if (tasksucceeded(text))
                check(text == "OK" || text.rfind("WARNINGS: ", 0) == 0);
        }
        break;
    }
    default: {
        auto r = spiceticket(s, "pve1", "qemu", "100");
        checkfailure(r);
        if (r) {
            // The redirect can apply only when the input itself names pve1:3128 as its proxy,
            // since the well-formed ticket is not used for this target. The two texts are built
            // just to see that no accepted ticket breaks the writing.
            const ConnEntries entries = connentries(*r, {{"pve1:3128", "gw:3128"}}, std::nullopt);
            (void)conntext(entries);
            (void)conntextmasked(entries);
        }
        break;
    }
    }
    return 0;
}
