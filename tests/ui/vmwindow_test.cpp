/*
 * Checks the desktop list as plain data, without opening a window. guest() and guests() build the
 * JSON records, setvmlayout() turns them into rows according to the settings in G, and the tests
 * read texts, keys and widths from those rows. Three helpers are tested on their own: shownstate()
 * for what a status and a lock lead to, idfromkey() for the id inside an event key and
 * samesummary() for comparing two lists.
 */
#include "ui/vmwindow.h"

#include "app/settings.h"
#include "testsupport.h"

namespace kelmora {
namespace {

using VmLayoutTest = test::Fresh;

// Without a lock the record has no "lock" key at all, while an empty lock gives a key with an
// empty value. The state table below relies on that difference.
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

// The unknown records come first: guests(6, 2) gives ids 100 and 101 as unknown and 102 to 105 as
// running.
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
            // A column is searched with the same function, so inline and column layouts give lists
            // that can be compared.
            if (e.type == ElementType::Column) {
                auto inner = statekeys(e.rows);
                keys.insert(keys.end(), inner.begin(), inner.end());
            } else if (e.key.rfind("-VM|", 0) == 0) {
                // rfind() with position 0 can match at the start alone, which makes it a test for
                // the prefix.
                keys.push_back(e.key);
            }
        }
    return keys;
}

TEST_F(VmLayoutTest, ColumnOnlyPastFiveRecordsCountingUnknownOnes) {
    // The column depends on the number of records, while the rows depend on the known ones: 6
    // records with 2 unknown give a column holding 4 desktops, and 3 unknown ones give no desktop
    // row at all.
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
        // The four rows are title, prompt, column and "Logout". An inline layout has 3 + 2n rows,
        // an odd number, so it cannot have four.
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
    // Title, prompt, desktop, separator and "Logout" make five rows, which puts the desktop at
    // index 2.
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
    // Without the reset setting the name, the state and "Connect" remain.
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
    // The logo takes part of the row, so the title's width drops from 30 to 18 characters.
    EXPECT_EQ(logo[0][1].width, 18);
    EXPECT_EQ(logo[0][1].font, (Font{"Helvetica", 18}));
}

// A running guest shows its lock's name as its state, except that "suspended" shows as "starting".
// "suspending" and "suspended" forbid connecting, other locks do not. An empty lock still counts
// as a lock and gives an empty state. A status other than "running" shows as "stopped", even with
// a lock.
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

TEST(VmKeys, IdCutFromKeyAndSummaryEquality) {
    // The id is what stands between the '|' and the closing '-', so a key with nothing there gives
    // an empty id and no error.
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
    // Two failed fetches do not count as equal either, so a caller cannot take them for an
    // unchanged list.
    EXPECT_FALSE(samesummary(std::nullopt, std::nullopt));
}

} // namespace
} // namespace kelmora
