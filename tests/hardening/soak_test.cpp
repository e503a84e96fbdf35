// A desktop list left open through many refreshes while the cluster changes under it: guests come and go,
// are renamed, move between nodes and are locked, connections drop now and then and login tickets expire
// quickly. The window must keep refreshing and connecting, and its memory must not grow.

#include <QElapsedTimer>

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "hardening/flows.h"

namespace kelmora::test {
namespace {

// Resident memory of this process in kB.
long residentkb() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

class Soak : public FlowTest {};

TEST_F(Soak, DesktopListThroughManyRefreshesAndChanges) {
    // One clock for Kelmora and the simulator, so that the short ticket lifetime passes between refreshes.
    auto t = std::make_shared<std::atomic<double>>(1.75e9);
    clock().now = [t] { return t->load(); };
    clock().sleep = [t](double s) { *t = t->load() + s; };
    startcluster([t](pvesim::Scenario &sc) {
        sc.now = [t] { return t->load(); };
        sc.ticketlifetime = 90;
        sc.taskpolls = 1;
        sc.spice.ticketlifetime = 5;
    });
    defaultlimits().renew_after_s = 45;
    G.proxmox.reset();
    auto s = opensession("127.0.0.1", sim->port, "alice@pve", anycertificate(), password("alice-pw"));
    ASSERT_TRUE(s) << error_full(s.failure);
    G.proxmox = *s;
    G.show_reset = true;

    constexpr int cycles = 2000, warmup = 200;
    int cycle = 0, connects = 0;
    long startkb = 0, endkb = 0;
    std::size_t rebuilt = 0;
    Window *last = nullptr;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        Window *w = nullptr;
        for (Window *o : openwindows())
            if (!o->isclosed() && o->element("Logout"))
                w = o;
        if (!w || !openpopups().empty() || findwindow("Message"))
            return;
        if (w != last)
            ++rebuilt, last = w;
        if (cycle == warmup)
            startkb = residentkb();
        if (cycle >= cycles) {
            endkb = residentkb();
            click(*w, "Logout");
            user.stop();
            return;
        }
        const int i = cycle++;
        sim->sim.change([i](pvesim::Scenario &sc) {
            switch (i % 6) {
            case 0: { // a guest joins, and the previous newcomer leaves
                pvesim::Guest g;
                g.vmid = 200 + i % 30;
                g.name = "new" + std::to_string(i);
                g.node = "pve1";
                std::erase_if(sc.guests, [](const pvesim::Guest &x) { return x.vmid >= 200; });
                sc.guests.push_back(g);
                break;
            }
            case 1:
                sc.guests[0].name = "desk100-" + std::to_string(i);
                break;
            case 2:
                sc.guests[1].node = sc.guests[1].node == "pve1" ? "pve2" : "pve1";
                break;
            case 3:
                if (sc.guests[0].lock)
                    sc.guests[0].lock.reset();
                else
                    sc.guests[0].lock = "backup";
                break;
            case 4:
                sc.guests[0].status = "stopped";
                break;
            default:
                break;
            }
        });
        if (i % 7 == 0 || i % 11 == 0) {
            // Broken off in the answer (which no client retries) or closed before it (which one may).
            pvesim::Fault drop;
            drop.cut = i % 7 == 0;
            drop.drop = !drop.cut;
            drop.times = 1;
            sim->sim.setfault("GET", "^cluster/resources$", drop);
        }
        *t = t->load() + 6; // past the refresh interval
        if (i % 10 == 5 && w->element("-CONN|100-")) {
            ++connects;
            click(*w, "-CONN|100-");
        } else if (i % 25 == 12 && w->element("-RESET|101-")) {
            click(*w, "-RESET|101-");
        } else {
            presskey(*w, Qt::Key_Shift); // any event ends the window's wait, so the next pass refreshes
        }
    });
    user.start();
    testing::internal::CaptureStdout();
    QElapsedTimer elapsed;
    elapsed.start();
    showvms();
    const std::string out = testing::internal::GetCapturedStdout();
    user.stop();

    std::cout << "resident memory after " << warmup << " cycles: " << startkb << " kB, after " << cycles
              << ": " << endkb << " kB (" << elapsed.elapsed() / 1000.0 << " s, " << rebuilt << " windows, "
              << connects << " connects)\n";
    RecordProperty("rss_start_kb", std::to_string(startkb));
    RecordProperty("rss_end_kb", std::to_string(endkb));
    EXPECT_EQ(cycle, cycles);
    EXPECT_GT(rebuilt, static_cast<std::size_t>(cycles / 6)) << "the window was not rebuilt as guests changed";
    EXPECT_GE(connects, cycles / 20);
    EXPECT_TRUE(viewerstarted());
    // The dropped connections were told on standard output, and nothing else went wrong.
    EXPECT_NE(out.find("Encountered error when querying proxmox: "), std::string::npos);
    // Messages come only from actions that the changing cluster refused (a lock, a guest that moved on or
    // stopped meanwhile), and each is one of the actions' own.
    for (const Box &b : boxes) {
        bool known = false;
        for (const char *m : {"Unable to start VM, please ", "Unable to stop VM, please ",
                              "Unable to read the status of VM ", "Unable to connect to VM "})
            known = known || b.text.rfind(m, 0) == 0;
        EXPECT_TRUE(known) << b.text;
    }
    // Growth beyond noise: a leak of a dozen kB per refresh would show here. AddressSanitizer keeps freed memory
    // in quarantine (hundreds of MB), so there only its own leak check counts.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool sanitized = true;
#elif defined(__has_feature)
    constexpr bool sanitized = __has_feature(address_sanitizer);
#else
    constexpr bool sanitized = false;
#endif
    if (!sanitized) {
        EXPECT_LT(endkb - startkb, 20 * 1024);
    }
}

} // namespace
} // namespace kelmora::test
