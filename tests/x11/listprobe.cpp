// Runs the desktop list window on a real display against a simulated cluster whose desktops are renamed again
// and again, so that the window is rebuilt every half second or so. Says on standard output when the first
// window is drawn (its size and place) and after each rebuild, and presses "Logout" after the last one.
//
//     kelmora_listprobe ROWS REBUILDS
#include <QApplication>
#include <QPalette>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/settings.h"
#include "cluster/client.h"
#include "platform/clock.h"
#include "pvesim/pvesim.h"
#include "screens/vmwindow.h"
#include "ui/window.h"

using namespace kelmora;

namespace {

double realnow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void say(const char *format, int a = 0, int b = 0, int c = 0, int d = 0) {
    std::printf(format, a, b, c, d);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    // Colours that the screen otherwise never shows: the driver tells the drawn list by its pixels.
    QPalette palette = QApplication::palette();
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
        palette.setColor(role, QColor(255, 255, 0));
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, QColor(0, 0, 255));
    QApplication::setPalette(palette);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rebuilds = argc > 2 ? std::atoi(argv[2]) : 10;

    pvesim::Scenario sc;
    sc.version = "8";
    sc.authdelay = 0;
    pvesim::Node node;
    node.name = "pve1";
    sc.nodes = {node};
    for (int i = 0; i < rows; ++i) {
        pvesim::Guest g;
        g.vmid = 100 + i, g.name = "desktop-a-" + std::to_string(i), g.node = "pve1", g.status = "running";
        sc.guests.push_back(g);
    }
    pvesim::Token token;
    token.tokenid = "probe@pve!list", token.secret = "probe-secret";
    sc.tokens = {token};
    pvesim::Simulator sim(sc);
    const int port = sim.start();
    Credentials creds;
    creds.form = Credentials::Form::Token, creds.tokenname = "list", creds.tokenvalue = "probe-secret";
    auto session = opensession("127.0.0.1", port, "probe@pve", anycertificate(), creds);
    if (!session) {
        std::fprintf(stderr, "listprobe: %s\n", session.failure.text.c_str());
        return 1;
    }
    G.proxmox = *session;
    G.title = "Frames";
    G.show_reset = true;
    // The list refreshes every 5 s of its clock: here some 0.4 s.
    const double start = realnow();
    kelmora::clock().now = [start] { return (realnow() - start) * 12.0; };

    // Each rebuild is answered by the next rename; the window's size stays the same (names of equal length).
    Window *shown = nullptr;
    int done = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto open = openwindows();
        if (open.empty())
            return;
        Window *w = open.back();
        QWindow *handle = w->widget()->windowHandle();
        if (w == shown || !handle || !handle->isExposed())
            return;
        const QRect g = w->widget()->geometry(); // the window's inside, on the screen
        if (!shown) {
            say("SHOWN %d %d %d %d\n", g.x(), g.y(), g.width(), g.height());
        } else {
            ++done;
            say("REBUILT %d %d\n", g.x(), g.y());
        }
        shown = w;
        if (done >= rebuilds) {
            QTimer::singleShot(300, [w] {
                if (QWidget *b = w->element("Logout"))
                    QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
            });
            return;
        }
        const char *letter = done % 2 ? "a" : "b";
        sim.change([letter](pvesim::Scenario &s) {
            for (auto &g : s.guests)
                g.name = std::string("desktop-") + letter + "-" + std::to_string(g.vmid - 100);
        });
    });
    watch.start(5);
    showvms();
    say("DONE %d\n", done);
    G.proxmox.reset();
    return done >= rebuilds ? 0 : 1;
}
