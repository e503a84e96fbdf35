#pragma once

// The whole user flows against the simulator, played by a timer as a user would: the login window (typing
// and pressing "Log In"), and the desktop list window (pressing a row's button and, once the window is idle
// again, "Logout"). Message boxes are answered and recorded by the desktop fixture.

#include <QElapsedTimer>

#include <string>

#include "cluster/auth.h"
#include "desktops/desktopfixture.h"
#include "screens/loginwindow.h"
#include "screens/vmwindow.h"
#include "uidriver.h"

namespace kelmora::test {

class FlowTest : public DesktopTest {
  protected:
    enum class Flow { PasswordLogin, TokenLogin, Connect, Reset };

    struct Login {
        std::string user = "alice", password = "alice-pw";
        std::function<std::string()> code; // the one-time code, typed when the group asks for one
    };
    Login login;

    // The login group for the password or token form, against the simulator.
    void usegroup(bool tokenform) {
        HostGroup g;
        g.totp = static_cast<bool>(login.code);
        g.hostpool = {{"127.0.0.1", sim->port}};
        g.verify_ssl = false;
        g.user = tokenform ? "kiosk" : ""; // the user types the name into an empty field
        if (tokenform)
            g.token_name = "desk", g.token_value = tokensecret;
        G.hosts.set("DEFAULT", g);
        G.current_hostset = "DEFAULT";
    }

    // Runs one flow while a timer plays the user: fill in and press "Log In", or press the row's button and,
    // once the window is idle again, "Logout" (or close the login window).
    struct Run {
        bool returned = false;
        bool loggedin = false;
        std::string out;
        double seconds = 0;
    };
    Run play(Flow flow) {
        Run run;
        int step = 0;
        long seen = 0;          // requests the cluster had seen when the row's button was pressed
        std::size_t told = 0;   // messages shown by then
        bool rescued = false;
        QElapsedTimer clock;
        const std::string button = flow == Flow::Reset ? "-RESET|" : "-CONN|";
        QTimer user;
        user.setInterval(5);
        QObject::connect(&user, &QTimer::timeout, [&] {
            // A flow that does not come back is a failure; closing its windows lets the test go on.
            if (clock.elapsed() > 90000) {
                if (!rescued)
                    ADD_FAILURE() << "the flow did not come back within 90 s";
                rescued = true;
                for (Window *w : openwindows())
                    closebytitlebar(*w);
                return;
            }
            for (Window *w : openwindows()) {
                if (w->isclosed() || w->options().title != G.title)
                    continue;
                const bool idle = openpopups().empty() && !findwindow("Message") && !findwindow("INI debug");
                if (w->element("Log In")) {
                    if (step == 0) {
                        typetext(*w, "-username-", login.user);
                        typetext(*w, "-password-", login.password);
                        if (w->element("-totp-") && login.code)
                            typetext(*w, "-totp-", login.code());
                        click(*w, "Log In");
                        step = 1;
                    } else if (step == 1 && idle && !boxes.empty()) {
                        closebytitlebar(*w);
                        step = 2;
                    }
                } else if (w->element("Logout")) {
                    if (step == 0) {
                        // The first row's button, whatever id the cluster gave its desktop.
                        std::string key;
                        for (QWidget *e : w->widget()->findChildren<QWidget *>()) {
                            const std::string ev = e->property("kelmora_event").toString().toStdString();
                            if (key.empty() && ev.rfind(button, 0) == 0)
                                key = ev;
                        }
                        seen = key.empty() ? -1 : sim->sim.requests();
                        told = boxes.size();
                        if (!key.empty())
                            click(*w, key);
                        step = 1;
                    } else if (step == 1 && idle && (sim->sim.requests() > seen || boxes.size() > told)) {
                        click(*w, "Logout");
                        step = 2;
                    }
                }
            }
        });
        user.start();
        testing::internal::CaptureStdout();
        clock.start();
        if (flow == Flow::PasswordLogin || flow == Flow::TokenLogin) {
            usegroup(flow == Flow::TokenLogin);
            run.loggedin = loginwindow() == LoginOutcome::LoggedIn;
        } else {
            if (!G.proxmox) {
                auto s = opensession("127.0.0.1", sim->port, "alice@pve", anycertificate(), password("alice-pw"));
                EXPECT_TRUE(s) << error_full(s.failure);
                if (s)
                    G.proxmox = *s;
            }
            if (G.proxmox)
                showvms();
        }
        run.returned = true;
        run.seconds = clock.elapsed() / 1000.0;
        run.out = testing::internal::GetCapturedStdout();
        user.stop();
        return run;
    }
};

} // namespace kelmora::test
