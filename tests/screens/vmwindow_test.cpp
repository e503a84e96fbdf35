#include "screens/vmwindow.h"

#include <algorithm>
#include <chrono>

#include <QLabel>
#include <QTimer>

#include "base/settings.h"
#include "cluster/simcluster.h"
#include "desktops/inventory.h"
#include "platform/clock.h"
#include "testsupport.h"
#include "uidriver.h"

namespace kelmora {
namespace {

using VmLayoutTest = test::Fresh;

Json guest(int vmid, const std::string &status = "running", std::optional<std::string> lock = std::nullopt) {
    Json g{{"vmid", vmid},
           {"name", "desk" + std::to_string(vmid)},
           {"node", "pve1"},
           {"type", "qemu"},
           {"status", status}};
    if (lock)
        g["lock"] = *lock;
    return g;
}

Json guests(int n, int unknown = 0) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(guest(100 + i, i < unknown ? "unknown" : "running"));
    return list;
}

// Keys of the state texts, wherever the rows are (inline or inside the column).
std::vector<std::string> statekeys(const std::vector<Row> &rows) {
    std::vector<std::string> keys;
    for (const auto &row : rows)
        for (const auto &e : row) {
            if (e.type == ElementType::Column) {
                auto inner = statekeys(e.rows);
                keys.insert(keys.end(), inner.begin(), inner.end());
            } else if (e.key.rfind("-VM|", 0) == 0) {
                keys.push_back(e.key);
            }
        }
    return keys;
}

TEST_F(VmLayoutTest, ColumnOnlyPastFiveRecordsCountingUnknownOnes) {
    struct Case {
        int records, unknown;
        bool column;
        std::size_t desktops;
    } cases[] = {{5, 0, false, 5}, {6, 0, true, 6}, {6, 2, true, 4}, {3, 3, false, 0}, {1, 0, false, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records, " << c.unknown << " unknown");
        Layout l = setvmlayout(guests(c.records, c.unknown));
        ASSERT_GE(l.size(), 3u);
        EXPECT_EQ(l.front()[0].text, "VDI Login");
        EXPECT_EQ(l[1][0].text, "Please select a desktop instance to connect to");
        EXPECT_EQ(l[1][0].width, 40);
        EXPECT_EQ(l[1][0].font, (Font{"Helvetica", 10}));
        EXPECT_EQ(l.back().size(), 1u);
        EXPECT_EQ(l.back()[0].text, "Logout");
        EXPECT_TRUE(l.back()[0].key.empty());
        const bool hascolumn = l.size() == 4 && l[2].size() == 1 && l[2][0].type == ElementType::Column;
        EXPECT_EQ(hascolumn, c.column);
        if (!c.column) {
            EXPECT_EQ(l.size(), 3 + 2 * c.desktops); // a desktop row and a separator row each
        }
        EXPECT_EQ(statekeys(l).size(), c.desktops);
    }
}

TEST_F(VmLayoutTest, DesktopRowElements) {
    G.show_reset = true;
    Layout l = setvmlayout(Json::array({guest(105)}));
    ASSERT_EQ(l.size(), 5u);
    const Row &row = l[2];
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0].text, "desk105");
    EXPECT_EQ(row[0].width, 22);
    EXPECT_EQ(row[0].font, (Font{"Helvetica", 14}));
    EXPECT_EQ(row[1].text, "State: running");
    EXPECT_EQ(row[1].key, "-VM|105-");
    EXPECT_EQ(row[1].font, (Font{"Helvetica", 0}));
    EXPECT_EQ(row[2].text, "Connect");
    EXPECT_EQ(row[2].key, "-CONN|105-");
    EXPECT_FALSE(row[2].disabled);
    EXPECT_EQ(row[3].text, "Reset");
    EXPECT_EQ(row[3].key, "-RESET|105-");
    ASSERT_EQ(l[3].size(), 1u);
    EXPECT_EQ(l[3][0].type, ElementType::Separator);

    G.show_reset = false;
    EXPECT_EQ(setvmlayout(Json::array({guest(105)}))[2].size(), 3u);
}

