#include "screens/vmwindow.h"
#include "ui/popups.h"

#include <algorithm>
#include <chrono>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "base/settings.h"
#include "cluster/browser.h"
#include "cluster/signin.h"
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


// ---- Type to find ----

// A window built as showvms builds it, with its finder, and the window's events fed to the finder as the
// loop does; events of buttons (a click, Return connecting) are kept for the test to read.
WindowOptions keyed() {
    WindowOptions o;
    o.keyevents = true; // as the desktop list window: key presses reported, sized by its rows
    o.resizable = false;
    return o;
}

struct Listed {
    explicit Listed(const Json &records) : vms(records), window(setvmlayout(vms), keyed()), finder(window, vms) {
        window.widget()->activateWindow();
        QApplication::processEvents();
    }
    // Every event the window reported so far: buttons' events are returned, the rest goes to the finder.
    std::vector<std::string> pump() {
        std::vector<std::string> buttons;
        for (;;) {
            Event ev = window.read(0);
            if (ev.name == EV_TIMEOUT)
                return buttons;
            if (ev.name.rfind("-CONN|", 0) == 0 || ev.name.rfind("-RESET|", 0) == 0 || ev.name == "Logout")
                buttons.push_back(ev.name);
            else
                finder.key(ev.name);
        }
    }
    void press(int key, const QString &text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget *target = window.widget()->focusWidget() ? window.widget()->focusWidget() : window.widget();
        QKeyEvent down(QEvent::KeyPress, key, mods, text), up(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(target, &down);
        QApplication::sendEvent(target, &up);
    }
    void type(const std::string &text) {
        for (QChar c : QString::fromStdString(text)) {
            press(c.isLetterOrNumber() ? int(c.toUpper().unicode()) : int(Qt::Key_unknown), QString(c));
            pump();
        }
    }
    // The vmids of the rows shown, in order.
    std::vector<std::string> shownids() {
        std::vector<std::string> ids;
        for (const auto &rec : vms)
            if (QWidget *b = window.element("-CONN|" + vmidtext(rec) + "-"); b && b->isVisibleTo(window.widget()))
                ids.push_back(vmidtext(rec));
        return ids;
    }
    QLineEdit *line() { return window.widget()->findChild<QLineEdit *>("find"); }
    Json vms;
    Window window;
    DesktopFinder finder;
};

Json named(int vmid, const std::string &name, const std::string &status = "running") {
    Json g = guest(vmid, status);
    g["name"] = name;
    return g;
}

Json findrecords() {
    return Json::array({named(100, "Zoë's desk"), named(101, "Accounting-01"), named(102, "accounting-02"),
                        named(203, "Straße 5"), named(110, "build"), named(120, "ÉCOLE"), named(7, "kiosk")});
}

TEST_F(VmLayoutTest, TypingFiltersByNameOrVmidIgnoringCaseAndAccents) {
    struct Case {
        std::string typed;
        std::vector<std::string> shown;
    } cases[] = {
        {"acc", {"101", "102"}},
        {"ACCOUNTING-0", {"101", "102"}},
        {"zoe", {"100"}},         // "ë" found by "e"
        {"école", {"120"}},       // and the other way round
        {"STRASSE", {"203"}},     // "ß" folds to "ss"
        {"10", {"100", "101", "102", "110"}}, // vmids
        {"7", {"7"}},
        {"-0", {"101", "102"}},
        {"nothing like it", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        Listed l(findrecords());
        l.window.element("-CONN|100-")->setFocus();
        l.type(c.typed);
        EXPECT_EQ(l.shownids(), c.shown);
        EXPECT_EQ(l.finder.filter(), c.typed);
        ASSERT_NE(l.line(), nullptr);
        EXPECT_TRUE(l.line()->isVisible());
        EXPECT_EQ(l.window.widget()->focusWidget(), l.line()); // the first letter moved the typing into the line
        EXPECT_EQ(l.finder.shown(), static_cast<int>(c.shown.size()));
    }
}

// With no filter the window is the window as built: the hidden find row takes no room and changes no pixel;
// after a search and Escape it is back to that.
TEST_F(VmLayoutTest, AnEmptyFilterLeavesTheWindowAsBuiltAndEscapeComesBack) {
    for (int n : {3, 7}) {
        SCOPED_TRACE(n);
        Json records = findrecords();
        records.erase(records.begin() + n, records.end());
        Window plain(setvmlayout(records), keyed());
        QApplication::processEvents();
        Listed l(records);
        EXPECT_EQ(l.window.widget()->size(), plain.widget()->size());
        EXPECT_EQ(l.window.widget()->grab().toImage(), plain.widget()->grab().toImage());
        EXPECT_FALSE(l.line()->isVisible());

        QWidget *conn = l.window.element("-CONN|101-");
        conn->setFocus();
        l.type("acc");
        EXPECT_NE(l.window.widget()->size(), plain.widget()->size()); // the find row is there
        l.press(Qt::Key_Escape);
        l.pump();
        EXPECT_FALSE(l.line()->isVisible());
        EXPECT_EQ(l.finder.filter(), "");
        EXPECT_EQ(l.shownids().size(), static_cast<std::size_t>(n));
        EXPECT_EQ(l.window.widget()->focusWidget(), conn); // back where the person was
        QApplication::processEvents();
        EXPECT_EQ(l.window.widget()->size(), plain.widget()->size());
    }
}

// Space presses the focused button and starts no search; Ctrl+F opens the line empty; Escape in the line
// clears it; Return connects only when exactly one desktop is shown (and its "Connect" is enabled).
TEST_F(VmLayoutTest, CtrlFEscapeAndReturnInTheFindLine) {
    Json records = findrecords();
    records.push_back(named(300, "locked", "running"));
    records.back()["lock"] = "suspending";
    Listed l(records);
    l.window.element("-CONN|101-")->setFocus();
    l.press(Qt::Key_Space, " ");
    EXPECT_EQ(l.pump(), std::vector<std::string>{"-CONN|101-"});
    EXPECT_FALSE(l.line()->isVisible());

    l.press(Qt::Key_F, QString(QChar(6)), Qt::ControlModifier);
    l.pump();
    EXPECT_TRUE(l.line()->isVisible());
    EXPECT_EQ(l.window.widget()->focusWidget(), l.line());
    EXPECT_EQ(l.shownids().size(), records.size());

    l.type("acc");
    l.press(Qt::Key_Return, "\r");
    EXPECT_EQ(l.pump(), std::vector<std::string>{}); // two shown: nothing
    l.type("ounting-02");
    l.press(Qt::Key_Return, "\r");
    EXPECT_EQ(l.pump(), std::vector<std::string>{"-CONN|102-"});
    l.press(Qt::Key_Enter, "\r", Qt::KeypadModifier);
    EXPECT_EQ(l.pump(), std::vector<std::string>{"-CONN|102-"});

    l.line()->clear();
    l.type("locked");
    l.press(Qt::Key_Return, "\r");
    EXPECT_EQ(l.pump(), std::vector<std::string>{}); // its "Connect" is disabled

    l.press(Qt::Key_Escape);
    l.pump();
    EXPECT_EQ(l.finder.filter(), "");
    EXPECT_EQ(l.shownids().size(), records.size());
}

// Up and Down move between the rows shown, in the same column, past rows whose button cannot take the focus,
// from the find line into the list and from its top back up to the line.
TEST_F(VmLayoutTest, UpAndDownMoveBetweenTheRowsShown) {
    G.show_reset = true;
    Json records = findrecords();
    records[2]["lock"] = "suspended"; // 102: "Connect" disabled, "Reset" takes the focus instead
    Listed l(records);
    auto focused = [&l] {
        for (const auto &rec : l.vms)
            for (const char *kind : {"-CONN|", "-RESET|"})
                if (l.window.widget()->focusWidget() == l.window.element(kind + vmidtext(rec) + "-"))
                    return kind + vmidtext(rec) + "-";
        return l.window.widget()->focusWidget() == l.window.element("Logout") ? std::string("Logout") : std::string();
    };
    l.window.element("-CONN|100-")->setFocus();
    const std::vector<std::string> down{"-CONN|101-", "-RESET|102-", "-CONN|203-", "-CONN|110-"};
    for (const auto &want : down) {
        l.press(Qt::Key_Down);
        l.pump();
        EXPECT_EQ(focused(), want);
    }
    l.press(Qt::Key_Up);
    l.pump();
    EXPECT_EQ(focused(), "-CONN|203-");

    l.type("acc"); // 101 and 102 left
    l.press(Qt::Key_Down);
    l.pump();
    EXPECT_EQ(focused(), "-CONN|101-");
    l.press(Qt::Key_Down);
    l.pump();
    EXPECT_EQ(focused(), "-RESET|102-");
    l.press(Qt::Key_Down);
    l.pump();
    EXPECT_EQ(focused(), "Logout");
    for (int i = 0; i < 3; ++i) {
        l.press(Qt::Key_Up);
        l.pump();
    }
    EXPECT_EQ(l.window.widget()->focusWidget(), l.line());
    EXPECT_EQ(l.finder.filter(), "acc"); // moving changed nothing of the search

    // Typing again while in the list goes on with the search.
    l.press(Qt::Key_Down);
    l.pump();
    l.type("ounting-01");
    EXPECT_EQ(l.shownids(), std::vector<std::string>{"101"});
}

// With a thousand desktops only the rows in view are made: finding, Return, and moving down the list make the
// rows they reach, and the list follows the focus.
TEST_F(VmLayoutTest, AThousandDesktopsMakeOnlyTheRowsTheyShow) {
    Json records = Json::array();
    for (int i = 0; i < 1000; ++i)
        records.push_back(named(1000 + i, "desktop-" + std::to_string(i)));
    Listed l(records);
    test::pump(0);
    ColumnRows *column = l.window.column();
    ASSERT_NE(column, nullptr);
    auto made = [column] {
        int n = 0;
        for (int r = 0; r < column->count(); ++r)
            n += column->built(r);
        return n;
    };
    EXPECT_LT(made(), 100);

    l.type("desktop-999");
    EXPECT_EQ(l.finder.shown(), 1);
    l.press(Qt::Key_Return);
    EXPECT_EQ(l.pump(), std::vector<std::string>{"-CONN|1999-"});
    l.press(Qt::Key_Escape);
    l.pump();
    EXPECT_EQ(l.finder.shown(), 1000);

    l.window.element("-CONN|1000-")->setFocus();
    for (int i = 0; i < 40; ++i) {
        l.press(Qt::Key_Down);
        l.pump();
    }
    QWidget *focus = l.window.widget()->focusWidget();
    ASSERT_EQ(focus, l.window.element("-CONN|1040-"));
    const QPoint in = focus->mapTo(column->area()->viewport(), QPoint(0, 0));
    EXPECT_GE(in.y(), 0);
    EXPECT_LE(in.y() + focus->height(), column->area()->viewport()->height());
    EXPECT_LT(made(), 200);

    // A window that outlives its finder (as a rebuilt one does until it closes) still makes rows safely.
    Window w(setvmlayout(records), WindowOptions{});
    auto finder = std::make_unique<DesktopFinder>(w, records);
    test::pump(0);
    finder.reset();
    QScrollBar *bar = w.column()->area()->verticalScrollBar();
    bar->setValue(bar->maximum());
    test::pump(0);
    EXPECT_TRUE(w.column()->built(w.column()->count() - 2));
}

// The find line opens between the prompt and the rows, with or without a column and under the note of a kept
// configuration too.
TEST_F(VmLayoutTest, TheFindLineOpensRightAboveTheRows) {
    const Json all = findrecords();
    for (const bool kept : {false, true}) {
        for (const std::size_t n : {std::size_t(3), all.size()}) {
            SCOPED_TRACE(std::string(kept ? "kept, " : "") + std::to_string(n) + " desktops");
            resetsettings();
            if (kept)
                G.config_kept_from = 1'800'000'000;
            Json records = Json::array();
            for (std::size_t i = 0; i < n; ++i)
                records.push_back(all[i]);
            Listed l(records);
            ASSERT_EQ(l.window.column() != nullptr, n > 5);
            l.type("a");
            ASSERT_TRUE(l.line()->isVisible());
            auto top = [&l](QWidget *w) { return w->mapTo(l.window.widget(), QPoint(0, 0)).y(); };
            QLabel *prompt = nullptr;
            for (QLabel *label : l.window.widget()->findChildren<QLabel *>())
                if (label->text() == "Please select a desktop instance to connect to")
                    prompt = label;
            ASSERT_NE(prompt, nullptr);
            EXPECT_GT(top(l.line()), top(prompt));
            const std::string first = "-CONN|" + l.shownids().front() + "-";
            EXPECT_LT(top(l.line()) + l.line()->height(), top(l.window.element(first)) + 1);
        }
    }
}

// A screen reader finds the line by its name (also through the label before it) and hears the number of rows
// shown as its description, which follows every keystroke. (Qt tells screen readers of the change only while
// a screen reader is attached, which the offscreen platform never is.)
TEST_F(VmLayoutTest, TheScreenReaderHearsTheFindLineAndTheRowsShown) {
    Listed l(findrecords());
    l.window.element("-CONN|100-")->setFocus();
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(l.line());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->state().invisible); // nothing to hear before anyone types
    const std::pair<std::string, std::string> steps[] = {{"a", "3 of 7 shown"}, {"c", "2 of 7 shown"},
                                                         {"c", "2 of 7 shown"}, {"x", "0 of 7 shown"}};
    for (const auto &[key, said] : steps) {
        l.type(key);
        EXPECT_EQ(a->text(QAccessible::Description).toStdString(), said) << key;
    }
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_EQ(a->text(QAccessible::Name), "Find a desktop");
    EXPECT_EQ(a->text(QAccessible::Value), "accx");
    EXPECT_FALSE(a->state().invisible);
    EXPECT_TRUE(a->state().focused);
    bool labelled = false;
    for (const auto &[iface, rel] : a->relations(QAccessible::Label))
        labelled = labelled || iface->text(QAccessible::Name) == "Find:";
    EXPECT_TRUE(labelled);
}

// The rows' place survives: what place() takes from one window, restore() gives to a new one built from a list
// in which rows came and went.
TEST_F(VmLayoutTest, FilterFocusAndScrollCarryOverToANewWindow) {
    Json before = guests(60), after = guests(60);
    after.erase(after.begin() + 5);              // one went
    after.insert(after.begin(), guest(99));      // one came, above
    after[20]["name"] = "renamed";               // one was renamed
    Listed l(before);
    QScrollArea *area = l.window.widget()->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    QWidget *row130 = l.window.element("-CONN|130-");
    area->verticalScrollBar()->setValue(row130->y() - 7);
    row130->setFocus();
    const int offset = row130->y() - area->verticalScrollBar()->value();

    Listed n(after);
    n.finder.restore(l.finder.place());
    QWidget *moved = n.window.element("-CONN|130-");
    EXPECT_EQ(n.window.widget()->focusWidget(), moved);
    EXPECT_EQ(moved->y() - n.window.widget()->findChild<QScrollArea *>()->verticalScrollBar()->value(), offset);

    // With a filter, and the focus in the line.
    l.type("desk13");
    Listed f(after);
    f.finder.restore(l.finder.place());
    EXPECT_EQ(f.finder.filter(), "desk13");
    EXPECT_TRUE(f.line()->isVisible());
    EXPECT_EQ(f.window.widget()->focusWidget(), f.line());
    EXPECT_EQ(f.shownids().size(), 10u);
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

// A session from a sign-in through the realm lasts the group's maximum age: then the list closes and says so,
// and the login comes next (the list ends as by Logout).
TEST_F(VmFlowTest, ASignInPastItsMaximumAgeClosesTheList) {
    cluster->sim.change([](pvesim::Scenario &sc) {
        pvesim::User carol;
        carol.userid = "carol@sso";
        sc.users.push_back(carol);
        pvesim::Realm realm;
        realm.realm = "sso", realm.user = "carol@sso";
        sc.realms = {realm};
    });
    HostGroup g;
    g.backend = "sso", g.auth_sso = true, g.verify_ssl = false, g.sso_max_age = 3600;
    g.hostpool = {{"127.0.0.1", cluster->port}};
    auto start = beginsignin(g);
    ASSERT_TRUE(start) << start.failure.text;
    SignIn &s = **start;
    const BrowserReturn back = test::roundtrip(s).back;
    auto session = finishsignin(s, back.code);
    ASSERT_TRUE(session) << session.failure.text;
    G.proxmox = *session;

    std::string told;
    auto list = test::whenwindow(test::titled("Desktops"), [this](Window &) { fake += 3600; });
    auto box = test::whenwindow([](Window &w) { return w.options().title == "Message" && w.element("OK"); },
                                [&](Window &w) {
                                    for (QLabel *l : w.widget()->findChildren<QLabel *>())
                                        told += l->text().toStdString();
                                    Window *listwindow = test::findwindow("Desktops");
                                    EXPECT_TRUE(!listwindow || listwindow->isclosed());
                                    test::click(w, "OK");
                                });
    EXPECT_EQ(showvms(), ListEnd::Left);
    EXPECT_EQ(told, "Your sign-in has expired, please sign in again.");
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


// The person's place survives the refreshes. An in-place update keeps the window, its filter, its scroll position
// and the focus in the same desktop's row (on its "Reset" when the update disables the focused "Connect"); a
// rebuild (a desktop renamed, another gone) opens the new window with the same filter, the focus on the same
// button and the same rows in view, and only then closes the old one.
TEST_F(VmFlowTest, RefreshesKeepTheFilterTheFocusAndTheRowsInView) {
    G.show_reset = true;
    cluster->sim.change([](pvesim::Scenario &sc) {
        for (int i = 0; i < 40; ++i) {
            pvesim::Guest g;
            g.vmid = 200 + i, g.name = "pool-" + std::to_string(i), g.node = "pve1", g.type = "qemu";
            g.status = "running";
            sc.guests.push_back(g);
        }
    });
    auto inview = [](Window &w, const std::string &key) {
        QScrollArea *area = w.widget()->findChild<QScrollArea *>();
        return w.element(key)->y() - area->verticalScrollBar()->value();
    };
    auto filterof = [](Window &w) { return w.widget()->findChild<QLineEdit *>("find")->text().toStdString(); };
    Window *first = nullptr;
    int offset = 0, scrolled = 0;
    std::optional<test::Watch> rebuilt;
    auto w = test::whenwindow(
        test::titled("Desktops"),
        [&](Window &w) {
            first = &w;
            w.element("-CONN|100-")->setFocus();
            for (QChar c : QString("pool"))
                test::presskey(w, c.toUpper().unicode(), QString(c).toStdString());
            repeatuntil([&] {
                if (filterof(*first) != "pool")
                    return false;
                EXPECT_FALSE(first->element("-CONN|100-")->isVisibleTo(first->widget()));
                QScrollArea *area = first->widget()->findChild<QScrollArea *>();
                area->verticalScrollBar()->setValue(first->element("-CONN|220-")->y() - 5);
                first->element("-CONN|225-")->setFocus();
                scrolled = area->verticalScrollBar()->value();
                offset = inview(*first, "-CONN|220-");
                cluster->sim.change([](pvesim::Scenario &sc) {
                    for (auto &g : sc.guests)
                        if (g.vmid == 225)
                            g.lock = "suspending";
                });
                fake += 6;
                repeatuntil([&] {
                    if (first->element("-CONN|225-")->isEnabled())
                        return false;
                    EXPECT_EQ(openwindows().size(), 1u);
                    EXPECT_EQ(filterof(*first), "pool");
                    EXPECT_EQ(first->widget()->focusWidget(), first->element("-RESET|225-"));
                    EXPECT_EQ(first->widget()->findChild<QScrollArea *>()->verticalScrollBar()->value(), scrolled);
                    cluster->sim.change([](pvesim::Scenario &sc) {
                        sc.guests.erase(sc.guests.begin()); // 100 went
                        for (auto &g : sc.guests)
                            if (g.vmid == 201)
                                g.name = "pool-renamed";
                    });
                    fake += 6;
                    rebuilt = test::whenwindow(
                        [&](Window &nw) { return &nw != first && test::having("-CONN|201-")(nw); },
                        [&](Window &nw) {
                            EXPECT_EQ(filterof(nw), "pool");
                            EXPECT_EQ(nw.widget()->focusWidget(), nw.element("-RESET|225-"));
                            EXPECT_EQ(inview(nw, "-CONN|220-"), offset);
                            EXPECT_TRUE(nw.element("-CONN|201-")->isVisibleTo(nw.widget()));
                            EXPECT_EQ(nw.element("-CONN|100-"), nullptr);
                            test::click(nw, "Logout");
                        },
                        8000);
                    return true;
                });
                return true;
            });
        },
        8000);
    showvms();
    EXPECT_TRUE(w.matched());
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

// In an unattended run a failed action ends the list (its box closes by itself), so that no list waits for a
// person who is not there; by hand the list stays for another try. A successful connect keeps the list either way.
TEST_F(VmFlowTest, UnattendedAFailedActionEndsTheList) {
    cluster->sim.change([](pvesim::Scenario &sc) { sc.guests[0].spice = false; }); // 100 offers no SPICE
    G.vvcmd = "true";
    // A working connect, then one that fails, then Logout: by hand the list takes the Logout after the failure.
    const std::pair<std::optional<double>, ListEnd> cases[] = {{0.2, ListEnd::Failed}, {std::nullopt, ListEnd::Left}};
    for (const auto &[limit, expected] : cases) {
        SCOPED_TRACE(limit ? "unattended" : "by hand");
        // The message box, not the status popups (which share its title).
        auto box = test::whenwindow([](Window &w) { return w.options().title == "Message" && w.element("OK"); },
                                    [&, unattended = limit.has_value()](Window &b) {
                                        if (!unattended)
                                            test::click(b, "OK");
                                    });
        auto w = test::whenwindow(test::titled("Desktops"), [](Window &w) {
            test::click(w, "-CONN|101-");
            test::click(w, "-CONN|100-");
            test::click(w, "Logout");
        });
        setmessageboxlimit(limit);
        const ListEnd end = showvms();
        setmessageboxlimit(std::nullopt);
        EXPECT_EQ(end, expected);
        EXPECT_TRUE(box.matched());
        EXPECT_TRUE(openwindows().empty());
    }
    EXPECT_EQ(test::requeststo(cluster->sim, "POST", "nodes/pve2/lxc/101/spiceproxy").size(), 2u);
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
    EXPECT_EQ(showvms(), ListEnd::Failed);
    EXPECT_TRUE(said);
    EXPECT_TRUE(openwindows().empty());
}

} // namespace
} // namespace kelmora
