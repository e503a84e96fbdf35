/*
 * Runs the client's login, requests and error reports against a simulated cluster on loopback, and
 * checks both what the caller gets and what the server logged. A test typically completes a
 * scenario, starts a SimHost from it, opens a session through openon or mustopen, calls the client
 * and then reads the simulator's log and counters. Scenario changes come before the SimHost is
 * built, while faults are set on the running simulator. Limits and the clock are shared settings,
 * so a test sets them before it opens the session that has to obey them. Table tests usually build
 * a new simulator for each case, so one case's log does not count in the next.
 */
#include "cluster/client.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "cluster/simcluster.h"
#include "platform/clock.h"
#include "testsupport.h"
#include "tlsfixture.h"

namespace kelmora {
namespace {

using ClientTest = test::ClusterTest;
using test::SimHost;
using test::smallcluster;
using test::UnixTime;

// Which login step a POST access/ticket was.
std::string loginstep(const pvesim::Logged &l) {
    // The first match wins, so the order decides how a request with several of these parameters is
    // counted: one with both otp and new-format is an "otp" step, not a "new-format" step.
    if (l.params.count("tfa-challenge"))
        return "challenge";
    if (l.params.count("otp"))
        return "otp";
    if (l.params.count("new-format"))
        return "new-format";
    return "plain";
}

// Reduces the logged login POSTs to step names, kept in log order, so that a whole login can be
// compared with a list such as {"new-format", "challenge"}. Refused attempts would show up here as
// well.
std::vector<std::string> loginsteps(const pvesim::Simulator &sim) {
    std::vector<std::string> out;
    for (const auto &l : test::requeststo(sim, "POST", "access/ticket"))
        out.push_back(loginstep(l));
    return out;
}

// How many requests carried this one-time code, in either form.
int codesent(const pvesim::Simulator &sim, const std::string &code) {
    // For the code 123456 this counts otp=123456 as well as password=totp:123456, the form that
    // answers a challenge. It looks through the whole log and not just the login path, so a code
    // that leaked into another request would be counted too.
    int n = 0;
    for (const auto &l : sim.log())
        for (const auto &[k, v] : l.params)
            if ((k == "otp" && v == code) || (k == "password" && v == "totp:" + code))
                ++n;
    return n;
}

// Accepts whatever certificate the simulator shows, so failures seen through this helper are about
// credentials and not about trust. The failure is handed back to the caller; otpsent may stay null
// when the test does not ask whether a code went out.
Result<std::shared_ptr<ApiSession>> openon(const SimHost &h, const std::string &userid, const Credentials &c,
                                           bool *otpsent = nullptr) {
    return opensession("127.0.0.1", h.port, userid, anycertificate(), c, otpsent);
}

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// After a failure the caller gets a null pointer, so it must check the result with ASSERT_TRUE
// before it dereferences it.
std::shared_ptr<ApiSession> mustopen(const SimHost &h, const std::string &userid, const Credentials &c) {
    auto s = openon(h, userid, c);
    EXPECT_TRUE(s) << error_full(s.failure);
    return s ? *s : nullptr;
}

// Each case names the login requests it should cause. With a code, the client first sends a
// new-format login without it; the answer decides whether a challenge, an otp login or nothing
// follows. The credentials are built by a function because the code depends on the time object,
// which is made afresh for each case.
TEST_F(ClientTest, EachCredentialFormOpensAWorkingSession) {
    struct Case {
        const char *name;
        std::string version, userid;
        std::function<Credentials(const UnixTime &)> creds;
        std::vector<std::string> steps; // POST access/ticket, in order
        bool usescode;
    } cases[] = {
        {"password", "8", "alice@pve", [](const UnixTime &) { return test::password("alice-pw"); }, {"plain"}, false},
        {"token", "8", "kiosk@pve", [](const UnixTime &) { return test::token("desk", test::tokensecret); }, {}, false},
        {"code, two-step on 8",
         "8",
         "bob@pve",
         [](const UnixTime &t) { return test::withcode("bob-pw", t.code()); },
         {"new-format", "challenge"},
         true},
        {"code, two-step on 9",
         "9",
         "bob@pve",
         [](const UnixTime &t) { return test::withcode("bob-pw", t.code()); },
         {"new-format", "challenge"},
         true},
        {"code, two-step on 7.1-7.4",
         "7",
         "bob@pve",
         [](const UnixTime &t) { return test::withcode("bob-pw", t.code()); },
         {"new-format", "challenge"},
         true},
        {"code, one-step on 7.0",
         "7.0",
         "bob@pve",
         [](const UnixTime &t) { return test::withcode("bob-pw", t.code()); },
         {"new-format", "otp"},
         true},
        {"code for a user without a second factor",
         "8",
         "alice@pve",
         [](const UnixTime &t) { return test::withcode("alice-pw", t.code()); },
         {"new-format"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnixTime t;
        auto sc = smallcluster(c.version);
        // Ties the scenario to the same time that t.code() is computed from, before the simulator
        // starts. Otherwise the code sent and the code expected could belong to different moments.
        t.use(sc);
        SimHost h(sc);
        bool otpsent = false;
        auto s = openon(h, c.userid, c.creds(t), &otpsent);
        ASSERT_TRUE(s) << error_full(s.failure);
        EXPECT_EQ(sessionport(**s), h.port);
        auto nodes = getresources(**s, "node");
        ASSERT_TRUE(nodes) << error_full(nodes.failure);
        EXPECT_EQ(nodes->size(), 2u);
        EXPECT_EQ(loginsteps(h.sim), c.steps);
        // The flag must agree with the log: alice has no second factor, so although she supplies a
        // code, the login ends after "new-format", the flag stays false and the code is found in
        // no request.
        EXPECT_EQ(otpsent, c.usescode);
        EXPECT_EQ(codesent(h.sim, t.code()), c.usescode ? 1 : 0);
        // A token needs no login POST, so its step list is empty and would prove little by itself.
        // The GET of version shows that the token was presented to the server while the session
        // was being opened.
        if (c.steps.empty()) {
            auto version = test::requeststo(h.sim, "GET", "version");
            ASSERT_EQ(version.size(), 1u) << "a token session checks the token when it opens";
            EXPECT_EQ(version[0].auth, "token");
        }
    }
}

// Every refusal must look the same to the caller, kind AuthRejected with status 401, whichever
// login step failed. The codes column shows how far the login got: a wrong password is refused in
// the first step, before the code is sent, whereas a wrong code has to be sent once to be refused.
TEST_F(ClientTest, RefusedCredentialsAreRejectionsWithoutSecrets) {
    struct Case {
        const char *name;
        std::string version, userid;
        std::function<Credentials(const UnixTime &)> creds;
        int codes; // requests that carried the code
    } cases[] = {
        {"wrong password", "8", "alice@pve", [](const UnixTime &) { return test::password("wrong-pw"); }, 0},
        {"unknown user", "8", "mallory@pve", [](const UnixTime &) { return test::password("alice-pw"); }, 0},
        {"bad token", "8", "kiosk@pve", [](const UnixTime &) { return test::token("desk", "not-the-secret"); }, 0},
        {"unknown token", "8", "kiosk@pve", [](const UnixTime &) { return test::token("other", test::tokensecret); },
         0},
        {"wrong code on 8", "8", "bob@pve", [](const UnixTime &) { return test::withcode("bob-pw", "000000"); }, 1},
        {"wrong code on 7.0", "7.0", "bob@pve", [](const UnixTime &) { return test::withcode("bob-pw", "000000"); }, 1},
        {"wrong password with a code", "8", "bob@pve",
         [](const UnixTime &t) { return test::withcode("bad-pw", t.code()); }, 0},
        {"second factor required but no code", "8", "bob@pve",
         [](const UnixTime &) { return test::password("bob-pw"); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnixTime t;
        auto sc = smallcluster(c.version);
        t.use(sc);
        SimHost h(sc);
        // Kept in a variable because the checks below search the failure text for these same
        // secrets and count this same code.
        Credentials creds = c.creds(t);
        auto s = openon(h, c.userid, creds);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.failure.kind, FailureKind::AuthRejected);
        EXPECT_EQ(s.failure.status, 401);
        EXPECT_FALSE(s.failure.text.empty());
        // rfind with start position 0 can only match at the very beginning, so a result of 0 means
        // that the text starts with this prefix.
        EXPECT_EQ(error_full(s.failure).rfind("AuthenticationError: ", 0), 0u) << error_full(s.failure);
        for (const std::string &secret : {creds.password, creds.tokenvalue}) {
            // An empty secret has to be skipped: find of an empty string returns 0, not npos, so
            // the check would fail for the field that this form of credentials leaves unused.
            if (!secret.empty()) {
                EXPECT_EQ(s.failure.text.find(secret), std::string::npos);
            }
        }
        // When the case supplied a code, such as "000000", that one is counted. Without one, the
        // currently valid code is looked for instead, and must not appear.
        std::string code = creds.otp.empty() ? t.code() : creds.otp;
        EXPECT_EQ(codesent(h.sim, code), c.codes);
    }
}

// Runs the same start, status and stop calls with both kinds of session, then goes through the log
// to see how each request identified itself.
TEST_F(ClientTest, TicketSessionSendsCsrfOnEveryPostAndTokenSessionNeedsNone) {
    for (bool usetoken : {false, true}) {
        SCOPED_TRACE(usetoken ? "token" : "ticket");
        SimHost h(smallcluster());
        auto s = usetoken ? mustopen(h, "kiosk@pve", test::token("desk", test::tokensecret))
                          : mustopen(h, "alice@pve", test::password("alice-pw"));
        ASSERT_TRUE(s);
        auto upid = startguest(*s, "pve1", "qemu", "100");
        ASSERT_TRUE(upid) << error_full(upid.failure);
        EXPECT_TRUE(taskstatus(*s, "pve1", *upid)) << "task status";
        auto stop = stopguest(*s, "pve1", "qemu", "100");
        EXPECT_TRUE(stop) << error_full(stop.failure);

        int posts = 0;
        for (const auto &l : h.sim.log()) {
            // These are the requests that open a session. They carry no ticket yet or belong to
            // the token check, so the rules for ordinary requests are not applied to them.
            if (l.path == "access/ticket" || l.path == "version")
                continue;
            SCOPED_TRACE(l.method + " " + l.path);
            EXPECT_EQ(l.auth, usetoken ? "token" : "ticket");
            EXPECT_EQ(l.status, 200);
            if (l.method == "POST") {
                ++posts;
                // A ticket session must send the CSRF token with its POSTs, and a token session
                // must send none, so the expected value is the opposite of usetoken.
                EXPECT_EQ(l.csrf, !usetoken);
            }
        }
        // One start and one stop make two POSTs. The count keeps the loop from passing merely
        // because the log held no POST to look at.
        EXPECT_EQ(posts, 2);
    }
}

// Start and stop must carry a timeout for qemu guests and leave it out for lxc guests. The
// container's start call refuses the parameter with status 400, as the "unknown parameter" case
// further down shows, so sending it everywhere would break container starts.
TEST_F(ClientTest, PowerCallsSendTimeoutToVirtualMachinesOnly) {
    auto sc = smallcluster();
    pvesim::Guest running;
    // The stop cases get running guests of their own, 102 and 103, so they do not depend on the
    // start cases having run first on 100 and 101.
    running.vmid = 102, running.node = "pve2", running.type = "lxc", running.status = "running";
    sc.guests.push_back(running);
    pvesim::Guest vm;
    vm.vmid = 103, vm.node = "pve1", vm.type = "qemu", vm.status = "running";
    sc.guests.push_back(vm);
    SimHost h(sc);
    auto s = mustopen(h, "alice@pve", test::password("alice-pw"));
    ASSERT_TRUE(s);

    struct Case {
        const char *action, *node, *type, *vmid;
        bool timeout;
    } cases[] = {
        {"start", "pve1", "qemu", "100", true},
        {"stop", "pve1", "qemu", "103", true},
        {"start", "pve2", "lxc", "101", false},
        {"stop", "pve2", "lxc", "102", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.type);
        auto upid = std::string(c.action) == "start" ? startguest(*s, c.node, c.type, c.vmid)
                                                     : stopguest(*s, c.node, c.type, c.vmid);
        ASSERT_TRUE(upid) << error_full(upid.failure);
        EXPECT_EQ(upid->rfind("UPID:", 0), 0u);
        std::string path = std::string("nodes/") + c.node + "/" + c.type + "/" + c.vmid + "/status/" + c.action;
        auto sent = test::requeststo(h.sim, "POST", path);
        // The path holds the guest's number and the action, so it belongs to one case only and a
        // single request is expected although all cases share one simulator.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].params.count("timeout"), c.timeout ? 1u : 0u);
        if (c.timeout) {
            EXPECT_EQ(sent[0].params.at("timeout"), "28");
        }
    }
}

TEST_F(ClientTest, OddNodeNamesAndTaskIdsReachTheServerIntact) {
    // Characters that would end the path ("?", "#") or be decoded ("%") if sent as they are. A node name
    // cannot hold them on a real cluster, but a user name can, and it ends up in the task id.
    const std::string node = "pve a#b?c%d";
    auto sc = smallcluster();
    sc.nodes.push_back(pvesim::Node{node, "online"});
    // Copying an existing guest keeps its type and other settings, so only the number and the odd
    // node name differ from a guest that is known to work.
    pvesim::Guest odd = sc.guests[0];
    odd.vmid = 110, odd.node = node;
    sc.guests.push_back(odd);
    pvesim::User user;
    user.userid = "d%e?s#k@pve", user.password = "pw";
    sc.users.push_back(user);
    SimHost h(sc);
    auto s = mustopen(h, "d%e?s#k@pve", test::password("pw"));
    ASSERT_TRUE(s);
    auto status = getstatus(*s, node, "qemu", "110");
    ASSERT_TRUE(status) << error_full(status.failure);
    EXPECT_EQ((*status)["vmid"], 110);
    auto upid = startguest(*s, "pve1", "qemu", "100");
    ASSERT_TRUE(upid) << error_full(upid.failure);
    // The task id contains the user name with its special characters unescaped. It is therefore a
    // hard test for the next call, which puts the whole id into a path.
    EXPECT_NE(upid->find("d%e?s#k@pve"), std::string::npos);
    auto task = taskstatus(*s, "pve1", *upid);
    ASSERT_TRUE(task) << error_full(task.failure);
    EXPECT_EQ((*task)["upid"], *upid);
    // The simulator must have logged the id with its original characters. An unescaped "?" would
    // have cut the path short, and escaping twice would have left %25 sequences in it.
    EXPECT_EQ(test::requeststo(h.sim, "GET", "nodes/pve1/tasks/" + *upid + "/status").size(), 1u);

    // Segments that URL normalisation or routing would otherwise reinterpret.
    EXPECT_EQ(pathsegment(".."), "%2E%2E");
    EXPECT_EQ(pathsegment("."), "%2E");
    // A slash inside a name must not start a new path segment.
    EXPECT_EQ(pathsegment("a/b"), "a%2Fb");
    // The dots matter only when they are the whole segment, as in "." and "..". With another
    // character after them they form an ordinary name and are sent unchanged.
    EXPECT_EQ(pathsegment("..a"), "..a");
}

// The simulator and the client read one fake clock, so a day passes in no time.
TEST_F(ClientTest, TicketIsRenewedSoASessionLastsAllDay) {
    // The second run is the counterpart: without renewal the same session has to fail, which shows
    // that the simulator really expires tickets and that the first run passes because of the
    // renewals.
    for (bool renew : {true, false}) {
        SCOPED_TRACE(renew ? "renewing" : "not renewing");
        UnixTime t;
        auto sc = smallcluster();
        // The numbers fit together: requests come every 200 s and renewal is due after 300 s, so a
        // ticket is renewed at an age of 400 s, before it expires at 600 s. A step longer than the
        // lifetime would let the ticket die between two requests.
        sc.ticketlifetime = 600;
        t.use(sc);
        SimHost h(sc);
        auto p = t.t;
        // The lambda holds its own copy of the pointer to the time, so each later t.advance is
        // seen by the client as well as by the simulator.
        clock().now = [p] { return p->load(); };
        // The value 1e9 s is far beyond the simulated 86,400 s, so in the second run no renewal
        // falls due.
        defaultlimits().renew_after_s = renew ? 300 : 1e9;
        auto s = mustopen(h, "bob@pve", test::withcode("bob-pw", t.code()));
        ASSERT_TRUE(s);
        int ok = 0;
        Failure last;
        // 86,400 s in steps of 200 s make 432 requests. The loop stops at the first failure and
        // keeps it for the checks below.
        for (int step = 0; step < 24 * 3600 / 200; ++step) {
            t.advance(200);
            auto vms = getresources(*s, "vm");
            if (!vms) {
                last = vms.failure;
                break;
            }
            ++ok;
        }
        if (renew) {
            EXPECT_EQ(ok, 24 * 3600 / 200) << error_full(last);
            auto logins = loginsteps(h.sim);
            // The bound is 86,400 / 600 = 144 logins, the fewest that could cover the day with
            // tickets of 600 s. Only the first login may contain a challenge, since the user is
            // not there to type a new code for each renewal.
            EXPECT_GE(logins.size(), 24u * 3600 / 600) << "renewals";
            EXPECT_EQ(std::count(logins.begin(), logins.end(), "challenge"), 1) << "renewal asks for no code";
        } else {
            // The requests at 200 s and 400 s may succeed, which makes ok 2; the one at 600 s must
            // already fail, or ok would reach 3.
            EXPECT_LT(ok, 3); // the ticket is dead after 600 s
            // An expired ticket on an ordinary request is reported as Resource, although the
            // status is 401. AuthRejected is what the login itself reports.
            EXPECT_EQ(last.kind, FailureKind::Resource);
            EXPECT_EQ(last.status, 401);
        }
    }
}

TEST_F(ClientTest, OneConnectionServesManyRequests) {
    auto sc = smallcluster();
    sc.guests[0].status = "running";
    SimHost h(sc);
    auto s = mustopen(h, "alice@pve", test::password("alice-pw"));
    ASSERT_TRUE(s);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(getresources(*s, "vm"));
        ASSERT_TRUE(getstatus(*s, "pve1", "qemu", "100"));
        ASSERT_TRUE(spiceticket(*s, "pve1", "qemu", "100"));
    }
    // One login and 20 rounds of three requests make 61.
    EXPECT_GE(h.sim.requests(), 61);
    // Reads share the login's connection; each SPICE ticket, which must never be sent twice, goes over a new
    // one, which then serves the reads that follow.
    EXPECT_EQ(h.sim.connections(), 21);
    // Five more reads must leave the count unchanged, which shows that the connection opened for
    // the last SPICE ticket was kept.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(getresources(*s, "vm"));
    EXPECT_EQ(h.sim.connections(), 21);
}

// The cluster closes a kept connection right after reading a request that changes state. The request must
// not be sent again behind the caller's back (the cluster may have carried it out): its failure is reported.
TEST_F(ClientTest, StateChangingRequestsAreNeverResentOnANewConnection) {
    // The last case covers a POST that the caller does not ask for: a plain read that first has to
    // renew the login. If that renewal is lost, the read must fail rather than repeat the login.
    struct Case {
        const char *name;
        std::string path; // of the POST, as the simulator logs it
        std::function<bool(ApiSession &)> call;
        bool renewing = false; // the session renews its ticket before every request
    } cases[] = {
        {"start", "nodes/pve1/qemu/100/status/start",
         [](ApiSession &s) { return bool(startguest(s, "pve1", "qemu", "100")); }},
        {"stop", "nodes/pve1/qemu/100/status/stop",
         [](ApiSession &s) { return bool(stopguest(s, "pve1", "qemu", "100")); }},
        {"SPICE ticket", "nodes/pve1/qemu/100/spiceproxy",
         [](ApiSession &s) { return bool(spiceticket(s, "pve1", "qemu", "100")); }},
        {"login renewal", "access/ticket", [](ApiSession &s) { return bool(getresources(s, "vm")); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto sc = smallcluster();
        sc.guests[0].status = "running";
        SimHost h(sc);
        // With 0 a renewal is due at every request. The other cases take the value from a fresh
        // Limits, because defaultlimits() keeps what an earlier case assigned. It is set before
        // the session opens.
        defaultlimits().renew_after_s = c.renewing ? 0 : Limits{}.renew_after_s;
        auto s = mustopen(h, "alice@pve", test::password("alice-pw"));
        ASSERT_TRUE(s);
        ASSERT_TRUE(getresources(*s, "vm")); // the connection is now a kept one
        pvesim::Fault drop;
        drop.drop = true;
        // The fault is set only after the login and the first read, so that these succeed and
        // leave a kept connection behind. The path is a regular expression, and ^ and $ limit it
        // to exactly this request.
        h.sim.setfault("POST", "^" + c.path + "$", drop);
        // Counting from here matters for the renewal case, where the login and the first read have
        // already posted to access/ticket. For the other cases the count is still 0.
        const std::size_t before = test::requeststo(h.sim, "POST", c.path).size();
        EXPECT_FALSE(c.call(*s));
        // Exactly one more request may arrive: before + 2 would mean that the client had silently
        // sent it again, and before alone that it was never sent.
        EXPECT_EQ(test::requeststo(h.sim, "POST", c.path).size(), before + 1);
        // Reads go on over one kept connection.
        h.sim.clearfaults();
        EXPECT_TRUE(getresources(*s, "vm"));
        // Taken after the first read that follows the dropped connection, so a connection opened
        // to replace it is already included.
        const long conns = h.sim.connections();
        EXPECT_TRUE(getstatus(*s, "pve1", "qemu", "100"));
        // A renewing session posts a login before each read, and that POST may use a new
        // connection, so the count is not compared for it.
        if (!c.renewing) {
            EXPECT_EQ(h.sim.connections(), conns);
        }
    }
}

TEST_F(ClientTest, SpiceTicketKeepsTheServersKeyOrder) {
    auto sc = smallcluster();
    sc.guests[0].status = "running";
    SimHost h(sc);
    auto s = mustopen(h, "alice@pve", test::password("alice-pw"));
    ASSERT_TRUE(s);
    auto first = spiceticket(*s, "pve1", "qemu", "100");
    ASSERT_TRUE(first) << error_full(first.failure);
    // The same seed gives the same order from a fresh simulator; the client must not sort it.
    SimHost again(sc);
    auto s2 = mustopen(again, "alice@pve", test::password("alice-pw"));
    ASSERT_TRUE(s2);
    auto second = spiceticket(*s2, "pve1", "qemu", "100");
    ASSERT_TRUE(second);
    // The keys are collected in the order in which the parsed answer yields them, because
    // comparing the objects themselves might not reveal a changed order.
    std::vector<std::string> keys1, keys2;
    for (const auto &[k, v] : first->items())
        keys1.push_back(k);
    for (const auto &[k, v] : second->items())
        keys2.push_back(k);
    EXPECT_EQ(keys1, keys2);
    // Guards the comparison above: a client that sorted the keys would also produce two equal
    // lists. Only an order that is not alphabetical shows that nothing was sorted.
    EXPECT_FALSE(std::is_sorted(keys1.begin(), keys1.end())) << "the seeded order happens to be sorted";
    EXPECT_EQ((*first)["proxy"].get<std::string>().rfind("http://", 0), 0u);
}

// A fault that makes the simulator refuse matching requests with this status and message.
std::function<void(pvesim::Simulator &)> refuse(std::string method, std::string path, int status, std::string message) {
    return [=](pvesim::Simulator &sim) {
        pvesim::Fault f;
        f.status = status, f.message = message;
        sim.setfault(method, path, f);
    };
}

// A refusal of an ordinary request must be a Resource failure that keeps the server's status and
// wording and names the host and port in front. The cases differ in where that wording comes from:
// the body's message, its parameter errors or the HTTP reason phrase.
TEST_F(ClientTest, ServerRefusalsAreResourceErrorsWithTheServersText) {
    struct Case {
        const char *name;
        bool errormessage;
        std::function<void(pvesim::Simulator &)> fault;
        std::function<Result<Json>(ApiSession &)> call;
        int status;
        std::string text; // the whole text after "ResourceException: {host} port {port}: "
    } cases[] = {
        {"container already running", true, nullptr,
         [](ApiSession &s) { return apipost(s, "nodes/pve2/lxc/102/status/start"); }, 500,
         "the server answered with status 500: CT 102 already running"},
        {"unknown parameter", true, nullptr,
         [](ApiSession &s) {
             return apipost(s, "nodes/pve2/lxc/101/status/start", {{"timeout", "28"}});
         },
         400,
         "the server answered with status 400: Parameter verification failed. (timeout: property is not defined in "
         "schema and the schema does not allow additional properties)"},
        {"message with a second line", true, refuse("GET", "cluster/resources", 500, "storage gone\ndetails follow"),
         [](ApiSession &s) { return getresources(s, "vm"); }, 500,
         "the server answered with status 500: storage gone\ndetails follow"},
        {"older server: reason phrase only", false,
         refuse("GET", "cluster/resources", 500, "storage gone\ndetails follow"),
         [](ApiSession &s) { return getresources(s, "vm"); }, 500, "the server answered with status 500: storage gone"},
        {"forwarding failed", true, refuse("GET", "nodes/.*/status/current", 595, "No route to host"),
         [](ApiSession &s) { return getstatus(s, "pve1", "qemu", "100"); }, 595,
         "the server answered with status 595: No route to host"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto sc = smallcluster();
        // When this is off, the message reaches the client only as the reason phrase. That is a
        // single line, so of "storage gone\ndetails follow" only "storage gone" is expected.
        sc.errormessage = c.errormessage;
        pvesim::Guest running;
        running.vmid = 102, running.node = "pve2", running.type = "lxc", running.status = "running";
        sc.guests.push_back(running);
        SimHost h(sc);
        // Cases without a fault leave the function empty, and calling an empty std::function
        // throws. The faults used here match no login path, so the session can still be opened
        // afterwards.
        if (c.fault)
            c.fault(h.sim);
        auto s = mustopen(h, "alice@pve", test::password("alice-pw"));
        ASSERT_TRUE(s);
        auto r = c.call(*s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure.kind, FailureKind::Resource);
        EXPECT_EQ(r.failure.status, c.status);
        EXPECT_EQ(error_full(r.failure), "ResourceException: 127.0.0.1 port " + std::to_string(h.port) + ": " + c.text);
    }
}

TEST(AnswerReader, DeepOrBrokenBodiesAreRefusedAnswersNotCrashes) {
    // The cases pin the nesting limit at 64 levels, counting the outer object: {"data": with 63
    // arrays is accepted, while a further object around the same arrays makes 65 and is refused.
    // Far deeper input matters because a parser that recurses once per level could exhaust the
    // stack. This string is never closed, so it is malformed as well as deep.
    const std::string deep = std::string(100000, '[');
    struct Case {
        const char *name;
        long status;
        std::string reason, body;
        bool login;
        std::string result; // the data as JSON text, or the failure's error_full
    } cases[] = {
        {"guest list 100,000 deep", 200, "OK", "{\"data\":[" + deep, false,
         "ResourceException: the server's answer is not an API answer"},
        {"closed and 200,000 deep", 200, "OK", "{\"data\":" + std::string(200000, '[') + std::string(200000, ']') + "}",
         false, "ResourceException: the server's answer is not an API answer"},
        {"task status one level too deep", 200, "OK",
         "{\"data\":{\"exitstatus\":" + std::string(63, '[') + std::string(63, ']') + "}}", false,
         "ResourceException: the server's answer is not an API answer"},
        {"data at the limit", 200, "OK", "{\"data\":" + std::string(63, '[') + std::string(63, ']') + "}", false,
         std::string(63, '[') + std::string(63, ']')},
        {"refusal with a deep message", 500, "boom", "{\"message\":" + deep, false,
         "ResourceException: the server answered with status 500: boom"},
        {"refusal with deep parameter errors", 400, "bad", "{\"errors\":{\"x\":" + deep + "}}", false,
         "ResourceException: the server answered with status 400: bad"},
        {"login refused with a deep body", 401, "", "{\"data\":" + deep, true,
         "AuthenticationError: authentication failure"},
        {"ticket answer at the end of a deep list", 200, "OK", "[" + deep + "{\"data\":{}}", true,
         "ResourceException: the server's answer is not an API answer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r;
        r.status = c.status, r.reason = c.reason, r.body = c.body;
        const Result<Json> got = readanswer(r, c.login);
        // One expected string serves both outcomes: the data as JSON on success, the error text
        // otherwise. If a refusal's body cannot be read, the text falls back to the reason phrase,
        // as in "boom"; the refused login, which has an empty reason, gets a fixed wording.
        EXPECT_EQ(got ? got->dump() : error_full(got.failure), c.result);
    }
}

// Each way of not answering must end in its own failure kind and within a bounded time. The short
// limits are set before the sessions open, and they reappear in the expected texts as 0.5 s and 1
// s.
TEST_F(ClientTest, UnreachableAndSilentHostsFailWithinTheLimits) {
    defaultlimits().connect_ms = 500;
    defaultlimits().read_ms = 1000;
    SimHost stalled(smallcluster());
    pvesim::Fault stall;
    stall.stall = true;
    // The empty method matches both requests that can open a session: the POST to access/ticket
    // for a password and the GET of version for a token.
    stalled.sim.setfault("", "access/ticket|version", stall);
    test::SilentPort silent;

    const int dead = test::deadport();
    // Builds the "host port number" part that the expected texts share, since the ports are known
    // only at run time.
    auto at = [](int port) { return "127.0.0.1 port " + std::to_string(port) + ": "; };
    struct Case {
        const char *name;
        std::string host;
        int port;
        FailureKind kind;
        std::string shown; // error_full
    } cases[] = {
        {"nothing listening", "127.0.0.1", dead, FailureKind::Connection,
         "ConnectionError: " + at(dead) + "connection refused (nothing is listening on that port)"},
        {"TCP accepted, TLS never answered", "127.0.0.1", silent.port, FailureKind::ConnectTimeout,
         "ConnectTimeout(" + at(silent.port) + "the TLS handshake did not finish within 0.5 s (connect time-out))"},
        {"connected, no answer", "127.0.0.1", stalled.port, FailureKind::ReadTimeout,
         "ReadTimeout: " + at(stalled.port) + "connected, but no answer for 1 s (read time-out)"},
        {"not a host name", "evil.example/x?", 8006, FailureKind::Connection,
         "ConnectionError: invalid host address 'evil.example/x?:8006'"},
    };
    for (const auto &c : cases) {
        for (bool usetoken : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (usetoken ? " (token)" : " (password)"));
            // Measures real elapsed time with the steady clock, which changes to the system time
            // do not affect.
            auto started = std::chrono::steady_clock::now();
            auto s = opensession(c.host, c.port, usetoken ? "kiosk@pve" : "alice@pve", anycertificate(),
                                 usetoken ? test::token("desk", test::tokensecret) : test::password("alice-pw"));
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            ASSERT_FALSE(s);
            EXPECT_EQ(s.failure.kind, c.kind) << s.failure.text;
            EXPECT_EQ(error_full(s.failure), c.shown);
            // libcurl judges the read limit by the speed over its last five seconds, so a POST whose body
            // just went out waits up to five seconds longer than the limit.
            EXPECT_LT(took, 9.0) << "bounded by the 0.5 s connect and 1 s read limits";
        }
    }
}

// The host's certificate is judged in the handshake: a refused one never sees the password or the token.
TEST_F(ClientTest, CertificateCheckFollowsTheGroupsTrust) {
    // The certificates come from a shared test PKI. Fingerprints are computed from them here, so
    // the expected refusal texts follow whatever certificates it holds.
    const auto &p = test::pki();
    const std::string nodefp = test::pemfingerprint(p.node.certpem), otherfp = test::pemfingerprint(p.otherca.certpem);
    const std::string wrongnamefp = test::pemfingerprint(p.othername.certpem);
    const std::string cnonlyfp = test::pemfingerprint(p.cnonly.certpem);
    const std::string cnonlynote = " (it names its host only as the subject's common name, which is not accepted: the "
                                   "name must be in its subjectAltName)";
    struct Case {
        const char *name;
        const pvesim::crypto::Identity *served; // null: the simulator's own self-signed certificate
        Trust trust;
        std::string refusal; // the text after "{host} port {port}: certificate refused: "; empty: the login works
    };
    // Puts the CA file first and supplies defaults, so that a case spells out only what it
    // changes. Trust itself takes the verify flag first.
    auto trust = [](std::string cafile, std::vector<std::string> fingerprints = {}, bool verify = true) {
        return Trust{verify, std::move(cafile), std::move(fingerprints)};
    };
    // The cases fix how the checks combine. A listed fingerprint is enough by itself, even for a
    // certificate with the wrong names. An unlisted one still passes if a CA in the given file
    // issued the certificate and the name fits. If both ways fail, the refusal gives both reasons;
    // with no CA file given, it mentions only the fingerprint.
    const Case cases[] = {
        {"checks off", nullptr, trust("", {}, false), ""},
        {"self-signed, system CAs", nullptr, trust(""),
         "it is self-signed or issued by an unknown authority; to trust the cluster's own authority, set `tls_ca` "
         "to its pve-root-ca.pem (in /etc/pve/ on every node)"},
        {"signed by the cluster's CA, system CAs", &p.node, trust(""),
         "it is self-signed or issued by an unknown authority; to trust the cluster's own authority, set `tls_ca` "
         "to its pve-root-ca.pem (in /etc/pve/ on every node)"},
        {"the cluster's CA", &p.node, trust(p.cafile), ""},
        {"another CA", &p.node, trust(p.othercafile), "it is not issued by a CA in `tls_ca` (" + p.othercafile + ")"},
        {"expired", &p.expired, trust(p.cafile), "it has expired"},
        {"issued for other names", &p.othername, trust(p.cafile), "it is not issued for the name 127.0.0.1"},
        {"listed fingerprint, whatever issuer and names", &p.othername, trust("", {otherfp, wrongnamefp}), ""},
        {"unlisted fingerprint", &p.node, trust("", {otherfp}),
         "its SHA-256 fingerprint " + nodefp + " is not listed in `tls_fingerprint`"},
        {"unlisted fingerprint, but the cluster's CA", &p.node, trust(p.cafile, {otherfp}), ""},
        {"unlisted fingerprint, and issued for other names", &p.othername, trust(p.cafile, {otherfp}),
         "its SHA-256 fingerprint " + wrongnamefp +
             " is not listed in `tls_fingerprint`, and it is not issued for "
             "the name 127.0.0.1"},
        // A name only in the common name counts in neither mode, as in browsers.
        {"common name only", &p.cnonly, trust(p.cafile), "it is not issued for the name 127.0.0.1" + cnonlynote},
        {"common name only, unlisted fingerprint", &p.cnonly, trust(p.cafile, {otherfp}),
         "its SHA-256 fingerprint " + cnonlyfp + " is not listed in `tls_fingerprint`, and it is not issued for "
         "the name 127.0.0.1" + cnonlynote},
        {"common name only, listed fingerprint", &p.cnonly, trust(p.cafile, {cnonlyfp}), ""},
    };
    for (const auto &c : cases) {
        for (bool usetoken : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (usetoken ? " (token)" : " (password)"));
            auto sc = smallcluster();
            // Certificate and key are replaced together, because a TLS server cannot use a
            // certificate with another certificate's key.
            if (c.served)
                sc.certpem = c.served->certpem, sc.keypem = c.served->keypem;
            SimHost h(sc);
            auto s = opensession("127.0.0.1", h.port, usetoken ? "kiosk@pve" : "alice@pve", c.trust,
                                 usetoken ? test::token("desk", test::tokensecret) : test::password("alice-pw"));
            if (c.refusal.empty()) {
                ASSERT_TRUE(s) << error_full(s.failure);
                // A successful login alone would not show that the session applies the same trust
                // to the requests that follow it.
                EXPECT_TRUE(getresources(**s, "vm")) << "and later requests on the same trust";
                continue;
            }
            ASSERT_FALSE(s);
            EXPECT_EQ(s.failure.kind, FailureKind::Connection);
            EXPECT_EQ(s.failure.text,
                      "127.0.0.1 port " + std::to_string(h.port) + ": certificate refused: " + c.refusal);
            // The handshake comes before the first HTTP request, so a count of 0 means that
            // neither the password nor the token left the client.
            EXPECT_EQ(h.sim.requests(), 0) << "no request reached the host";
        }
    }
}

// A CA file is read once and kept: what happens to the file afterwards changes nothing for the session's
// connections, and no handshake pays for reading it.
TEST_F(ClientTest, CaFileIsReadOnceAndKeptInMemory) {
    const auto &p = test::pki();
    auto sc = smallcluster();
    sc.certpem = p.node.certpem, sc.keypem = p.node.keypem;
    SimHost h(sc);
    const std::string cafile = p.write("kept-ca.pem", p.ca.certpem);
    // An empty result means that the file was loaded without a problem. This has to happen before
    // the file is overwritten.
    ASSERT_EQ(loadcafile(cafile), std::nullopt);
    // The same path now holds text that is no certificate, so the logins below can succeed only
    // with the CA kept in memory.
    p.write("kept-ca.pem", "no longer a certificate");
    const Trust t{true, cafile, {}};
    for (int round = 0; round < 3; ++round) {
        // A new session each round: a new connection, a new handshake.
        auto s = opensession("127.0.0.1", h.port, "alice@pve", t, test::password("alice-pw"));
        ASSERT_TRUE(s) << error_full(s.failure);
    }
    // A file nobody loaded is loaded at its first use, and its problem named.
    const std::string broken = p.write("never-loaded.pem", "not a certificate");
    // The three rounds have already made requests, so the check at the end compares with this
    // count and not with 0.
    const auto before = h.sim.requests();
    auto s = opensession("127.0.0.1", h.port, "alice@pve", Trust{true, broken, {}}, test::password("alice-pw"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.failure.text, "127.0.0.1 port " + std::to_string(h.port) + ": the CA file " + broken +
                                  " cannot be used (the file holds no PEM certificate)");
    EXPECT_EQ(h.sim.requests(), before) << "no request reached the host with the unusable file";
}

} // namespace
} // namespace kelmora
