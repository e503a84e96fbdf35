#include "cluster/auth.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "base/settings.h"
#include "cluster/client.h"
#include "cluster/simcluster.h"
#include "testsupport.h"
#include "tlsfixture.h"

namespace kelmora {
namespace {

using LoginTest = test::ClusterTest;
using test::SimHost;
using test::smallcluster;

// Stores the group in G and makes it the current one. The returned reference points at the stored
// record: once this has run, changes to the caller's own HostGroup no longer reach the login,
// while changes through the reference or currentgroup() do.
HostGroup &usegroup(HostGroup group) {
    G.hosts.set("DEFAULT", std::move(group));
    G.current_hostset = "DEFAULT";
    return *currentgroup();
}

HostPoolEntry entry(int port) {
    HostPoolEntry e;
    e.host = "127.0.0.1";
    e.port = port;
    return e;
}

// The pool's ports in their configured order, with 0 for an entry that has none.
std::vector<int> ports(const HostGroup &g) {
    std::vector<int> out;
    for (const auto &e : g.hostpool)
        out.push_back(e.port.value_or(0));
    return out;
}

// A login of the current group, read as the tests compare it.
struct Tried {
    bool connected = false, authenticated = false;
    std::optional<Failure> lastfailure;
    std::vector<Failure> failures;
    std::string text; // every host's failure, one per line
    std::vector<int> order;
    std::shared_ptr<ApiSession> session;
};
Tried attempt(const std::string &user, const std::optional<std::string> &passwd = std::nullopt,
              const std::optional<std::string> &totp = std::nullopt) {
    // Needs a current group, so usegroup() has to come first.
    Login l = pveauth(*currentgroup(), user, passwd, totp);
    Tried t;
    t.authenticated = static_cast<bool>(l.session);
    // A host that refuses the password has still been reached, so AuthRejected counts as
    // connected. Other failures do not, not even an answer with status 500.
    t.connected = t.authenticated || l.session.failure.kind == FailureKind::AuthRejected;
    // The list is empty when the first host accepted, and also when the pool has no hosts. In the
    // second case lastfailure stays unset, since no host failed, but the login's own failure still
    // supplies the text below.
    if (!l.failures.empty()) // a login that succeeded after failed hosts keeps the last of them
        t.lastfailure = l.session ? l.failures.back() : l.session.failure;
    if (l.session)
        t.session = *l.session;
    else
        t.text = l.session.failure.text;
    t.failures = l.failures;
    for (const auto &e : l.order)
        t.order.push_back(e.port.value_or(0));
    return t;
}

// One host of a pool and what it does with alice's password.
enum class Host { Dead, Dropping, Silent, Stalled, Failing, Rejecting, Accepting };

// Starts one local endpoint for each requested kind and keeps it running for as long as the Pool
// lives. A dead host is only a port number and needs no owner.
struct Pool {
    // Held by pointer so that a simulator keeps its address while the vector grows; simsbyport
    // stores such addresses.
    std::vector<std::unique_ptr<SimHost>> sims;
    std::vector<std::unique_ptr<test::SilentPort>> silent;
    std::vector<std::unique_ptr<test::DroppingPort>> dropping;
    // The map sorts by port, so a hostpool built from it does not follow the order in which the
    // kinds were listed. Tests must look a host's kind up by its port, not by its position.
    std::map<int, Host> kinds;                     // by port
    std::map<int, pvesim::Simulator *> simsbyport; // those that log

