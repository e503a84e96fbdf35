#include "platform/reach.h"

#include <fcntl.h>
#include <memory>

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

} // namespace
} // namespace kelmora
