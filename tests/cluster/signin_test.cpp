#include "cluster/signin.h"

#include <future>
#include <thread>

#include "base/redact.h"
#include "cluster/browser.h"
#include "cluster/simcluster.h"
#include "platform/clock.h"
#include "testsupport.h"

namespace kelmora {
namespace {

using test::roundtrip;
using test::serve;
using test::ssocluster;

HostPoolEntry at(int port) {
    HostPoolEntry e;
    e.host = "127.0.0.1";
    e.port = port;
    return e;
}

HostGroup ssogroup(std::vector<int> ports) {
    HostGroup g;
    g.backend = "sso";
    g.auth_sso = true;
    g.verify_ssl = false;
    for (int p : ports)
        g.hostpool.push_back(at(p));
    return g;
}

class SignInTest : public test::ClusterTest {
  protected:
    void SetUp() override {
        test::ClusterTest::SetUp();
        defaultlimits().connect_ms = 1000;
    }
};

TEST_F(SignInTest, GoodSignInOpensASessionWhoseTicketWorks) {
    test::SimHost node(ssocluster());
    auto start = beginsignin(ssogroup({node.port}));
    ASSERT_TRUE(start) << start.failure.text;
    SignIn &s = **start;
    EXPECT_EQ(s.redirect, "http://127.0.0.1:" + std::to_string(s.listener->port()) + "/");
    EXPECT_EQ(s.address.find("http://127.0.0.1:" + std::to_string(node.sim.idpport()) + "/authorize?"), 0u);

    const auto [back, visit] = roundtrip(s);
    ASSERT_EQ(back.kind, BrowserReturn::Kind::Code);
    EXPECT_EQ(visit.provider.status, 302);
    EXPECT_EQ(visit.page.status, 200);
    EXPECT_NE(visit.page.body.find("You are signed in. You can close this window now."), std::string::npos);
    // The listener took its one request and is gone: the same address reaches nothing any more.
    EXPECT_TRUE(s.listener->closed());
    EXPECT_EQ(test::httpget(visit.callback).status, 0);

    auto session = finishsignin(s, back.code);
    ASSERT_TRUE(session) << session.failure.text;
    auto vms = getresources(**session, "vm");
    ASSERT_TRUE(vms) << vms.failure.text;
    EXPECT_EQ(vms->size(), 2u);

    // Both steps named the same redirect address; the login carried the code and state that came back.
    auto authurl = test::requeststo(node.sim, "POST", "access/openid/auth-url");
    auto login = test::requeststo(node.sim, "POST", "access/openid/login");
    ASSERT_EQ(authurl.size(), 1u);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(authurl[0].params["redirect-url"], s.redirect);
    EXPECT_EQ(login[0].params["redirect-url"], s.redirect);
    EXPECT_EQ(login[0].params["state"], s.state);
    EXPECT_EQ(login[0].params["code"], back.code);
    // Nothing of the flow may reach a log line.
    const std::string line = redact("code " + back.code + " state " + s.state);
    EXPECT_EQ(line.find(back.code), std::string::npos);
    EXPECT_EQ(line.find(s.state), std::string::npos);
}

// Only the browser that was given the state ends the sign-in: a changed or missing state is refused with a page,
// no login is sent, and the listener keeps waiting for the real one.
TEST_F(SignInTest, WrongStateIsRefusedWithoutALoginCall) {
    test::SimHost node(ssocluster());
    auto start = beginsignin(ssogroup({node.port}));
    ASSERT_TRUE(start) << start.failure.text;
    SignIn &s = **start;
    const test::Page provider = test::httpget(s.address);
    ASSERT_EQ(provider.status, 302);
    const std::string good = provider.location;
    const std::size_t st = good.find("state=");
    ASSERT_NE(st, std::string::npos);
    const std::string withoutstate = good.substr(0, st) + "x" + good.substr(st + 6);
    std::string changed = good;
    changed[st + 8] = changed[st + 8] == 'A' ? 'B' : 'A';
    const std::string twice = good.substr(0, st) + "state=wrong&" + good.substr(st);
    for (const std::string &bad : {changed, withoutstate, twice}) {
        SCOPED_TRACE(bad);
        auto browser = std::async(std::launch::async, [&] { return test::httpget(bad); });
        BrowserReturn back;
        for (int i = 0; i < 30 && browser.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
            back = waitforbrowser(s, 100);
        EXPECT_EQ(back.kind, BrowserReturn::Kind::Waiting);
        EXPECT_EQ(browser.get().status, 400);
        EXPECT_FALSE(s.listener->closed());
    }
    EXPECT_TRUE(test::requeststo(node.sim, "POST", "access/openid/login").empty());
    auto browser = std::async(std::launch::async, [&] { return test::httpget(good); });
    EXPECT_EQ(serve(s).kind, BrowserReturn::Kind::Code);
    EXPECT_EQ(browser.get().status, 200);
}

// A fixed sso_port (the address registered at the provider) serves the next sign-in at once, although the last
// one left its connections closing; a second listener beside a live one is still refused.
TEST_F(SignInTest, AFixedPortServesTheNextSignInAtOnce) {
    test::SimHost node(ssocluster());
    HostGroup g = ssogroup({node.port});
    g.sso_port = test::deadport();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto start = beginsignin(g);
        ASSERT_TRUE(start) << start.failure.text;
        SignIn &s = **start;
        EXPECT_EQ(s.listener->port(), *g.sso_port);
        EXPECT_FALSE(LoopbackListener::open(*g.sso_port));
        ASSERT_EQ(roundtrip(s).back.kind, BrowserReturn::Kind::Code);
    }
}

// The listener as a hostile local user or a confused browser meets it.
TEST_F(SignInTest, ListenerServesOnlyTheOneCallbackFromLoopback) {
    SignIn s;
    s.listener = std::move(*LoopbackListener::open(0));
    s.state = "{\"csrf_token\":\"abc\",\"realm\":\"sso\"}";
    const int port = s.listener->port();
    const std::string good = "/?state=%7B%22csrf_token%22%3A%22abc%22%2C%22realm%22%3A%22sso%22%7D";

    // Bound to 127.0.0.1 alone: another local address has no such port.
    EXPECT_EQ(test::connectloopback(port, {}, "127.0.0.2"), -1);
    // A silent connection holds nothing up, and one from another loopback address is closed unread.
    const int silent = test::connectloopback(port);
    ASSERT_GE(silent, 0);
    struct Case {
        const char *name;
        std::string from, request;
        int status;
    } cases[] = {
        {"from 127.0.0.2", "127.0.0.2", "GET " + good + "&code=c1 HTTP/1.1\r\n\r\n", 0},
        {"other path", "", "GET /favicon.ico HTTP/1.1\r\n\r\n", 404},
        {"callback on another path", "", "GET /x" + good + "&code=c1 HTTP/1.1\r\n\r\n", 404},
        {"POST", "", "POST " + good + "&code=c1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {"huge request line", "", "GET /?" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {"not HTTP", "", "hello\r\n\r\n", 400},
        {"no code, no error", "", "GET " + good + " HTTP/1.1\r\n\r\n", 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::async(std::launch::async,
                                 [&] { return test::exchange(test::connectloopback(port, c.from), c.request, 5000); });
        while (client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            EXPECT_EQ(waitforbrowser(s, 50).kind, BrowserReturn::Kind::Waiting);
        EXPECT_EQ(client.get().status, c.status);
        EXPECT_FALSE(s.listener->closed());
    }
    // The provider's error with the right state is the user's cancel; after it nothing more is served.
    auto client = std::async(std::launch::async, [&] {
        return test::exchange(test::connectloopback(port),
                              "GET " + good + "&error=access_denied&error_description=denied+by+user HTTP/1.1\r\n\r\n");
    });
    BrowserReturn back = serve(s);
    EXPECT_EQ(back.kind, BrowserReturn::Kind::Error);
    EXPECT_EQ(back.error, "access_denied: denied by user");
    EXPECT_EQ(client.get().status, 200);
    EXPECT_EQ(test::connectloopback(port), -1);
    ::close(silent);
}

// The pending sign-in lives on the host that answered auth-url: the login goes there, whichever host answers
// faster, and a host that cannot be reached is passed over for auth-url only.
TEST_F(SignInTest, LoginGoesToTheHostThatAnsweredAuthUrl) {
    test::SimHost a(ssocluster()), b(ssocluster());
    // b answers at once, a after a moment: still each login goes where its auth-url went.
    pvesim::Fault slow;
    slow.delay = 0.2;
    a.sim.setfault("POST", "^access/openid/", slow);
    int togo = 12;
    for (int run = 0; run < togo; ++run) {
        auto start = beginsignin(ssogroup({a.port, b.port}));
        ASSERT_TRUE(start) << start.failure.text;
        SignIn &s = **start;
        const BrowserReturn back = roundtrip(s).back;
        ASSERT_EQ(back.kind, BrowserReturn::Kind::Code);
        ASSERT_TRUE(finishsignin(s, back.code));
    }
    for (test::SimHost *h : {&a, &b}) {
        const auto urls = test::requeststo(h->sim, "POST", "access/openid/auth-url").size();
        const auto logins = test::requeststo(h->sim, "POST", "access/openid/login").size();
        EXPECT_EQ(urls, logins);
        EXPECT_GT(urls, 0u) << "twelve shuffled pools never put this host first";
    }

    const int dead = test::deadport();
    auto start = beginsignin(ssogroup({dead, b.port}));
    ASSERT_TRUE(start) << start.failure.text;
    EXPECT_EQ((*start)->host.port, b.port);
}

// The cluster forgets a pending sign-in after 10 minutes and takes each only once: both give a message that
// says so instead of a bare 401. A realm holds at most 100 pending sign-ins on a node.
TEST_F(SignInTest, ExpiredOrReusedSignInGivesAClearMessage) {
    test::UnixTime clock;
    pvesim::Scenario sc = ssocluster();
    clock.use(sc);
    test::SimHost node(sc);
    const HostGroup g = ssogroup({node.port});
    for (const bool expire : {true, false}) {
        SCOPED_TRACE(expire ? "expired" : "used twice");
        auto start = beginsignin(g);
        ASSERT_TRUE(start) << start.failure.text;
        SignIn &s = **start;
        const BrowserReturn back = roundtrip(s).back;
        ASSERT_EQ(back.kind, BrowserReturn::Kind::Code);
        if (expire) {
            clock.advance(601);
        } else {
            ASSERT_TRUE(finishsignin(s, back.code));
        }
        auto session = finishsignin(s, back.code);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.failure.kind, FailureKind::AuthRejected);
        EXPECT_NE(session.failure.text.find("not finished within 10 minutes"), std::string::npos)
            << session.failure.text;
    }

    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(openidauthurl("127.0.0.1", node.port, anycertificate(), "sso", "http://127.0.0.1:1/")) << i;
    auto full = beginsignin(g);
    ASSERT_FALSE(full);
    EXPECT_NE(full.failure.text.find("too many pending openid auth request"), std::string::npos)
        << full.failure.text;
    clock.advance(601); // the old ones expire, and room is made
    EXPECT_TRUE(beginsignin(g));
}

TEST_F(SignInTest, RealmIsNamedByItsCommentAndCheckedForItsType) {
    pvesim::Scenario sc = ssocluster();
    pvesim::Realm ldap;
    ldap.realm = "corp";
    ldap.type = "ldap";
    sc.realms.push_back(ldap);
    test::SimHost node(sc);
    HostGroup g = ssogroup({test::deadport(), node.port});
    EXPECT_EQ(realmlabel(g), "Example Login");
    auto info = findrealm(g);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->found);
    EXPECT_EQ(info->type, "openid");
    g.backend = "corp";
    EXPECT_EQ(realmlabel(g), "corp"); // no comment: its id
    EXPECT_EQ(findrealm(g)->type, "ldap");
    // auth-url for a realm of another type fails at the first host that answers, without a browser.
    auto start = beginsignin(g);
    ASSERT_FALSE(start);
    EXPECT_NE(start.failure.text.find("wrong realm type"), std::string::npos) << start.failure.text;
}

// A session from a sign-in renews its ticket like any other, and ends at the group's maximum age.
TEST_F(SignInTest, SessionRenewsUntilItsMaximumAge) {
    test::UnixTime unix;
    pvesim::Scenario sc = ssocluster();
    unix.use(sc);
    test::SimHost node(sc);
    double t = 1000;
    clock().now = [&] { return t; };
    HostGroup g = ssogroup({node.port});
    g.sso_max_age = 3 * 3600;
    auto start = beginsignin(g);
    ASSERT_TRUE(start);
    SignIn &s = **start;
    const BrowserReturn back = roundtrip(s).back;
    auto session = finishsignin(s, back.code);
    ASSERT_TRUE(session) << session.failure.text;
    for (int hour = 1; hour < 3; ++hour) {
        t += 3600 + 1;
        unix.advance(3600 + 1);
        ASSERT_TRUE(getresources(**session, "vm")) << hour;
    }
    EXPECT_EQ(test::requeststo(node.sim, "POST", "access/ticket").size(), 2u); // renewed, ticket as password
    EXPECT_FALSE(sessionexpired(**session));
    t += 3600;
    unix.advance(3600);
    EXPECT_TRUE(sessionexpired(**session));
    auto after = getresources(**session, "vm");
    ASSERT_FALSE(after);
    EXPECT_NE(after.failure.text.find("the sign-in has expired"), std::string::npos);
}

} // namespace
} // namespace kelmora
