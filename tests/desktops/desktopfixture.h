#pragma once

// A logged-in session against the simulated cluster, a recording clock, a fake viewer first on the search
// path, recording stand-ins for the windows an action opens (for the logic), and, for the screens' flows,
// a watcher that answers every message box and closes every debug window while recording them.

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cluster/simcluster.h"
#include "desktops/viewer.h"
#include "platform/clock.h"
#include "testsupport.h"
#include "ui/window.h"
#include "uidriver.h"

namespace kelmora::test {

inline std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The texts of the status popups open right now.
inline std::vector<std::string> openpopups() {
    std::vector<std::string> out;
    for (Window *w : openwindows())
        if (!w->isclosed() && w->element("-TXT-"))
            out.push_back(textof(*w, "-TXT-"));
    return out;
}

struct Pause {
    double seconds;
    std::vector<std::string> popups; // open while pausing
    bool operator==(const Pause &) const = default;
};

struct Box {
    std::string text;
    std::vector<std::string> popups; // status popups still open when the box appeared
    size_t pausesbefore = 0;         // pauses made before it appeared
};

class DesktopTest : public Fresh {
  protected:
    void SetUp() override {
        Fresh::SetUp();
        defaultlimits().read_ms = 5000;
        ASSERT_TRUE(dir.isValid());
        // The fake viewer records its arguments, its input, its pid, its XDG_CONFIG_HOME and the viewer settings
        // file there; it stays alive when asked to.
        const std::string d = dir.path().toStdString();
        std::ofstream(d + "/remote-viewer") << "#!/bin/sh\n"
                                               "printf '%s\\n' \"$@\" > '"
                                            << d << "/args.tmp'\ncat > '" << d << "/stdin'\necho $$ > '" << d
                                            << "/pid'\nprintf '%s' \"${XDG_CONFIG_HOME-(unset)}\" > '" << d
                                            << "/confighome'\ncat \"$XDG_CONFIG_HOME/virt-viewer/settings\" > '" << d
                                            << "/settings' 2>/dev/null\nmv '" << d << "/args.tmp' '" << d << "/args'\n"
                                            << "[ -f '" << d << "/stay' ] && exec sleep 60\nexit 0\n";
        std::system(("chmod 700 '" + d + "/remote-viewer'").c_str());
        oldpath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (d + ":" + oldpath).c_str(), 1);
        G.vvcmd = "remote-viewer";

        clock().now = [this] { return virtualtime; };
        clock().sleep = [this](double s) {
            std::vector<std::string> open = openpopups();
            open.insert(open.end(), statuses.begin(), statuses.end());
            pauses.push_back({s, open});
            virtualtime += s;
            if (onpause)
                onpause(pauses.back());
        };

        watcher.setInterval(5);
        QObject::connect(&watcher, &QTimer::timeout, [this] { answerwindows(); });
        watcher.start();
    }

    void TearDown() override {
        watcher.stop();
        for (long long pid : viewerpids())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        setenv("PATH", oldpath.c_str(), 1);
        G.proxmox.reset();
        sim.reset();
        Fresh::TearDown();
    }

    // Starts the cluster and logs in as a user who may use every guest.
    void startcluster(const std::function<void(pvesim::Scenario &)> &edit = {}) {
        pvesim::Scenario sc = smallcluster();
        if (edit)
            edit(sc);
        sim = std::make_unique<SimHost>(sc);
        auto s = opensession("127.0.0.1", sim->port, "alice@pve", anycertificate(), password("alice-pw"));
        ASSERT_TRUE(s) << error_full(s.failure);
        G.proxmox = *s;
    }

    std::vector<pvesim::Logged> requests(const std::string &method, const std::string &path) const {
        return requeststo(sim->sim, method, path);
    }

    std::string viewerfile(const char *name) const { return slurp(dir.filePath(name).toStdString()); }
    bool viewerstarted() const { return QFile::exists(dir.filePath("args")); }
    std::set<long long> viewerpids() const {
        std::set<long long> out;
        std::istringstream in(viewerfile("pid"));
        for (long long p; in >> p;)
            out.insert(p);
        return out;
    }
    void viewerstays() { std::ofstream(dir.filePath("stay").toStdString()) << "1"; }

    // Stand-ins for the status popups and the debug window: the open ones are in `statuses`, every debug
    // window's text in `debugwindows`.
    ActionWindows recorder() {
        ActionWindows w;
        w.status = [this](const std::string &text) {
            statuses.push_back(text);
            statuslog.push_back("open " + text + (viewerstarted() ? " after the viewer" : ""));
            return std::function<void()>([this, text] {
                statuslog.push_back("close " + text + (viewerstarted() ? " after the viewer" : ""));
                auto it = std::find(statuses.begin(), statuses.end(), text);
                if (it != statuses.end())
                    statuses.erase(it);
            });
        };
        w.debugwindow = [this](const std::string &text) {
            debugwindows.push_back(text);
            viewerranduringdebug = viewerranduringdebug || viewerstarted() || !statuses.empty();
        };
        return w;
    }

    // Pauses other than the status popup's own drawing pause.
    std::vector<Pause> actionpauses() const {
        std::vector<Pause> out;
        for (const Pause &p : pauses)
            if (p.seconds != 0.15)
                out.push_back(p);
        return out;
    }

    QTemporaryDir dir;
    std::string oldpath;
    std::unique_ptr<SimHost> sim;
    double virtualtime = 1000;
    std::vector<Pause> pauses;
    std::vector<std::string> statuses;  // status popups open through recorder()
    std::vector<std::string> statuslog; // "open {text}", "close {text}", in order
    std::function<void(const Pause &)> onpause;
    std::vector<Box> boxes;
    std::vector<std::string> debugwindows;
    bool viewerranduringdebug = false;
    QTimer watcher;

  private:
    void answerwindows() {
        // Marked on the widget: a new window may reuse an old one's address, never its widget object.
        for (Window *w : openwindows()) {
            if (w->isclosed() || !w->widget() || w->widget()->property("kelmora-test-seen").toBool())
                continue;
            w->widget()->setProperty("kelmora-test-seen", true);
            if (w->options().title == "INI debug") {
                for (QPlainTextEdit *t : w->widget()->findChildren<QPlainTextEdit *>())
                    debugwindows.push_back(t->toPlainText().toStdString());
                viewerranduringdebug = viewerranduringdebug || viewerstarted() || !openpopups().empty();
                closebytitlebar(*w);
            } else if (w->options().title == "Message" && w->element("OK")) {
                std::string text;
                for (QLabel *l : w->widget()->findChildren<QLabel *>())
                    text += l->text().toStdString();
                boxes.push_back({text, openpopups(), pauses.size()});
                click(*w, "OK");
            }
        }
    }
};

} // namespace kelmora::test
