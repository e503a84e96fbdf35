#include "platform/reach.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/simcluster.h"

namespace kelmora {
namespace {

// What a loopback endpoint of a race does with a connection attempt.
enum class Kind {
    Answering, // a server that completes its TLS handshake
    Mute,      // takes the TCP connection, never speaks TLS
    Refusing,  // nothing listens
    Dropping,  // takes no TCP connection at all (a full backlog drops the handshake)
};

struct Spot {
    Kind kind;
    int port = 0;
    std::unique_ptr<test::SimHost> answering;
    std::unique_ptr<test::SilentPort> mute;
    std::unique_ptr<test::DroppingPort> dropping;

    explicit Spot(Kind k) : kind(k) {
        if (k == Kind::Answering) {
            answering = std::make_unique<test::SimHost>(test::smallcluster());
            port = answering->port;
        } else if (k == Kind::Mute) {
            mute = std::make_unique<test::SilentPort>();
            port = mute->port;
        } else if (k == Kind::Dropping) {
            dropping = std::make_unique<test::DroppingPort>();
            port = dropping->port;
        } else {
            port = test::deadport();
        }
    }
    // Connections that reached a mute endpoint's accept queue (taken out, so the next count starts at 0).
    int taken() const {
        if (!mute)
            return 0;
        ::fcntl(mute->fd, F_SETFL, ::fcntl(mute->fd, F_GETFL) | O_NONBLOCK);
        int n = 0;
        for (int fd; (fd = ::accept(mute->fd, nullptr, nullptr)) >= 0; ++n)
            ::close(fd);
        return n;
    }
};

// Sockets open in this process now.
int opensockets() {
    int n = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        char target[64];
        while (dirent *e = ::readdir(dir)) {
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
            n += len > 0 && std::string(target, static_cast<std::size_t>(len)).rfind("socket:", 0) == 0;
        }
        ::closedir(dir);
    }
    return n;
}

// Short, yet long enough for a TLS handshake with the simulator on a loaded machine.
RaceLimits quick() {
    RaceLimits l;
    l.stagger_ms = 300;
    l.connect_ms = 1500;
    return l;
}

TEST(ReachRace, SkipsEndpointsWithoutATlsHandshake) {
    struct Case {
        const char *name;
        std::vector<Kind> kinds;
        std::vector<bool> silent;   // what silent(i) says, asked in order
        std::vector<int> contacted; // connections each mute endpoint received from the race
        const char *why = nullptr;  // what a silent mute endpoint's failure says
    } cases[] = {
        // The first answers at once: nobody else is even contacted.
        {"answering first", {Kind::Answering, Kind::Mute}, {false, false}, {0, 0}},
        {"dropping first", {Kind::Dropping, Kind::Answering, Kind::Answering}, {true, false, false}, {0, 0, 0}},
        // A TCP connection alone does not win: the host that finishes its handshake does.
        {"mute first", {Kind::Mute, Kind::Answering}, {true, false}, {1, 0}, "the TLS handshake did not finish"},
        {"mute and dropping", {Kind::Dropping, Kind::Mute, Kind::Answering}, {true, true, false}, {0, 1, 0},
         "the TLS handshake did not finish"},
        // A refusal is no silence: the caller's own attempt meets it and reports it as always.
        {"refusing first", {Kind::Refusing, Kind::Answering}, {false, false}, {0, 0}},
        {"refusing among dropping", {Kind::Dropping, Kind::Refusing, Kind::Answering}, {true, false, false},
         {0, 0, 0}},
        // The last endpoint is left to the caller's own attempt, which waits as long as a probe would.
        {"dropping alone", {Kind::Dropping}, {false}, {0}},
        // Nobody answers: each ends at the race's deadline.
        {"all dropping", {Kind::Dropping, Kind::Dropping}, {true, true}, {0, 0}},
        {"all mute", {Kind::Mute, Kind::Mute, Kind::Mute}, {true, true, true}, {1, 1, 1},
         "the TLS handshake did not finish within "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Spot>> spots;
        std::vector<Endpoint> endpoints;
        for (Kind k : c.kinds) {
            spots.push_back(std::make_unique<Spot>(k));
            endpoints.push_back({"127.0.0.1", spots.back()->port});
        }
        ReachRace race(endpoints, quick());
        for (std::size_t i = 0; i < spots.size(); ++i) {
            std::optional<Failure> f = race.silent(i);
            EXPECT_EQ(f.has_value(), c.silent[i]) << "endpoint " << i;
            if (f) {
                EXPECT_EQ(f->kind, FailureKind::ConnectTimeout);
                EXPECT_EQ(f->text.rfind("127.0.0.1 port " + std::to_string(spots[i]->port) + ": ", 0), 0u) << f->text;
                if (spots[i]->kind == Kind::Mute && c.why) {
                    EXPECT_NE(f->text.find(c.why), std::string::npos) << f->text;
                }
            }
        }
        for (std::size_t i = 0; i < spots.size(); ++i)
            EXPECT_EQ(spots[i]->taken(), c.contacted[i]) << "endpoint " << i;
    }
}

// However large the pool, the race ends at its deadline, and one answering host anywhere in it is found long
// before that: the stagger shrinks as the pool grows, and the sockets open at once stay bounded.
TEST(ReachRace, LargePoolsEndByTheDeadline) {
    // Silent pools reuse a few dropping ports: every attempt at such a port stays without an answer.
    std::vector<std::unique_ptr<Spot>> dropping;
    for (int k = 0; k < 8; ++k)
        dropping.push_back(std::make_unique<Spot>(Kind::Dropping));
    Spot answering(Kind::Answering);
    struct Case {
        const char *name;
        std::size_t size;
        std::optional<std::size_t> live; // where the answering host is
    } cases[] = {
        {"50 silent", 50, {}},
        {"1000 silent", 1000, {}},
        {"one live last among 50", 51, 50},
        {"one live in the middle of 200", 200, 117},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Endpoint> endpoints;
        for (std::size_t i = 0; i < c.size; ++i)
            endpoints.push_back({"127.0.0.1", c.live == i ? answering.port : dropping[i % dropping.size()]->port});
        RaceLimits limits;
        limits.connect_ms = 1500;
        ReachRace race(endpoints, limits);
        // The sockets this process holds, sampled while the race runs.
        const int before = opensockets();
        std::atomic<bool> racing{true};
        std::atomic<int> most{before};
        std::thread sampler([&] {
            while (racing) {
                most = std::max(most.load(), opensockets());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto started = std::chrono::steady_clock::now();
        std::size_t silent = 0, answered = 0;
        for (std::size_t i = 0; i < c.size; ++i) {
            if (auto f = race.silent(i)) {
                ++silent;
                if (c.live) {
                    EXPECT_EQ(f->text.find("within 1.5 s"), std::string::npos)
                        << "endpoint " << i << " was judged before the live host answered, not at the deadline: "
                        << f->text;
                }
            } else if (c.live && i > *c.live) {
                // Beyond the live host nothing was judged; such hosts are asked again when their turn comes.
            } else {
                ++answered;
                EXPECT_TRUE(c.live == i || i + 1 == c.size) << "endpoint " << i;
            }
            if (c.live == i)
                break;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                started);
        racing = false;
        sampler.join();
        // The attempts' own sockets, the pair libcurl wakes itself with, and the answering host's end of the
        // connection it took (it serves in this process).
        EXPECT_LE(most - before, static_cast<int>(limits.sockets) + 2 + (c.live ? 1 : 0));
        EXPECT_GT(most - before, c.size > 40 ? 8 : 0) << "the sampler saw the race's sockets";
        EXPECT_EQ(silent, c.live ? *c.live : c.size) << "every silent host before the live one is skipped";
        // One deadline for the whole pool, not one per host (generous: the machine may be loaded).
        EXPECT_LT(took.count(), 2 * limits.connect_ms + 500);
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
    Spot dropping(Kind::Dropping), proxiedspot(Kind::Mute), mute(Kind::Mute), answering(Kind::Answering);
    ReachRace race({{"localhost", dropping.port},
                    {"127.0.0.1", proxiedspot.port},
                    {"localhost", mute.port},
                    {"localhost", answering.port}},
                   quick());
    const auto first = race.silent(0);
    EXPECT_TRUE(first.has_value()) << "the dropping host is skipped";
    EXPECT_FALSE(race.silent(1).has_value()) << "a proxied host is tried as usual";
    EXPECT_TRUE(race.silent(2).has_value()) << "the mute host that goes direct was raced";
    EXPECT_FALSE(race.silent(3).has_value());
    EXPECT_EQ(proxiedspot.taken(), 0) << "the race never contacts a proxied host";
    EXPECT_EQ(mute.taken(), 1);

    ProxyEnv all({{"https_proxy", "http://127.0.0.1:9"}});
    ReachRace none({{"localhost", dropping.port}, {"localhost", mute.port}}, quick());
    EXPECT_FALSE(none.silent(0).has_value()) << "through a proxy, nothing is raced";
    EXPECT_EQ(mute.taken(), 0);
}

} // namespace
} // namespace kelmora