TEST_F(VmLayoutTest, TitleRowWithAndWithoutLogo) {
    G.title = "Desktops";
    Layout plain = setvmlayout(guests(1));
    ASSERT_EQ(plain[0].size(), 1u);
    EXPECT_EQ(plain[0][0].width, 30);
    EXPECT_TRUE(plain[0][0].centred);
    G.imagefile = "logo.png";
    Layout logo = setvmlayout(guests(1));
    ASSERT_EQ(logo[0].size(), 2u);
    EXPECT_EQ(logo[0][0].type, ElementType::Image);
    EXPECT_EQ(logo[0][0].text, "logo.png");
    EXPECT_EQ(logo[0][1].text, "Desktops");
    EXPECT_EQ(logo[0][1].width, 18);
    EXPECT_EQ(logo[0][1].font, (Font{"Helvetica", 18}));
}

// A record whose vmid cannot be written as a key and read back as the same id gets no row, so no button
// of the window can act on another guest.
TEST_F(VmLayoutTest, RecordsWithoutAUsableIdGetNoRow) {
    const std::string hostile[] = {"1e300",
                                   "-1e300",
                                   "100.5",
                                   "-7",
                                   "18446744073709551615",
                                   "\"17|5\"",
                                   "\"-\"",
                                   "\"\"",
                                   "\"\u2603|1\"",
                                   "\"105\"",
                                   "\"" + std::string(100000, '9') + "\"",
                                   "null",
                                   "[1]",
                                   "{\"a\":1}",
                                   "true"};
    for (const std::string &vmid : hostile) {
        SCOPED_TRACE(vmid.substr(0, 40));
        Json odd = guest(1);
        odd["vmid"] = Json::parse(vmid);
        const Layout l = setvmlayout(Json::array({odd, guest(105)}));
        EXPECT_EQ(statekeys(l), std::vector<std::string>{"-VM|105-"});
        EXPECT_EQ(vmidtext(odd), "");
    }
}

// Every id a row can have comes back out of its keys as the same id; a key that could hold two ids gives none.
TEST(VmKeys, EveryUsableIdRoundTripsThroughTheRowKeys) {
    for (long long vmid : {0LL, 7LL, 105LL, 100000LL, 999999999LL}) {
        SCOPED_TRACE(vmid);
        const std::string id = vmidtext(Json{{"vmid", vmid}});
        EXPECT_EQ(id, std::to_string(vmid));
        for (const char *kind : {"-VM|", "-CONN|", "-RESET|"})
            EXPECT_EQ(idfromkey(kind + id + "-"), id);
    }
    for (const char *key : {"-CONN|17|5-", "-CONN||-", "-RESET|1|-"})
        EXPECT_EQ(idfromkey(key), "") << key;
}

