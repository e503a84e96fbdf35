#include "platform/reach.h"

#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/simcluster.h"

namespace kelmora {
namespace {

// What a loopback endpoint of a race does with a connection attempt.
enum class Kind { Listening, Refusing, Dropping };

struct Spot {
    Kind kind;
    int port = 0;
    std::unique_ptr<test::SilentPort> listening;
    std::unique_ptr<test::DroppingPort> dropping;

    explicit Spot(Kind k) : kind(k) {
        if (k == Kind::Listening) {
            listening = std::make_unique<test::SilentPort>();
            port = listening->port;
        } else if (k == Kind::Dropping) {
            dropping = std::make_unique<test::DroppingPort>();
            port = dropping->port;
        } else {
            port = test::deadport();
        }
    }
    // Connections that reached this endpoint's accept queue (taken out, so the next count starts at 0).
    int taken() const {
        if (!listening)
            return 0;
        ::fcntl(listening->fd, F_SETFL, ::fcntl(listening->fd, F_GETFL) | O_NONBLOCK);
        int n = 0;
        for (int fd; (fd = ::accept(listening->fd, nullptr, nullptr)) >= 0; ++n)
            ::close(fd);
        return n;
    }
};

TEST(ReachRace, SkipsOnlyEndpointsThatTakeNoConnection) {
    struct Case {
        const char *name;
        std::vector<Kind> kinds;
        std::vector<bool> silent;  // what silent(i) says, asked in order
        std::vector<int> contacted; // connections each listening endpoint received from the race
    } cases[] = {
        // The first answers at once: nobody else is even contacted.
        {"listening first", {Kind::Listening, Kind::Listening}, {false, false}, {1, 0}},
        {"dropping first", {Kind::Dropping, Kind::Listening, Kind::Listening}, {true, false, false}, {0, 1, 0}},
        {"two dropping", {Kind::Dropping, Kind::Dropping, Kind::Listening}, {true, true, false}, {0, 0, 1}},
        // A refusal is no silence: the caller's own attempt meets it and reports it as always.
        {"refusing first", {Kind::Refusing, Kind::Listening}, {false, false}, {0, 0}},
        {"refusing among dropping", {Kind::Dropping, Kind::Refusing, Kind::Listening}, {true, false, false},
         {0, 0, 1}},
        // The last endpoint is left to the caller's own attempt, which waits as long as a probe would.
        {"dropping alone", {Kind::Dropping}, {false}, {0}},
        // Nobody answers: each ends with its own connect time-out, all within about one connect limit.
        {"all dropping", {Kind::Dropping, Kind::Dropping}, {true, true}, {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Spot>> spots;
        std::vector<Endpoint> endpoints;
        for (Kind k : c.kinds) {
            spots.push_back(std::make_unique<Spot>(k));
            endpoints.push_back({"127.0.0.1", spots.back()->port});
        }
        ReachRace race(endpoints, 100, 400);
        for (std::size_t i = 0; i < spots.size(); ++i) {
            std::optional<Failure> f = race.silent(i);
            EXPECT_EQ(f.has_value(), c.silent[i]) << "endpoint " << i;
            if (f) {
                EXPECT_EQ(f->kind, FailureKind::ConnectTimeout);
                EXPECT_NE(f->text.find(std::to_string(spots[i]->port)), std::string::npos) << f->text;
            }
        }
        for (std::size_t i = 0; i < spots.size(); ++i)
            EXPECT_EQ(spots[i]->taken(), c.contacted[i]) << "endpoint " << i;
    }
}

// The proxy variables of the environment for one test, put back afterwards.
struct ProxyEnv {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    ProxyEnv(std::initializer_list<std::pair<const char *, const char *>> set) {
        for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            const char *v = std::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
        for (auto [name, value] : set)
            ::setenv(name, value, 1);
    }
    ~ProxyEnv() {
        for (const auto &[name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
};

TEST(HttpsProxied, NoProxyNamesHostsAndDomains) {
    struct Case {
        const char *proxy, *noproxy, *host;
        bool proxied;
    } cases[] = {
        {nullptr, nullptr, "pve1.example.com", false},
        {"http://gw:3128", nullptr, "pve1.example.com", true},
        {"http://gw:3128", "", "pve1.example.com", true},
        {"http://gw:3128", "*", "pve1.example.com", false},
        {"http://gw:3128", "example.com", "pve1.example.com", false},
        {"http://gw:3128", ".example.com", "pve1.example.com", false},
        {"http://gw:3128", "EXAMPLE.com", "Pve1.Example.COM", false},
        {"http://gw:3128", "example.com", "example.com", false},
        {"http://gw:3128", "ample.com", "pve1.example.com", true},
        {"http://gw:3128", "other.org, example.com", "pve1.example.com", false},
        {"http://gw:3128", "other.org,localhost", "pve1.example.com", true},
        {"http://gw:3128", "127.0.0.1", "127.0.0.1", false},
        {"http://gw:3128", "127.0.0.1", "127.0.0.12", true},
        {"http://gw:3128", "::1", "::1", false},
        {"http://gw:3128", "[::1]", "::1", false},
        {"http://gw:3128", "10.0.0.0/8", "10.1.2.3", true}, // ranges are not read: no race, as before
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.noproxy ? c.noproxy : "(unset)") + " / " + c.host);
        ProxyEnv env({});
        if (c.proxy)
            ::setenv("https_proxy", c.proxy, 1);
        if (c.noproxy)
            ::setenv("no_proxy", c.noproxy, 1);
        EXPECT_EQ(httpsproxied(c.host), c.proxied);
    }
    ProxyEnv upper({{"HTTPS_PROXY", "http://gw:3128"}, {"NO_PROXY", "example.com"}});
    EXPECT_FALSE(httpsproxied("pve1.example.com"));
    EXPECT_TRUE(httpsproxied("pve1.example.org"));
}

// Hosts that go direct under no_proxy are raced as without a proxy; one that goes through the proxy is never
// contacted by the race, and is left to the caller.
TEST(ReachRace, HostsOutsideTheProxyAreRaced) {
    ProxyEnv env({{"https_proxy", "http://127.0.0.1:9"}, {"no_proxy", "localhost"}});
    Spot dropping(Kind::Dropping), proxiedspot(Kind::Listening), listening(Kind::Listening);
    ReachRace race({{"localhost", dropping.port}, {"127.0.0.1", proxiedspot.port}, {"localhost", listening.port}},
                   100, 400);
    const auto first = race.silent(0);
    EXPECT_TRUE(first.has_value()) << "the dropping host is skipped";
    EXPECT_FALSE(race.silent(1).has_value()) << "a proxied host is tried as usual";
    EXPECT_FALSE(race.silent(2).has_value());
    EXPECT_EQ(proxiedspot.taken(), 0) << "the race never contacts a proxied host";
    EXPECT_EQ(listening.taken(), 1);

    ProxyEnv all({{"https_proxy", "http://127.0.0.1:9"}});
    ReachRace none({{"localhost", dropping.port}, {"localhost", listening.port}}, 100, 400);
    EXPECT_FALSE(none.silent(0).has_value()) << "through a proxy, nothing is raced";
    EXPECT_EQ(listening.taken(), 0);
}

} // namespace
} // namespace kelmora
