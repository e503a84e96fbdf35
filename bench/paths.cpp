// The in-process figures of bench/run, each sampled interleaved with its floor:
//   connect   the Connect action on a running guest up to the viewer's exec, and the pauses it must make
//   refresh   requests and new connections per refresh of the desktop list window
//   failover  a login whose first host refuses, or takes no connection at all, and the same login without it
//   race      logins against pools of silent hosts (2, 50, 1,000), and one live host among 50 silent ones
// One line per sample: "<figure> <floor|ours> <value>". Usage: kelmora_benchpaths FAKEVIEWER [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <ctime>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/settings.h"
#include "cluster/auth.h"
#include "cluster/client.h"
#include "screens/actions.h"
#include "platform/clock.h"
#include "pvesim/pvesim.h"
#include "screens/vmwindow.h"

using namespace kelmora;

namespace {

const char *const TOKEN = "5d0c1e0a-3b7e-4f4e-9f62-0a8c2b7d9e41";

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sample(const char *figure, const char *which, double value) {
    std::printf("%s %s %.6f\n", figure, which, value);
    std::fflush(stdout);
}

pvesim::Scenario cluster(int guests) {
    pvesim::Scenario sc;
    sc.authdelay = 0;
    pvesim::Node n;
    n.name = "pve1";
    sc.nodes = {n};
    for (int i = 0; i < guests; ++i) {
        pvesim::Guest g;
        g.vmid = 100 + i;
        g.name = "desktop-" + std::to_string(i);
        g.node = "pve1";
        g.status = "running";
        sc.guests.push_back(g);
    }
    pvesim::User alice;
    alice.userid = "alice@pve";
    alice.password = "alice-pw";
    sc.users = {alice};
    pvesim::Token t;
    t.tokenid = "bench@pve!paths";
    t.secret = TOKEN;
    sc.tokens = {t};
    return sc;
}

void tokenlogin(pvesim::Simulator &sim) {
    Credentials c;
    c.form = Credentials::Form::Token;
    c.tokenname = "paths";
    c.tokenvalue = TOKEN;
    G.proxmox = *opensession("127.0.0.1", sim.port(), "bench@pve", anycertificate(), c);
}

// The Connect action on a running guest, from the call to the viewer's exec; the floor is the pauses the
// action makes on the way: 0.2 s after the status reads, and the status popup's 10 ms event pass and 0.15 s.
void connectpath(const char *fakeviewer, int runs) {
    pvesim::Simulator sim(cluster(1));
    sim.start();
    tokenlogin(sim);
    G.vvcmd = fakeviewer;
    G.kiosk = false;
    G.fullscreen = false;
    const std::string stamp = "/tmp/kelmora-bench-stamp-" + std::to_string(getpid());
    setenv("KELMORA_BENCH_STAMP", stamp.c_str(), 1);
    for (int i = 0; i < runs + 1; ++i) {
        double t0 = monotonic();
        sleepfor(0.2);
        QEventLoop loop;
        QTimer::singleShot(10, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        sleepfor(0.15);
        const double floor = monotonic() - t0;

        std::remove(stamp.c_str());
        t0 = monotonic();
        runvmaction("pve1", "100", "qemu", Action::Connect);
        double execat = 0;
        std::ifstream(stamp) >> execat;
        if (i > 0) { // the first run warms the connection and the window code
            sample("connect", "floor", floor);
            sample("connect", "ours", execat > 0 ? execat - t0 : -1);
        }
    }
    std::remove(stamp.c_str());
    G.proxmox.reset();
}

// The desktop list window of 200 desktops refreshing: a clock that jumps 5.5 s at every look makes each pass
// of its loop refresh; the window is closed after `refreshes` of them.
void refreshes(int refreshes) {
    pvesim::Simulator sim(cluster(200));
    sim.start();
    tokenlogin(sim);
    long requests0 = 0, connections0 = 0;
    int calls = 0;
    double fake = 1000;
    kelmora::clock().now = [&] {
        ++calls;
        if (calls == 1) { // the window is open: both first fetches are done
            requests0 = sim.requests();
            connections0 = sim.connections();
        }
        // Each refreshing pass looks twice; after the last one, time stands still and the window closes.
        if (calls <= 1 + 2 * refreshes) {
            fake += 5.5;
        } else {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    QTimer::singleShot(0, w, [w] { w->close(); });
        }
        return fake;
    };
    showvms();
    resetclock();
    sample("refresh", "ours", static_cast<double>(sim.requests() - requests0) / refreshes);
    sample("refresh-connections", "ours", static_cast<double>(sim.connections() - connections0) / refreshes);
    G.proxmox.reset();
}

// A loopback port that takes no connection: backlog 0 and one connection waiting in its accept queue.
struct DroppingPort {
    int fd = -1, filler = -1, port = 0;
    DroppingPort() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        filler = socket(AF_INET, SOCK_STREAM, 0);
        connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~DroppingPort() {
        close(filler);
        close(fd);
    }
};

int refusingport() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

HostPoolEntry entry(int port) {
    HostPoolEntry e;
    e.host = "127.0.0.1";
    e.port = port;
    return e;
}

// A password login with a bad host first in the shuffled order, against the same login with that host absent.
void failover(const char *figure, int badport, int runs) {
    pvesim::Simulator sim(cluster(1));
    sim.start();
    auto login = [&](std::vector<HostPoolEntry> pool) {
        HostGroup g;
        g.verify_ssl = false;
        g.hostpool = std::move(pool);
        G.hosts.set("DEFAULT", g);
        G.current_hostset = "DEFAULT";
        const double t0 = monotonic();
        Login r = pveauth(*currentgroup(), "alice", std::string("alice-pw"));
        const double took = monotonic() - t0;
        const bool badfirst = r.order.front().port == badport;
        return std::make_pair(r.session ? took : -1.0, badfirst);
    };
    login({entry(sim.port())}); // warms the TLS library
    for (int i = 0; i < runs; ++i) {
        sample(figure, "floor", login({entry(sim.port())}).first);
        // The pool's order is shuffled in each login; only logins that met the bad host first count.
        for (;;) {
            auto [took, badfirst] = login({entry(badport), entry(sim.port())});
            if (badfirst) {
                sample(figure, "ours", took);
                break;
            }
        }
    }
}

// Pools of hosts that take no connection, of several sizes: the time to the failed login, and with one live host
// at a random place among 50 silent ones, the time to the session.
void races(int runs) {
    pvesim::Simulator sim(cluster(1));
    sim.start();
    // Every attempt at a dropping port stays unanswered, so a few serve a pool of any size.
    std::vector<std::unique_ptr<DroppingPort>> dropping;
    for (int k = 0; k < 8; ++k)
        dropping.push_back(std::make_unique<DroppingPort>());
    auto login = [&](std::size_t silent, bool live) {
        HostGroup g;
        g.verify_ssl = false;
        for (std::size_t i = 0; i < silent; ++i)
            g.hostpool.push_back(entry(dropping[i % dropping.size()]->port));
        if (live)
            g.hostpool.push_back(entry(sim.port()));
        G.hosts.set("DEFAULT", g);
        G.current_hostset = "DEFAULT";
        const double t0 = monotonic();
        Login r = pveauth(*currentgroup(), "alice", std::string("alice-pw"));
        const double took = monotonic() - t0;
        return static_cast<bool>(r.session) == live ? took : -1.0;
    };
    login(0, true); // warms the TLS library
    for (int i = 0; i < runs; ++i) {
        sample("race-silent-2", "ours", login(2, false));
        sample("race-silent-50", "ours", login(50, false));
        sample("race-silent-1000", "ours", login(1000, false));
        sample("race-live-50", "ours", login(50, true));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FAKEVIEWER [RUNS]\n", argv[0]);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QApplication app(argc, argv);
    connectpath(argv[1], runs);
    refreshes(runs);
    failover("failover-refused", refusingport(), runs);
    {
        DroppingPort dropping;
        failover("failover-dropping", dropping.port, runs);
    }
    races(runs);
    return 0;
}