// A very long name or lock keeps the row inside a normal window: the text is cut with "...", the whole name
// (itself bounded) is the tool tip and the accessible description, and "Connect" stays in view.
TEST_F(VmLayoutTest, LongNamesAndLocksAreCutAndTheButtonsStayInView) {
    G.show_reset = true;
    const std::string longname = std::string(100000, 'n');
    const std::string name30 = "accounting-desktop-for-jane-01"; // longer than the 22 characters, yet shown whole
    Json records = Json::array({guest(1), guest(2), guest(3, "running", std::string(50000, 'l'))});
    records[0]["name"] = longname;
    records[1]["name"] = name30;
    Window w(setvmlayout(records), WindowOptions());
    const int width = w.widget()->sizeHint().width();
    EXPECT_LT(width, 2000);
    for (const char *key : {"-CONN|1-", "-RESET|1-", "-CONN|3-"}) {
        SCOPED_TRACE(key);
        QWidget *b = w.element(key);
        ASSERT_NE(b, nullptr);
        EXPECT_LE(b->mapTo(w.widget(), QPoint(b->width(), 0)).x(), width);
    }
    QLabel *cut = nullptr, *whole = nullptr;
    for (QLabel *l : w.widget()->findChildren<QLabel *>()) {
        if (l->text().startsWith("nnnn"))
            cut = l;
        if (l->text() == QString::fromStdString(name30))
            whole = l;
    }
    ASSERT_NE(cut, nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(cut->text().endsWith(QChar(0x2026)));
    EXPECT_LT(cut->text().size(), 100);
    EXPECT_EQ(cut->toolTip(), QString::fromStdString(longname.substr(0, 2000)) + QChar(0x2026));
    EXPECT_EQ(cut->accessibleDescription(), cut->toolTip());
    EXPECT_TRUE(whole->toolTip().isEmpty());
    const QString lock = QString::fromStdString(test::textof(w, "-VM|3-"));
    EXPECT_TRUE(lock.startsWith("State: lll"));
    EXPECT_LT(lock.size(), 300);
    // An in-place update is held to the same bounds.
    updaterows(w, Json::array({guest(1, "running", std::string(80000, 'b'))}));
    EXPECT_LT(test::textof(w, "-VM|1-").size(), 300u);
    EXPECT_LT(w.widget()->sizeHint().width(), 2000);
}

// A configured title of 10 MB: the window title and the title row show a bounded part of it.
TEST_F(VmLayoutTest, AHugeTitleIsShownBounded) {
    G.title = std::string(10 << 20, 't');
    WindowOptions options;
    options.title = G.title;
    Window w(setvmlayout(guests(1)), options);
    EXPECT_EQ(w.widget()->windowTitle(), QString(2000, 't') + QChar(0x2026));
    for (QLabel *l : w.widget()->findChildren<QLabel *>())
        EXPECT_LE(l->text().size(), 2001);
}

TEST(VmStateRules, StatusAndLockToShownState) {
    struct Case {
        std::string status;
        std::optional<std::string> lock;
        std::string state;
        bool connect, updatesbutton;
    } cases[] = {
        {"running", std::nullopt, "running", true, true},
        {"running", "suspending", "suspending", false, true},
        {"running", "suspended", "starting", false, true},
        {"running", "backup", "backup", true, false},
        {"running", "", "", true, false},
        {"stopped", std::nullopt, "stopped", true, true},
        {"stopped", "suspended", "stopped", true, true},
        {"paused", std::nullopt, "stopped", true, true},
        {"unknown", std::nullopt, "stopped", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status + "/" + c.lock.value_or("(none)"));
        ShownState s = shownstate(guest(1, c.status, c.lock));
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.connect, c.connect);
        EXPECT_EQ(s.updatesbutton, c.updatesbutton);
    }
    // A disabled button in a new layout.
    Layout l = setvmlayout(Json::array({guest(7, "running", "suspended")}));
    EXPECT_EQ(l[2][1].text, "State: starting");
    EXPECT_TRUE(l[2][2].disabled);
}

// In place, a lock other than the two suspend ones changes only the text, and a record that got no row
// (it was "unknown" when the window was built) is passed over.
TEST_F(VmLayoutTest, InPlaceUpdateKeepsTheButtonForOtherLocksAndSkipsMissingRows) {
    Window w(setvmlayout(Json::array({guest(1, "running", "suspending"), guest(2, "unknown")})), WindowOptions{});
    ASSERT_FALSE(w.element("-CONN|1-")->isEnabled());
    ASSERT_EQ(w.element("-VM|2-"), nullptr);
    updaterows(w, Json::array({guest(1, "running", "backup"), guest(2, "running")}));
    EXPECT_EQ(test::textof(w, "-VM|1-"), "State: backup");
    EXPECT_FALSE(test::isenabled(w, "-CONN|1-"));
    EXPECT_EQ(w.element("-VM|2-"), nullptr);
    updaterows(w, Json::array({guest(1, "stopped", "backup")}));
    EXPECT_EQ(test::textof(w, "-VM|1-"), "State: stopped");
    EXPECT_TRUE(test::isenabled(w, "-CONN|1-"));
}

