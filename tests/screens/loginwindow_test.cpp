/*
 * Tests the login step at two levels. The layout tests read the rows that setmainlayout builds
 * from the settings in G, without opening a window. The flow tests call loginwindow() against
 * simulated clusters in this process; as that call returns only when the step is over, each test
 * first registers watchers with whenwindow, which act on a window once it appears, and checks the
 * outcome afterwards. Settings, the session in G.proxmox and several limits are shared by the
 * whole process, so fixtures and loops put them back between runs.
 */
#include "screens/loginwindow.h"
#include "ui/popups.h"

#include <algorithm>
#include <sstream>

#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <map>

#include "base/settings.h"
#include "cluster/client.h"
#include "cluster/simcluster.h"
#include "testsupport.h"
#include "tlsfixture.h"
#include "uidriver.h"

namespace kelmora {
namespace {

using LoginLayoutTest = test::Fresh;

// A token sets both its name and its value. For the reset command, nullopt (not configured) and an
// empty string (configured but blank) are kept apart, so that both can be tested.
HostGroup group(const std::string &user = "", bool token = false, bool totp = false,
                std::optional<std::string> reset = std::nullopt) {
    HostGroup g;
    g.user = user;
    if (token) {
        g.token_name = "desk";
        g.token_value = "secret";
    }
    g.totp = totp;
    g.pwresetcmd = reset;
    return g;
}

// A row is known by its first element. The button row collapses to one marker because its texts
// are compared separately through buttons().
std::vector<std::string> labels(const Layout &l) {
    std::vector<std::string> out;
    for (const auto &row : l)
        out.push_back(row[0].type == ElementType::Button ? "(buttons)" : row[0].text);
    return out;
}

// Relies on the buttons being the last row of the layout.
std::vector<std::string> buttons(const Layout &l) {
    std::vector<std::string> out;
    for (const auto &e : l.back())
        out.push_back(e.text);
    return out;
}

// In kiosk mode there is no Cancel button, so the window offers no way out by button. An empty
// reset command counts as none and adds no button.
TEST_F(LoginLayoutTest, RowsFollowTheGroupAndSettings) {
    struct Case {
        const char *name;
        int groups;
        HostGroup g;
        bool kiosk;
        std::vector<std::string> rows;
        std::vector<std::string> buttons;
    } cases[] = {
        {"plain", 1, group(), false, {"VDI Login", "Username", "Password", "(buttons)"}, {"Log In", "Cancel"}},
        {"groups",
         2,
         group(),
         false,
         {"VDI Login", "Server Group:", "Username", "Password", "(buttons)"},
         {"Log In", "Cancel"}},
        {"totp",
         1,
         group("", false, true),
         false,
         {"VDI Login", "Username", "Password", "OTP Key", "(buttons)"},
         {"Log In", "Cancel"}},
        {"kiosk reset",
         1,
         group("", false, false, "passwd-reset"),
         true,
         {"VDI Login", "Username", "Password", "(buttons)"},
         {"Log In", "Password Reset"}},
        {"empty reset",
         1,
         group("", false, false, ""),
         false,
         {"VDI Login", "Username", "Password", "(buttons)"},
         {"Log In", "Cancel"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Kiosk mode and the second group would otherwise carry over into the next case.
        resetsettings();
        G.kiosk = c.kiosk;
        G.hosts.set("DEFAULT", c.g);
        // A second group is what brings in the "Server Group:" row; with a single group there is
        // nothing to choose.
        if (c.groups > 1)
            G.hosts.set("lab", c.g);
        Layout l = setmainlayout();
        EXPECT_EQ(labels(l), c.rows);
        EXPECT_EQ(buttons(l), c.buttons);
        // Return triggers the first button, so the login button has to stay in front of the
        // others.
        EXPECT_TRUE(l.back()[0].bindreturn);
        for (const auto &b : l.back())
            EXPECT_EQ(b.font, (Font{"Helvetica", 14}));
    }
}

// With two groups and an OTP group selected, every optional row is present: title, group, user
// name, password, OTP key and buttons make six. The indices below follow that order.
TEST_F(LoginLayoutTest, InputsAndTheirStates) {
    G.hosts.set("office", group("kiosk", true, true));
    G.hosts.set("lab", group("alice"));
    G.current_hostset = "office";
    Layout l = setmainlayout();
    ASSERT_EQ(l.size(), 6u);
    const Element &combo = l[1][1];
    EXPECT_EQ(combo.type, ElementType::Combo);
    EXPECT_EQ(combo.key, "-group-");
    // The drop-down keeps the order in which the groups were set: "office" comes before "lab"
    // although it sorts after it.
    EXPECT_EQ(combo.values, (std::vector<std::string>{"office", "lab"}));
    EXPECT_EQ(combo.text, "office");
    EXPECT_EQ(l[1][0].width, 12);
    EXPECT_EQ(l[1][0].font, (Font{"Helvetica", 12}));

    const Element &user = l[2][1], &password = l[3][1], &totp = l[4][1];
    EXPECT_EQ(user.key, "-username-");
    EXPECT_EQ(user.text, "kiosk");
    EXPECT_TRUE(user.readonly); // a token login
    EXPECT_EQ(password.key, "-password-");
    EXPECT_EQ(password.mask, '*');
    // The group holds a token secret, but nothing of it may show up in the password field.
    EXPECT_TRUE(password.text.empty());
    EXPECT_TRUE(password.readonly);
    EXPECT_EQ(totp.key, "-totp-");
    // The OTP field stays open for typing even though the token locks user name and password.
    EXPECT_FALSE(totp.readonly);

    // Token fields without a user are no token login: the fields stay editable.
    G.hosts.set("office", group("", true));
    // This replaces the rows that the references above point into, so the checks from here on
    // index the new layout instead of using user or password.
    l = setmainlayout();
    EXPECT_FALSE(l[2][1].readonly);
    EXPECT_FALSE(l[3][1].readonly);
}

} // namespace
} // namespace kelmora

// ---- The running login window against a simulated cluster ----

namespace kelmora {
namespace {

// The texts a window shows in its labels, joined by newlines.
std::string labeltexts(Window &w) {
    std::string out;
    // Each label adds a newline, the last one too, so a box with the single text "x" reads as
    // "x\n". The expected texts below end in a newline for this reason.
    for (QLabel *l : w.widget()->findChildren<QLabel *>())
        out += l->text().toStdString() + "\n";
    return out;
}

// Asks for the OK button as well as the title, so that a match is a window the handler can close
// by clicking OK.
test::Match messagebox() {
    return [](Window &w) { return w.options().title == "Message" && w.element("OK"); };
}

// Runs the login window against a simulated cluster on a loopback port. The limits belong to the
// process, not to the fixture, so TearDown has to restore them for the tests that follow.
class LoginFlowTest : public test::Fresh {
  protected:
    void SetUp() override {
        test::Fresh::SetUp();
        // Keeps attempts at unreachable hosts short. defaultlimits() gives a reference, so the
        // assignment changes the limits that the login itself uses.
        defaultlimits().connect_ms = 500;
    }
    void TearDown() override {
        // Ends the session while the simulated cluster still runs: the cluster is a member and
        // goes away only after TearDown.
        G.proxmox.reset();
        defaultlimits() = Limits{};
        test::Fresh::TearDown();
    }
    // Returns the group stored in G.hosts, not a copy, so a test can add a user, a token or a
    // reset command to it afterwards. Certificate checks are off because the simulator's
    // certificate is self-signed; tests about trust switch them on again.
    HostGroup &addgroup(const std::string &name, int port) {
        HostGroup g;
        g.verify_ssl = false;
        HostPoolEntry e;
        e.host = "127.0.0.1";
        e.port = port;
        g.hostpool = {e};
        return G.hosts.set(name, g);
    }
    // Created anew for each test, so the requests counted in one test do not include those of
    // another.
    test::SimHost cluster{test::smallcluster()};
};

TEST_F(LoginFlowTest, SingleTokenGroupLogsInWithoutAWindow) {
    HostGroup &g = addgroup("DEFAULT", cluster.port);
    g.user = "kiosk";
    g.token_name = "desk";
    g.token_value = test::tokensecret;
    // Cancelled once the login returns, so its limit only has to outlast a login on a busy machine.
    auto window = test::whenwindow(
        test::titled("VDI Login"), [](Window &) {}, 30000);
    // The popup is closed by the login itself, so the handler has nothing to do; matching is all
    // that counts.
    auto popup = test::whenwindow(
        test::having("-TXT-"), [](Window &) {}, 2000);
    EXPECT_EQ(loginwindow(), LoginOutcome::LoggedIn);
    EXPECT_TRUE(G.proxmox);
    EXPECT_TRUE(popup.matched()); // "Please wait, authenticating..."
    EXPECT_FALSE(window.matched());
    // The login window did not appear, so this watcher is still waiting and has to be withdrawn
    // before the second login.
    window.cancel();
    EXPECT_TRUE(openwindows().empty());

    // A refused token: the message box, then (false, false).
    G.proxmox.reset();
    // g still refers to the stored group, so this changes the token that the next loginwindow()
    // call reads.
    g.token_value = "wrong";
    std::string shown;
    // The text is read before the click, because the click closes the box. Without the click the
    // call below would keep waiting for an answer.
    auto box = test::whenwindow(messagebox(), [&](Window &w) {
        shown = labeltexts(w);
        test::click(w, "OK");
    });
    EXPECT_EQ(loginwindow(), LoginOutcome::Left);
    EXPECT_EQ(shown, "Invalid username and/or password, please try again!\n");
    EXPECT_FALSE(G.proxmox);
}

// Unattended, a token group logs in by itself among several groups too: no login window with its group drop-down
// waits for a "Log In" no one will press, and a refused token ends the step (the driver then ends the run with 1).
// By hand the window opens as before.
TEST_F(LoginFlowTest, UnattendedTokenGroupAmongSeveralLogsInByItself) {
    // The other group has no token, and the token group is the selected one. This shows that the
    // selected group decides, not the number of groups.
    addgroup("office", cluster.port);
    HostGroup &g = addgroup("kiosk", cluster.port);
    g.user = "kiosk";
    g.token_name = "desk";
    G.current_hostset = "kiosk";
    struct Case {
        const char *name;
        std::string value;
        bool unattended;
        LoginOutcome outcome;
        bool window;
    };
    const Case cases[] = {
        {"unattended, token taken", test::tokensecret, true, LoginOutcome::LoggedIn, false},
        {"unattended, token refused", "wrong", true, LoginOutcome::Left, false},
        {"by hand: the window with the drop-down", test::tokensecret, false, LoginOutcome::Left, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        G.proxmox.reset();
        g.token_value = c.value;
        bool windowshown = false;
        // Closing the window by its title bar ends the by-hand case with Left. In the unattended
        // cases this handler must not run at all, which leaves windowshown false.
        auto window = test::whenwindow(test::titled("VDI Login"), [&](Window &w) {
            windowshown = w.element("-group-") != nullptr;
            test::closebytitlebar(w);
        }, 30000);
        // Does not click OK: in the unattended case with a refused token the box has to close by
        // itself when its limit of 0.2 seconds is over.
        auto box = test::whenwindow(messagebox(), [](Window &) {}, 30000);
        // The time limit on message boxes is the one thing that tells an unattended run from one
        // by hand here. The first and the last case use the same token and differ only in this.
        setmessageboxlimit(c.unattended ? std::optional<double>(0.2) : std::nullopt);
        EXPECT_EQ(loginwindow(), c.outcome);
        // The limit is global; left set, it would close the boxes of later tests before their
        // handlers are done.
        setmessageboxlimit(std::nullopt);
        EXPECT_EQ(windowshown, c.window);
        EXPECT_EQ(box.matched(), c.value == "wrong");
        EXPECT_EQ(G.proxmox != nullptr, c.outcome == LoginOutcome::LoggedIn);
        // At least one watcher is still waiting in each case, as no case shows both windows.
        // Withdrawn here, it cannot react to a window of the next case.
        window.cancel();
        box.cancel();
        EXPECT_TRUE(openwindows().empty());
    }
}

// Typing starts where there is something to type: the password when the user is given, else the user name.
TEST_F(LoginFlowTest, FocusStartsInTheFirstFieldLeftToFill) {
    for (const std::string user : {"alice", ""}) {
        SCOPED_TRACE(user.empty() ? "no user given" : "user given");
        addgroup("DEFAULT", cluster.port).user = user;
        std::string focused;
        auto window = test::whenwindow(test::titled("VDI Login"), [&](Window &w) {
            // Looks at the focus inside the window, which Qt keeps even when the window is not the
            // active one, so the test does not depend on the desktop giving it the keyboard.
            if (QWidget *f = w.widget()->focusWidget())
                for (const char *key : {"-username-", "-password-"})
                    if (w.element(key) == f)
                        focused = key;
            test::click(w, "Cancel");
        });
        // Cancel ends the step without a login, so the same result is expected for both users; the
        // focus seen by the handler is what differs.
        EXPECT_EQ(loginwindow(), LoginOutcome::Left);
        EXPECT_TRUE(window.matched());
        EXPECT_EQ(focused, user.empty() ? "-username-" : "-password-");
    }
}

// The handler clicks nothing after picking, so the pick alone must end the call. The new group is
// already stored in G.current_hostset when SwitchGroup is returned, ready for a caller that starts
// the step again.
TEST_F(LoginFlowTest, PickingAnotherGroupAsksForThatGroup) {
    addgroup("office", cluster.port);
    addgroup("lab", cluster.port);
    G.current_hostset = "office";
    auto w = test::whenwindow(test::titled("VDI Login"), [](Window &w) {
        EXPECT_EQ(test::textof(w, "-group-"), "office");
        test::pick(w, "-group-", "lab");
    });
    EXPECT_EQ(loginwindow(), LoginOutcome::SwitchGroup);
    EXPECT_EQ(G.current_hostset, "lab");
    EXPECT_FALSE(G.proxmox);
}

TEST_F(LoginFlowTest, FailedLoginKeepsWhatWasTypedAndReturnLogsIn) {
    addgroup("DEFAULT", cluster.port);
    std::string shown, userafter, passwordafter;
    auto login = test::whenwindow(test::titled("VDI Login"), [](Window &w) {
        test::typetext(w, "-username-", "alice");
        test::typetext(w, "-password-", "wrong");
        test::click(w, "Log In");
    });
    // Runs while the message box is open above the login window, which is the moment to see that
    // both fields still hold the first attempt.
    auto box = test::whenwindow(messagebox(), [&](Window &box) {
        shown = labeltexts(box);
        Window *lw = test::findwindow("VDI Login");
        ASSERT_NE(lw, nullptr);
        userafter = test::textof(*lw, "-username-");
        passwordafter = test::textof(*lw, "-password-");
        test::click(box, "OK");
        // Correct the password and press Return in the password field.
        lw->element("-password-")->setFocus();
        // Queued, so the second attempt is typed from the event loop after this handler has
        // returned, not from inside the handling of the message box.
        QMetaObject::invokeMethod(
            lw->widget(),
            [lw] {
                // The field still holds "wrong", as checked above, so it is emptied before the
                // right password is typed.
                static_cast<QLineEdit *>(lw->element("-password-"))->clear();
                test::typetext(*lw, "-password-", "alice-pw");
                test::presskey(*lw, Qt::Key_Return, "\r", "-password-");
            },
            Qt::QueuedConnection);
    });
    EXPECT_EQ(loginwindow(), LoginOutcome::LoggedIn);
    EXPECT_EQ(shown, "Invalid username and/or password, please try again!\n");
    EXPECT_EQ(userafter, "alice");
    EXPECT_EQ(passwordafter, "wrong");
    ASSERT_TRUE(G.proxmox);
    // One request for the refused password and one for the accepted one: pressing Return must send
    // exactly one login.
    EXPECT_EQ(test::requeststo(cluster.sim, "POST", "access/ticket").size(), 2u);
}

// The message names the host, the port and what went wrong, for each host of the pool, one per line.
TEST_F(LoginFlowTest, UnreachablePoolSaysWhyForEachHost) {
    const int dead = test::deadport();
    const std::string simfp = test::pemfingerprint(cluster.sim.certificatepem());
    // A well-formed fingerprint of an unrelated certificate, so the refusal comes from the
    // mismatch and not from a malformed setting.
    const std::string otherfp = test::pemfingerprint(test::pki().ca.certpem);
    auto at = [](int port) { return "127.0.0.1 port " + std::to_string(port) + ": "; };
    const std::string refused = "connection refused (nothing is listening on that port)";
    const std::string selfsigned =
        "certificate refused: it is self-signed or issued by an unknown authority; to trust the cluster's own "
        "authority, set `tls_ca` to its pve-root-ca.pem (in /etc/pve/ on every node)";
    const std::string unlisted = "certificate refused: its SHA-256 fingerprint " + simfp + " is not listed in "
                                 "`tls_fingerprint`";
    struct Case {
        const char *name;
        std::vector<int> ports;
        std::function<void(HostGroup &)> trust;
        std::map<int, std::string> reasons;
    } cases[] = {
        {"dead host", {dead}, [](HostGroup &) {}, {{dead, refused}}},
        {"self-signed certificate", {cluster.port}, [](HostGroup &g) { g.verify_ssl = true; },
         {{cluster.port, selfsigned}}},
        {"wrong fingerprint", {cluster.port}, [&](HostGroup &g) { g.verify_ssl = true, g.tls_fingerprint = {otherfp}; },
         {{cluster.port, unlisted}}},
        {"a pool of both", {dead, cluster.port}, [](HostGroup &g) { g.verify_ssl = true; },
         {{dead, refused}, {cluster.port, selfsigned}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        G.hosts = {};
        // Port 0 is not contacted: the pool is emptied and filled again with the ports of the
        // case.
        HostGroup &g = addgroup("DEFAULT", 0);
        g.hostpool.clear();
        for (int port : c.ports) {
            HostPoolEntry e;
            e.host = "127.0.0.1", e.port = port;
            g.hostpool.push_back(e);
        }
        // Applied before the login starts, since it changes the certificate checks that the
        // connection attempts use.
        c.trust(g);
        std::string shown;
        auto login = test::whenwindow(test::titled("VDI Login"), [](Window &w) {
            test::typetext(w, "-username-", "alice");
            test::typetext(w, "-password-", "alice-pw");
            test::click(w, "Log In");
        });
        auto box = test::whenwindow(messagebox(), [&](Window &box) {
            shown = labeltexts(box);
            test::click(box, "OK");
            // The login window outlives the failed attempt, so it has to be cancelled for
            // loginwindow() to return.
            Window *lw = test::findwindow("VDI Login");
            ASSERT_NE(lw, nullptr);
            test::click(*lw, "Cancel");
        });
        EXPECT_EQ(loginwindow(), LoginOutcome::Left);
        // One line per host in the order tried, which is random: compared as a sorted list.
        const std::string head = "Unable to connect to any VDI server, are you connected to the Internet?\nError Info: ";
        ASSERT_EQ(shown.rfind(head, 0), 0u) << shown;
        std::vector<std::string> told, expected;
        std::istringstream lines(shown.substr(head.size()));
        // The newline that labeltexts adds ends the last line, and getline yields no empty line
        // after it. A pool of two hosts therefore gives two entries.
        for (std::string line; std::getline(lines, line);)
            told.push_back(line);
        // Built from the pool itself, so a host missing from the message or named twice makes the
        // lists differ.
        for (const auto &e : g.hostpool)
            expected.push_back(at(*e.port) + c.reasons.at(*e.port));
        std::sort(told.begin(), told.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(told, expected);
    }
    // The simulator serves all cases of the loop, so this covers each of them: where the
    // certificate is refused, the connection ends before user name and password are sent.
    EXPECT_TRUE(test::requeststo(cluster.sim, "POST", "access/ticket").empty()) << "no password to a refused host";
}

// The exit status decides: 0 passes without a word, while 3 and a program that does not exist both
// lead to the message. In every case the login window stays usable and is left with Cancel.
TEST_F(LoginFlowTest, PasswordResetCommandReportsOnlyFailures) {
    struct Case {
        const char *command;
        bool message;
    } cases[] = {{"exit 0", false}, {"exit 3", true}, {"/nonexistent/reset-tool", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        G.hosts = {};
        addgroup("DEFAULT", cluster.port).pwresetcmd = c.command;
        std::string shown;
        auto login = test::whenwindow(test::titled("VDI Login"), [](Window &w) {
            test::click(w, "Password Reset");
            // Queued behind the reset: leaves once the command (and any message) is over.
            test::click(w, "Cancel");
        });
        // For "exit 0" this watcher is expected to find nothing; for the failing commands it
        // closes the box, so that the queued Cancel can get its turn.
        auto box = test::whenwindow(
            messagebox(),
            [&](Window &box) {
                shown = labeltexts(box);
                test::click(box, "OK");
            },
            3000);
        EXPECT_EQ(loginwindow(), LoginOutcome::Left);
        if (c.message) {
            // Only the fixed beginning is compared, because the text after it depends on how the
            // command failed.
            EXPECT_EQ(shown.rfind("Unable to open password reset command.\n\nError Info:\n", 0), 0u) << shown;
        } else {
            box.cancel();
            EXPECT_FALSE(box.matched());
        }
    }
}

} // namespace
} // namespace kelmora

// ---- Single sign-on through the cluster's OpenID Connect realm ----

#include <QDesktopServices>
#include <QUrl>

#include <future>

#include "cluster/browser.h"
#include "cluster/signin.h"

namespace kelmora {
namespace {

// Stands in for the user's browser: takes the address the window opens (as the desktop would hand it to
// xdg-open) and, unless told to stay silent, follows it on a thread of its own.
class StandInBrowser : public QObject {
    Q_OBJECT
  public:
    // Qt finds the slot by its name, so open() must remain a slot of a class with Q_OBJECT. The
    // handlers apply to the whole process: the object has to exist before the sign-in button is
    // pressed, or the address goes to the real desktop.
    explicit StandInBrowser(bool follow) : follow_(follow) {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    // Unregisters first, so that Qt cannot call into a destroyed object, then waits for a visit
    // that is still running.
    ~StandInBrowser() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        if (visit_.valid())
            visit_.wait();
    }
    // Filled for silent browsers too, so a test can tell that the address was opened even if
    // nobody followed it.
    std::vector<std::string> opened;
    // Waits for the visit to end and takes its result out of the future. A second call, or one
    // without a visit, gives an empty Visit.
    test::Visit visit() { return visit_.valid() ? visit_.get() : test::Visit{}; }

  public slots:
    void open(const QUrl &url) {
        opened.push_back(url.toEncoded().toStdString());
        // The slot runs on the thread that drives the windows, which must stay free while the
        // sign-in is pending, so the visit gets its own thread. The address is copied into the
        // task, which then shares nothing with the opened list.
        if (follow_)
            visit_ = std::async(std::launch::async, [a = opened.back()] { return test::followaddress(a); });
    }

  private:
    bool follow_;
    std::future<test::Visit> visit_;
};

using test::ssocluster;

// User name, password and OTP rows are all absent; the provider asks for these things itself. The
// kiosk case again drops Cancel.
TEST_F(LoginLayoutTest, SignOnGroupOffersItsRealmInsteadOfUserAndPassword) {
    struct Case {
        const char *name;
        int groups;
        bool kiosk;
        std::vector<std::string> rows;
        std::vector<std::string> buttons;
    } cases[] = {
        {"one group", 1, false, {"VDI Login", "(buttons)"}, {"Sign in with Example Login", "Cancel"}},
        {"groups", 2, false, {"VDI Login", "Server Group:", "(buttons)"}, {"Sign in with Example Login", "Cancel"}},
        {"kiosk", 1, true, {"VDI Login", "(buttons)"}, {"Sign in with Example Login"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetsettings();
        G.kiosk = c.kiosk;
        HostGroup g;
        g.backend = "sso";
        g.auth_sso = true;
        G.hosts.set("DEFAULT", g);
        // This group has no single sign-on. It is there to bring in the drop-down, and the rows
        // must still follow the selected sign-on group.
        if (c.groups > 1)
            G.hosts.set("lab", HostGroup{});
        Layout l = setmainlayout("Example Login");
        EXPECT_EQ(labels(l), c.rows);
        EXPECT_EQ(buttons(l), c.buttons);
        EXPECT_EQ(l.back()[0].key, "-signin-");
        EXPECT_TRUE(l.back()[0].bindreturn);
        // Without a label the realm's id stands in.
        EXPECT_EQ(setmainlayout().back()[0].text, "Sign in with sso");
    }
}

// Adds a second simulated cluster that has an OpenID Connect realm; the tests for it point their
// group at its port.
class SignOnFlowTest : public LoginFlowTest {
  protected:
    void TearDown() override {
        // signinwaitms() gives a reference to a process-wide value, which some tests shorten. 10 *
        // 60 * 1000 = 600000 ms sets it back to ten minutes.
        signinwaitms() = 10 * 60 * 1000;
        LoginFlowTest::TearDown();
    }
    // No user or token is set: the realm id in backend and the auth_sso flag are enough for a
    // sign-in.
    HostGroup &ssogroup(int port) {
        HostGroup &g = addgroup("DEFAULT", port);
        g.backend = "sso";
        g.auth_sso = true;
        return g;
    }
    test::SimHost sso{ssocluster()};
};

// The button (its text the realm's comment, keyboard focus on it) opens the provider's address in the browser;
// once the browser has come back the session is open and its ticket works.
TEST_F(SignOnFlowTest, SignInThroughTheBrowserOpensASession) {
    ssogroup(sso.port);
    StandInBrowser browser(true);
    std::string button;
    bool focused = false, waited = false;
    auto window = test::whenwindow(test::titled("VDI Login"), [&](Window &w) {
        button = test::textof(w, "-signin-");
        focused = w.widget()->focusWidget() == w.element("-signin-");
        // Uses Return instead of a click, so that the key binding of the button is covered as
        // well.
        test::presskey(w, Qt::Key_Return, "\r", "-signin-");
    });
    // Matches on the exact text, so the later "please wait" kind of popup cannot pass for the one
    // that waits for the browser.
    auto popup =
        test::whenwindow([](Window &w) { return test::textof(w, "-TXT-") == "Waiting for sign-in in the browser..."; },
                         [&](Window &) { waited = true; }, 10000);
    EXPECT_EQ(loginwindow(), LoginOutcome::LoggedIn);
    EXPECT_EQ(button, "Sign in with Example Login");
    EXPECT_TRUE(focused);
    EXPECT_TRUE(waited);
    // One press of the button must open one address; a second would start another sign-in.
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0].find("http://127.0.0.1:" + std::to_string(sso.sim.idpport()) + "/authorize?"), 0u);
    test::Visit visit = browser.visit();
    EXPECT_EQ(visit.page.status, 200);
    ASSERT_TRUE(G.proxmox);
    // Asks the cluster for its machines with the new session, which shows that the ticket is
    // accepted and not merely stored.
    EXPECT_TRUE(getresources(*G.proxmox, "vm"));
    EXPECT_TRUE(openwindows().empty());
}

// Cancel, the provider's error and a browser that never comes back each end in a message and the login window,
// which stays open for another try; no login is sent.
TEST_F(SignOnFlowTest, CancelProviderErrorAndTimeOutReturnToTheWindow) {
    // The same kind of cluster, but its provider sends the browser back with access_denied instead
    // of a code.
    test::SimHost refusing(ssocluster("access_denied"));
    struct Case {
        const char *name;
        int port;
        // With follow false the address is recorded but not visited. The cancel flag then
        // separates the user giving up from the wait running out.
        bool follow;
        bool cancel;
        std::string message;
    } cases[] = {
        {"cancel", sso.port, false, true, "The sign-in was cancelled.\n"},
        {"access_denied", refusing.port, true, false,
         "The sign-in was cancelled or refused in the browser.\nError Info: access_denied\n"},
        {"no answer", sso.port, false, false, "No sign-in came back from the browser in time. Please try again.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ssogroup(c.port);
        // Set for each case, but only "no answer" has to wait the full 1.5 seconds; the other two
        // end earlier by the click or by the provider's error.
        signinwaitms() = 1500;
        StandInBrowser browser(c.follow);
        std::string shown;
        bool windowafter = false;
        auto window = test::whenwindow(test::titled("VDI Login"), [&](Window &w) { test::click(w, "-signin-"); });
        // Stays empty unless the case cancels, so that in the other cases nobody touches the
        // waiting popup and it ends by itself.
        std::optional<test::Watch> popup;
        if (c.cancel)
            popup.emplace(test::whenwindow([](Window &w) { return w.haskey("-TXT-") && w.element("Cancel"); },
                                           [](Window &w) { test::click(w, "Cancel"); }, 10000));
        auto box = test::whenwindow(
            messagebox(),
            [&](Window &w) {
                shown = labeltexts(w);
                Window *lw = test::findwindow("VDI Login");
                // Read while the message box is still open: the login window must be there behind
                // it, ready for another try.
                windowafter = lw && !lw->isclosed();
                test::click(w, "OK");
                if (lw)
                    QMetaObject::invokeMethod(
                        lw->widget(), [lw] { test::click(*lw, "Cancel"); }, Qt::QueuedConnection);
            },
            10000);
        EXPECT_EQ(loginwindow(), LoginOutcome::Left);
        EXPECT_EQ(shown, c.message);
        EXPECT_TRUE(windowafter);
        EXPECT_EQ(browser.opened.size(), 1u);
        EXPECT_FALSE(G.proxmox);
        // Lets a visit that is still under way finish before the next case starts; without one it
        // returns at once.
        browser.visit();
    }
    // Both simulators live through the whole loop, so these two checks cover all three cases.
    EXPECT_TRUE(test::requeststo(sso.sim, "POST", "access/openid/login").empty());
    EXPECT_TRUE(test::requeststo(refusing.sim, "POST", "access/openid/login").empty());
}

// A pending sign-in the cluster no longer holds gives a message that says why, not a bare 401.
TEST_F(SignOnFlowTest, PendingSignInTheClusterForgotSaysSo) {
    ssogroup(sso.port);
    // The node forgets every pending sign-in at once, as after 10 minutes.
    sso.sim.change([](pvesim::Scenario &sc) { sc.pendinglifetime = 0; });
    // This browser does follow the address and comes back, so the failure arises when the login is
    // sent and not while waiting.
    StandInBrowser browser(true);
    std::string shown;
    auto window = test::whenwindow(test::titled("VDI Login"), [](Window &w) { test::click(w, "-signin-"); });
    auto box = test::whenwindow(
        messagebox(),
        [&](Window &w) {
            shown = labeltexts(w);
            test::click(w, "OK");
            Window *lw = test::findwindow("VDI Login");
            if (lw)
                QMetaObject::invokeMethod(
                    lw->widget(), [lw] { test::click(*lw, "Cancel"); }, Qt::QueuedConnection);
        },
        15000);
    EXPECT_EQ(loginwindow(), LoginOutcome::Left);
    EXPECT_NE(shown.find("The sign-in was not accepted, please try again."), std::string::npos) << shown;
    EXPECT_NE(shown.find("not finished within 10 minutes"), std::string::npos) << shown;
    // Not the bare answer (the port in the text may hold the same digits).
    EXPECT_EQ(shown.find("status 401"), std::string::npos) << shown;
}

} // namespace
} // namespace kelmora

#include "loginwindow_test.moc"