    explicit Pool(const std::vector<Host> &hosts) {
        for (Host h : hosts) {
            int port = 0;
            if (h == Host::Dead) {
                port = test::deadport();
            } else if (h == Host::Dropping) {
                dropping.push_back(std::make_unique<test::DroppingPort>());
                port = dropping.back()->port;
            } else if (h == Host::Silent) {
                silent.push_back(std::make_unique<test::SilentPort>());
                port = silent.back()->port;
            } else {
                auto sc = smallcluster();
                // The stored password changes, not the one sent: "alice-pw" is then wrong on this
                // host alone.
                if (h == Host::Rejecting)
                    sc.users[0].password = "another-pw";
                sims.push_back(std::make_unique<SimHost>(sc));
                if (h == Host::Stalled || h == Host::Failing) {
                    // The fault sits on the login request, after the TLS handshake. A stalled host
                    // therefore ends in a read time-out and a failing one in a resource error,
                    // whereas silent and dropping hosts already fail with a connect time-out.
                    pvesim::Fault f;
                    f.stall = h == Host::Stalled;
                    f.status = h == Host::Failing ? 500 : 0;
                    sims.back()->sim.setfault("", "access/ticket", f);
                }
                port = sims.back()->port;
                simsbyport[port] = &sims.back()->sim;
            }
            kinds[port] = h;
        }
    }
    // Counts the password logins a host has logged since it started. Hosts without a simulator
    // keep no log and give 0.
    std::size_t logins(int port) const {
        auto it = simsbyport.find(port);
        return it == simsbyport.end() ? 0 : test::requeststo(*it->second, "POST", "access/ticket").size();
    }
};

TEST_F(LoginTest, TriesHostsInTheNewOrderUntilOneAnswers) {
    // Long enough for a TLS handshake with the simulator on a loaded machine: the race's deadline is this.
    defaultlimits().connect_ms = 1000;
    defaultlimits().read_ms = 1000;
    // A session that a failed attempt must leave in place.
    SimHost earlier(smallcluster());
    auto before = opensession("127.0.0.1", earlier.port, "alice@pve", anycertificate(), test::password("alice-pw"));
    ASSERT_TRUE(before);

    // Each login shuffles anew, so rounds lets a row meet several orders. No row relies on a
    // particular one: the expected result is worked out from the order the login reports.
    struct Case {
        const char *name;
        std::vector<Host> hosts;
        int rounds;
    } cases[] = {
        {"empty pool", {}, 1},
        {"one dead host", {Host::Dead}, 2},
        {"one accepting host", {Host::Accepting}, 2},
        {"dead and accepting", {Host::Dead, Host::Accepting}, 6},
        {"rejecting and accepting", {Host::Rejecting, Host::Accepting}, 6},
        {"all dead", {Host::Dead, Host::Dead, Host::Dead}, 2},
        {"dead, rejecting, accepting", {Host::Dead, Host::Rejecting, Host::Accepting, Host::Dead}, 8},
        {"server error and accepting", {Host::Failing, Host::Accepting}, 4},
        {"silent, stalled and accepting", {Host::Silent, Host::Stalled, Host::Accepting}, 1},
        {"dropping and accepting", {Host::Dropping, Host::Accepting}, 4},
        {"dropping, dead, failing, accepting", {Host::Dropping, Host::Dead, Host::Failing, Host::Accepting}, 4},
        {"all dropping", {Host::Dropping, Host::Dropping}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pool pool(c.hosts);
        HostGroup g;
        g.verify_ssl = false;
        for (const auto &[port, kind] : pool.kinds)
            g.hostpool.push_back(entry(port));
        usegroup(g);
        for (int round = 0; round < c.rounds; ++round) {
            G.proxmox = *before;
            // The logs keep growing over the rounds, so only the difference to this snapshot shows
            // whether a host was asked in this round.
            std::map<int, std::size_t> loginsbefore;
            for (const auto &[port, kind] : pool.kinds)
                loginsbefore[port] = pool.logins(port);

            Tried r = attempt("alice", std::string("alice-pw"));

            const std::vector<int> &order = r.order;
            // Also catches two hosts that got the same port, because they would share one entry in
            // kinds and shorten the pool.
            ASSERT_EQ(order.size(), c.hosts.size());
            // Replays the login on the reported order until a host decides it. With dead,
            // rejecting, accepting, dead, the first gives Connection and the second AuthRejected,
            // so decided is 1, connected is true and authenticated is false. The accepting host
            // must then see no login, since a refused password ends the search.
            bool connected = false, authenticated = false;
            std::optional<FailureKind> last;
            std::vector<FailureKind> failed; // every host's failure, in the order tried
            int decided = -1;
            for (std::size_t i = 0; i < order.size() && decided < 0; ++i) {
                switch (pool.kinds[order[i]]) {
                case Host::Dead:
                    last = FailureKind::Connection;
                    break;
                case Host::Dropping:
                case Host::Silent:
                    // The TLS handshake falls under the connect limit too, so a host that takes
                    // TCP and then says nothing fails the same way as one that never answers.
                    last = FailureKind::ConnectTimeout;
                    break;
                case Host::Stalled:
                    last = FailureKind::ReadTimeout;
                    break;
                case Host::Failing:
                    last = FailureKind::Resource;
                    break;
                case Host::Rejecting:
                    connected = true, last = FailureKind::AuthRejected, decided = static_cast<int>(i);
                    break;
                case Host::Accepting:
                    connected = authenticated = true, decided = static_cast<int>(i);
                    break;
                }
                // An accepting host adds no failure, but last keeps the one before it: dead then
                // accepting is a successful login that still reports Connection.
                if (!authenticated)
                    failed.push_back(*last);
            }
            std::vector<FailureKind> reported;
            for (const Failure &f : r.failures)
                reported.push_back(f.kind);
            EXPECT_EQ(reported, failed);
            EXPECT_EQ(r.connected, connected);
            EXPECT_EQ(r.authenticated, authenticated);
            EXPECT_EQ(r.lastfailure.has_value(), last.has_value());
            if (r.lastfailure && last) {
                EXPECT_EQ(r.lastfailure->kind, *last) << error_full(*r.lastfailure);
            }
            if (authenticated) {
                ASSERT_TRUE(r.session);
                EXPECT_EQ(sessionport(*r.session), order[decided]);
            }
            EXPECT_EQ(G.proxmox, *before) << "the login leaves the session of the settings alone";
            // Hosts after the one that decided are never asked.
            for (std::size_t i = decided < 0 ? order.size() : decided + 1; i < order.size(); ++i)
                EXPECT_EQ(pool.logins(order[i]), loginsbefore[order[i]]) << "host " << i << " of the new order";
        }
    }
}

// A host that takes no TCP connection at all (switched off, firewalled) is raced against the next host of the
// order instead of costing a whole connect limit; still only one host ever sees the credentials.
TEST_F(LoginTest, HostWithoutHandshakeCostsLessThanTheConnectLimit) {
    // The time check below compares against this limit, so the test has to run with the real
    // default and not a shortened one.
    ASSERT_EQ(defaultlimits().connect_ms, 3000);
    Pool pool({Host::Dropping, Host::Accepting, Host::Accepting});
    HostGroup g;
    g.verify_ssl = false;
    for (const auto &[port, kind] : pool.kinds)
        g.hostpool.push_back(entry(port));
    usegroup(g);
    int droppingfirst = 0;
    // Only rounds that try the dropping host first can show the saving. If all orders are equally
    // likely that is one round in three, so three of them take about nine rounds and 60 leave
    // ample room.
    for (int round = 0; round < 60 && droppingfirst < 3; ++round) {
        std::map<int, std::size_t> before;
        for (const auto &[port, kind] : pool.kinds)
            before[port] = pool.logins(port);
        const auto started = std::chrono::steady_clock::now();
        Tried r = attempt("alice", std::string("alice-pw"));
        const auto took = std::chrono::steady_clock::now() - started;

        const std::vector<int> order = r.order;
        ASSERT_TRUE(r.authenticated) << (r.lastfailure ? error_full(*r.lastfailure) : "");
        // Sums the new logins over the whole pool. This is checked in every round, also when the
        // dropping host comes later, because a race that sent the password to both accepting hosts
        // would give 2.
        std::size_t asked = 0;
        for (const auto &[port, kind] : pool.kinds)
            asked += pool.logins(port) - before[port];
        EXPECT_EQ(asked, 1u) << "credentials reach exactly one host";
        // An accepting host came first, so there was no wait to measure.
        if (pool.kinds[order[0]] != Host::Dropping)
            continue;
        ++droppingfirst;
        ASSERT_TRUE(r.session);
        EXPECT_EQ(sessionport(*r.session), order[1]) << "the next host in the order, not the one after it";
        ASSERT_TRUE(r.lastfailure);
        EXPECT_EQ(r.lastfailure->kind, FailureKind::ConnectTimeout) << error_full(*r.lastfailure);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), defaultlimits().connect_ms);
    }
    EXPECT_EQ(droppingfirst, 3) << "the shuffle put the dropping host first often enough";
}

// A cluster may use a code up even when its answer never arrives; sent again, it would be refused as a replay
// (and count towards the lock-out), so the login ends instead of trying the next host.
TEST_F(LoginTest, CodeIsNotSentToAnotherHostOnceItWentOut) {
    // Both hosts and the code take their time from t, so either host would accept the code if it
    // were the first to get it.
    test::UnixTime t;
    std::vector<std::unique_ptr<SimHost>> hosts;
    HostGroup g;
    g.verify_ssl = false;
    for (int i = 0; i < 2; ++i) {
        auto sc = smallcluster();
        t.use(sc);
        hosts.push_back(std::make_unique<SimHost>(sc));
        // The first step (password only) is answered; the step with the code loses its answer.
        pvesim::Fault pass, drop;
        // The order of the two setfault() calls matters. The empty fault is used up by the first
        // request; were the dropping one first, the password step would fail and the code would
        // never leave.
        pass.times = 1;
        drop.drop = true;
        hosts.back()->sim.setfault("POST", "access/ticket", pass);
        hosts.back()->sim.setfault("POST", "access/ticket", drop);
        g.hostpool.push_back(entry(hosts.back()->port));
    }
    usegroup(g);
    Tried r = attempt("bob", std::string("bob-pw"), t.code());
    EXPECT_FALSE(r.authenticated);
    ASSERT_TRUE(r.lastfailure);
    // A dead host gives the same kind, and there the login moves on to the next host. Here it must
    // stop, because the code has already gone out.
    EXPECT_EQ(r.lastfailure->kind, FailureKind::Connection) << error_full(*r.lastfailure);
    // Counts hosts, not requests: the one host that was tried has received two POSTs, one for each
    // step.
    std::size_t asked = 0;
    for (const auto &h : hosts)
        asked += test::requeststo(h->sim, "POST", "access/ticket").empty() ? 0 : 1;
    EXPECT_EQ(asked, 1u);
    EXPECT_FALSE(r.session);
}

TEST_F(LoginTest, ShufflesThePoolEveryTimeLeavingTheGroupAlone) {
    HostGroup g;
    for (int i = 0; i < 3; ++i)
        g.hostpool.push_back(entry(test::deadport()));
    const std::vector<int> configured = ports(g);
    HostGroup &group = usegroup(g);
    std::set<std::vector<int>> seen;
    // Three hosts have 3! = 6 orders. The loop stops once all have been seen; with equally likely
    // orders, the chance that 200 logins miss one is far below one in a trillion. Dead ports
    // refuse at once, which keeps the rounds short.
    for (int i = 0; i < 200 && seen.size() < 6; ++i) {
        Tried r = attempt("alice", std::string("pw"));
        EXPECT_FALSE(r.connected);
        EXPECT_EQ(ports(group), configured);
        std::vector<int> now = r.order, sorted = now, expected = configured;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(sorted, expected) << "a permutation of the same entries";
        seen.insert(now);
    }
    EXPECT_EQ(seen.size(), 6u) << "every order of three hosts comes up";
}

TEST_F(LoginTest, CredentialFormFollowsTheGroupAndTheInput) {
    test::UnixTime t;
    // The rows cover the choice of credentials. A token is used only when both its name and value
    // are filled, and then the password and code are ignored. An empty code counts as none and
    // costs one POST, while a real code costs two. A missing password is still sent and refused by
    // the host, so that login is connected but not authenticated.
    struct Case {
        const char *name;
        std::string user;
        std::optional<std::string> passwd, totp, tokenname, tokenvalue;
        bool authenticated;
        std::vector<std::string> requests; // "METHOD path", login requests only
    } cases[] = {
        {"token wins over password and code",
         "kiosk",
         std::string("alice-pw"),
         std::string("123456"),
         std::string("desk"),
         test::tokensecret,
         true,
         {"GET version"}},
        {"token name alone is no token",
         "alice",
         std::string("alice-pw"),
         std::nullopt,
         std::string("desk"),
         std::string(""),
         true,
         {"POST access/ticket"}},
        {"empty code is no code",
         "alice",
         std::string("alice-pw"),
         std::string(""),
         std::nullopt,
         std::nullopt,
         true,
         {"POST access/ticket"}},
        {"code",
         "bob",
         std::string("bob-pw"),
         t.code(),
         std::nullopt,
         std::nullopt,
         true,
         {"POST access/ticket", "POST access/ticket"}},
        {"no password at all",
         "alice",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         {"POST access/ticket"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto sc = smallcluster();
        t.use(sc);
        SimHost h(sc);
        HostGroup g;
        g.hostpool = {entry(h.port)};
        g.token_name = c.tokenname;
        g.token_value = c.tokenvalue;
        g.verify_ssl = false;
        usegroup(g);
        Tried r = attempt(c.user, c.passwd, c.totp);
        EXPECT_TRUE(r.connected);
        EXPECT_EQ(r.authenticated, c.authenticated) << (r.lastfailure ? error_full(*r.lastfailure) : "");
        // Takes in the whole log, not just the ticket requests, so any additional call made during
        // a login would fail the comparison.
        std::vector<std::string> seen;
        for (const auto &l : h.sim.log())
            seen.push_back(l.method + " " + l.path);
        EXPECT_EQ(seen, c.requests);
        for (const auto &l : h.sim.log())
            if (l.path == "access/ticket") {
                // The users are given without a realm, and the login adds "@pve" before sending.
                EXPECT_EQ(l.params.at("username"), c.user + "@pve");
                // A missing password goes out as an empty field; at() would throw if the field
                // were left out. In the row with a code this holds for both requests, so the
                // second step fills the field as well.
                EXPECT_EQ(l.params.at("password").empty(), !c.passwd.has_value());
            }
    }
}

TEST_F(LoginTest, CertificateCheckFollowsTheGroup) {
    SimHost h(smallcluster());
    HostGroup g;
    g.hostpool = {entry(h.port)};
    // With neither a CA file nor a fingerprint in the group, the simulator's certificate has
    // nothing to vouch for it and the handshake fails.
    g.verify_ssl = true;
    usegroup(g);
    Tried r = attempt("alice", std::string("alice-pw"));
    EXPECT_FALSE(r.connected);
    ASSERT_TRUE(r.lastfailure);
    EXPECT_EQ(r.lastfailure->kind, FailureKind::Connection);
    currentgroup()->verify_ssl = false;
    EXPECT_TRUE(attempt("alice", std::string("alice-pw")).authenticated);
    // The group's CA file and fingerprints reach the handshake.
    currentgroup()->verify_ssl = true;
    currentgroup()->tls_ca = test::pki().write("sim.pem", h.sim.certificatepem());
    EXPECT_TRUE(attempt("alice", std::string("alice-pw")).authenticated);
    // The CA file has to go before the fingerprint is tried, otherwise it could carry the
    // handshake alone and the last check would prove nothing.
    currentgroup()->tls_ca.reset();
    currentgroup()->tls_fingerprint = {test::pemfingerprint(h.sim.certificatepem())};
    EXPECT_TRUE(attempt("alice", std::string("alice-pw")).authenticated);
}

// A node whose certificate is not listed is skipped like a dead one, before it sees the password.
TEST_F(LoginTest, UnlistedFingerprintFailsOverToTheNextHost) {
    const auto &p = test::pki();
    auto sc = smallcluster();
    sc.certpem = p.othername.certpem, sc.keypem = p.othername.keypem;
    SimHost listed(sc);
    // The first simulator already has its certificate, so the same configuration can be changed
    // and used for the second.
    sc.certpem = p.node.certpem, sc.keypem = p.node.keypem;
    SimHost unlisted(sc);
    HostGroup g;
    g.hostpool = {entry(unlisted.port), entry(listed.port)};
    g.tls_fingerprint = {test::pemfingerprint(p.othername.certpem)};
    usegroup(g);
    std::set<int> firsttried;
    // Repeats until each host has been first once. Only the order with the unlisted host in front
    // exercises the failover; in the other the listed host accepts at once and no failure is
    // recorded.
    for (int round = 0; round < 64 && firsttried.size() < 2; ++round) {
        Tried r = attempt("alice", std::string("alice-pw"));
        ASSERT_TRUE(r.authenticated) << r.text;
        EXPECT_EQ(sessionport(*r.session), listed.port);
        firsttried.insert(r.order.front());
        if (r.order.front() == unlisted.port) {
            ASSERT_EQ(r.failures.size(), 1u);
            EXPECT_EQ(r.failures[0].text, "127.0.0.1 port " + std::to_string(unlisted.port) +
                                              ": certificate refused: its SHA-256 fingerprint " +
                                              test::pemfingerprint(p.node.certpem) +
                                              " is not listed in `tls_fingerprint`");
        } else {
            EXPECT_TRUE(r.failures.empty());
        }
    }
    EXPECT_EQ(firsttried.size(), 2u) << "both orders came up";
    // Covers all rounds together: the refusal comes during the handshake, so not even one HTTP
    // request got through.
    EXPECT_EQ(unlisted.sim.requests(), 0);
}

// A failed login names every host it tried with that host's own reason, in the order tried.
TEST_F(LoginTest, FailedPoolListsEveryHostInTheOrderTried) {
    defaultlimits().connect_ms = 500;
    const auto &p = test::pki();
    const int dead = test::deadport();
    test::SilentPort silent;
    auto sc = smallcluster();
    // Built before sc receives the node certificate, so this host presents one that tls_ca does
    // not cover. The failing host below gets the node certificate, passes the check and can
    // therefore answer with its status 500.
    SimHost selfsigned(sc);
    sc.certpem = p.node.certpem, sc.keypem = p.node.keypem;
    SimHost failing(sc);
    pvesim::Fault f;
    f.status = 500, f.message = "cluster not ready - no quorum?";
    failing.sim.setfault("POST", "access/ticket", f);

    HostGroup g;
    g.hostpool = {entry(dead), entry(silent.port), entry(failing.port), entry(selfsigned.port)};
    g.tls_ca = p.cafile;
    usegroup(g);
    Tried r = attempt("alice", std::string("alice-pw"));
    EXPECT_FALSE(r.connected);

    // The host that takes TCP but never speaks TLS is judged by the race: at its end, or when a later host
    // finished its handshake first (then with the time it had and that host).
    const std::map<int, std::string> reasons = {
        {dead, "connection refused (nothing is listening on that port)"},
        {silent.port, "the TLS handshake did not finish within "},
        {failing.port, "the server answered with status 500: cluster not ready - no quorum?"},
        {selfsigned.port, "certificate refused: it is not issued by a CA in `tls_ca` (" + p.cafile + ")"},
    };
    std::vector<std::string> lines;
    // Splits the text at line feeds. For "a\nb" the first pass takes "a" and sets at to 2; the
    // second finds no line feed, so min() replaces npos with the size 3 and "b" is taken. A
    // trailing line feed would yield an extra empty line and fail the count below.
    for (std::size_t at = 0, end; at <= r.text.size(); at = end + 1) {
        end = std::min(r.text.find('\n', at), r.text.size());
        lines.push_back(r.text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), r.order.size()) << r.text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string expected = "127.0.0.1 port " + std::to_string(r.order[i]) + ": " + reasons.at(r.order[i]);
        // The time in this host's message varies with the race, so only its beginning and the
        // time-out note are compared.
        if (r.order[i] == silent.port) {
            EXPECT_EQ(lines[i].rfind(expected, 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find("(connect time-out)"), std::string::npos) << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected);
        }
    }
    ASSERT_TRUE(r.lastfailure);
    EXPECT_EQ(r.lastfailure->kind, r.failures.back().kind) << "the failure has the last host's kind";
}

TEST_F(LoginTest, EmptyPoolSaysNoHostWasContacted) {
    // The group exists but has no hosts, so the login runs and has to explain itself without any
    // host's failure to quote.
    usegroup(HostGroup{});
    Tried r = attempt("alice", std::string("alice-pw"));
    EXPECT_FALSE(r.connected);
    EXPECT_EQ(r.text, "no host was contacted: the group's hostpool is empty");
}

TEST_F(LoginTest, EntryWithoutPortIsTriedOnTheDefaultPort) {
    pvesim::Simulator on8006(smallcluster());
    // A fixed port is needed because the entry names none. Another program may hold it, and then
    // the test is skipped, since the login would reach that program instead.
    if (on8006.start(8006) != 8006)
        GTEST_SKIP() << "port 8006 is in use on this machine";
    HostGroup g;
    HostPoolEntry e;
    e.host = "127.0.0.1";
    g.hostpool = {e};
    g.verify_ssl = false;
    usegroup(g);
    Tried r = attempt("alice", std::string("alice-pw"));
    EXPECT_TRUE(r.authenticated);
    ASSERT_TRUE(r.session);
    EXPECT_EQ(sessionport(*r.session), 8006);
}

} // namespace
} // namespace kelmora