TEST(VmKeys, IdCutFromKeyAndSummaryEquality) {
    EXPECT_EQ(idfromkey("-CONN|105-"), "105");
    EXPECT_EQ(idfromkey("-RESET|7-"), "7");
    EXPECT_EQ(idfromkey("-CONN|-"), "");

    auto summary = [](int vmid, const char *name, const char *node) {
        return Json{{"vmid", vmid}, {"name", name}, {"node", node}};
    };
    const std::optional<Json> a = Json::array({summary(1, "a", "n1"), summary(2, "b", "n1")});
    EXPECT_TRUE(samesummary(a, a));
    EXPECT_FALSE(samesummary(a, Json::array({summary(2, "b", "n1"), summary(1, "a", "n1")}))); // order counts
    EXPECT_FALSE(samesummary(a, Json::array({summary(1, "a", "n2"), summary(2, "b", "n1")}))); // migrated
    EXPECT_FALSE(samesummary(a, Json::array({summary(1, "A", "n1"), summary(2, "b", "n1")}))); // renamed
    EXPECT_FALSE(samesummary(a, Json::array({summary(1, "a", "n1")})));                        // removed
    EXPECT_FALSE(samesummary(a, std::nullopt)); // a failed fetch equals nothing
    EXPECT_FALSE(samesummary(std::nullopt, std::nullopt));
}

} // namespace
} // namespace kelmora

// ---- The running desktop list window against a simulated cluster ----

namespace kelmora {
namespace {

// Runs check every few milliseconds until it returns true or limit_ms passes (then fails the test).
void repeatuntil(std::function<bool()> check, int limit_ms = 5000) {
    auto *timer = new QTimer;
    auto start = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, [timer, check, start, limit_ms] {
        if (check()) {
            timer->deleteLater();
            timer->stop();
        } else if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limit_ms)) {
            ADD_FAILURE() << "condition not reached in time";
            timer->stop();
            timer->deleteLater();
            for (Window *w : openwindows())
                test::closebytitlebar(*w);
        }
    });
    timer->start(20);
}

// Whether one of the window's labels shows exactly this text (names have no key).
bool shows(Window &w, const std::string &text) {
    for (QLabel *l : w.widget()->findChildren<QLabel *>())
        if (l->text().toStdString() == text)
            return true;
    return false;
}

class VmFlowTest : public test::Fresh {
  protected:
    void SetUp() override {
        test::Fresh::SetUp();
        auto sc = test::smallcluster();
        pvesim::Guest g;
        g.vmid = 102, g.name = "paused", g.node = "pve1", g.status = "running", g.lock = "suspended";
        sc.guests.push_back(g);
        sc.guests[0].status = "running";
        cluster = std::make_unique<test::SimHost>(sc);
        auto s = opensession("127.0.0.1", cluster->port, "kiosk@pve", anycertificate(), test::token("desk", test::tokensecret));
        ASSERT_TRUE(s) << s.failure.text;
        G.proxmox = *s;
        G.title = "Desktops";
        // The refresh interval runs on a clock the test moves; sleeps are skipped.
        clock().now = [this] { return fake; };
        clock().sleep = [](double) {};
    }
    void TearDown() override {
        G.proxmox.reset();
        test::Fresh::TearDown();
    }
    double fake = 1000;
    std::unique_ptr<test::SimHost> cluster;
};

TEST_F(VmFlowTest, ShowsStatesAndUpdatesInPlace) {
    auto w = test::whenwindow(
        test::titled("Desktops"),
        [this](Window &w) {
            EXPECT_EQ(test::textof(w, "-VM|100-"), "State: running");
            EXPECT_EQ(test::textof(w, "-VM|101-"), "State: stopped");
            EXPECT_EQ(test::textof(w, "-VM|102-"), "State: starting");
            EXPECT_FALSE(test::isenabled(w, "-CONN|102-"));
            cluster->sim.change([](pvesim::Scenario &sc) {
                sc.guests[0].status = "stopped";
                sc.guests[2].lock.reset();
            });
            fake += 5.0; // not yet: strictly more than 5 s
            Window *win = &w;
            QTimer::singleShot(1500, [this, win] {
                EXPECT_EQ(test::textof(*win, "-VM|100-"), "State: running");
                fake += 0.5;
                repeatuntil([win] {
                    if (test::textof(*win, "-VM|100-") != "State: stopped")
                        return false;
                    EXPECT_EQ(test::textof(*win, "-VM|102-"), "State: running");
                    EXPECT_TRUE(test::isenabled(*win, "-CONN|102-"));
                    EXPECT_EQ(openwindows().size(), 1u); // the same window, not a rebuild
                    test::click(*win, "Logout");
                    return true;
                });
            });
        },
        8000);
    showvms();
    EXPECT_TRUE(w.matched());
    EXPECT_TRUE(openwindows().empty());
}

TEST_F(VmFlowTest, ARenameRebuildsAtTheNextRefreshAndClosingEndsLikeLogout) {
    std::optional<test::Watch> rebuilt;
    auto first = test::whenwindow(test::titled("Desktops"), [&](Window &w) {
        EXPECT_TRUE(shows(w, "desk100"));
        cluster->sim.change([](pvesim::Scenario &sc) { sc.guests[0].name = "renamed"; });
        fake += 6;
        rebuilt = test::whenwindow([](Window &nw) { return shows(nw, "renamed"); },
                                   [](Window &nw) { test::closebytitlebar(nw); }, 5000);
    });
    showvms();
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(rebuilt->matched());
    EXPECT_TRUE(openwindows().empty());
}

// The buttons of a row act on that row's guest: its node, the id from the key, its type.
TEST_F(VmFlowTest, ConnectAndResetActOnTheRowsGuest) {
    G.show_reset = true;
    G.vvcmd = "true"; // a viewer that reads nothing and ends at once
    auto w = test::whenwindow(test::titled("Desktops"), [](Window &w) {
        test::click(w, "-CONN|101-");
        test::click(w, "-RESET|100-");
        test::click(w, "Logout");
    });
    showvms();
    std::vector<std::string> actions;
    for (const auto &l : cluster->sim.log())
        if (l.path.rfind("nodes/", 0) == 0 && l.path.find("/tasks/") == std::string::npos)
            actions.push_back(l.method + " " + l.path);
    const std::vector<std::string> expected{
        "GET nodes/pve2/lxc/101/status/current",  "GET nodes/pve2/lxc/101/status/current",
        "POST nodes/pve2/lxc/101/status/start",   "POST nodes/pve2/lxc/101/spiceproxy",
        "GET nodes/pve1/qemu/100/status/current", "POST nodes/pve1/qemu/100/status/stop",
        "GET nodes/pve1/qemu/100/status/current", "POST nodes/pve1/qemu/100/status/start",
    };
    EXPECT_EQ(actions, expected);
}

// Both first fetches are made before either is looked at: a refusing cluster is reported twice.
TEST_F(VmFlowTest, RefusedFetchesAreReportedAndEndTheWindow) {
    pvesim::Fault refuse;
    refuse.status = 500;
    refuse.message = "cluster not ready";
    cluster->sim.setfault("GET", "cluster/resources", refuse);
    std::vector<std::string> shown;
    auto record = [&](Window &b) {
        for (QLabel *l : b.widget()->findChildren<QLabel *>())
            shown.push_back(l->text().toStdString());
        test::click(b, "OK");
    };
    auto first = test::whenwindow(test::titled("Message"), record);
    auto second = test::whenwindow(test::titled("Message"), record);
    showvms();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(shown[0].rfind("Unable to display list of VMs:\n ResourceException: ", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("cluster not ready"), std::string::npos);
}

// An unreachable cluster is told on standard output, without any window.
TEST_F(VmFlowTest, UnreachableClusterIsOneLineOnStandardOutput) {
    cluster->sim.stop();
    auto none = test::whenwindow(
        test::titled("Message"), [](Window &) {}, 300);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(offeredvms(false).has_value());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Encountered error when querying proxmox: ConnectionError: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_FALSE(none.matched());
    none.cancel();
}

TEST_F(VmFlowTest, NothingOfferedSaysSoWithoutAWindow) {
    G.guest_type = "none-such";
    bool said = false;
    auto box = test::whenwindow(test::titled("Message"), [&](Window &b) {
        said = shows(b, "No desktop instances found, please consult with your system administrator");
        test::click(b, "OK");
    });
    showvms();
    EXPECT_TRUE(said);
    EXPECT_TRUE(openwindows().empty());
}

} // namespace
} // namespace kelmora
