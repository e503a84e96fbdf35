/*
 * Checks the login window's layout as plain data, without opening a window. The tests put host
 * groups and flags into the global G, call setmainlayout() and inspect the rows it returns. The
 * table test flattens a layout into row names and button texts, while the second test picks single
 * elements by row and column. Input reaches setmainlayout() through G alone, so G has to be filled
 * before the call.
 */
#include "ui/loginwindow.h"

#include "app/settings.h"
#include "testsupport.h"

namespace kelmora {
namespace {

using LoginLayoutTest = test::Fresh;

// The reset command stays optional because nullopt and an empty string are different inputs; the
// "empty reset" case needs the second.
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

std::vector<std::string> labels(const Layout &l) {
    std::vector<std::string> out;
    // The first element names the row, so a label stands for its input. A button row shrinks to
    // one marker, as its texts are compared through buttons().
    for (const auto &row : l)
        out.push_back(row[0].type == ElementType::Button ? "(buttons)" : row[0].text);
    return out;
}

std::vector<std::string> buttons(const Layout &l) {
    std::vector<std::string> out;
    // The buttons are expected in the last row, so the layout must not be empty.
    for (const auto &e : l.back())
        out.push_back(e.text);
    return out;
}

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
        // Without this reset the "lab" group of the second case would still be in G.hosts for the
        // third, which expects no "Server Group:" row.
        resetsettings();
        G.kiosk = c.kiosk;
        G.hosts.set("DEFAULT", c.g);
        if (c.groups > 1)
            G.hosts.set("lab", c.g);
        Layout l = setmainlayout();
        EXPECT_EQ(labels(l), c.rows);
        EXPECT_EQ(buttons(l), c.buttons);
        EXPECT_TRUE(l.back()[0].bindreturn);
        for (const auto &b : l.back())
            EXPECT_EQ(b.font, (Font{"Helvetica", 14}));
    }
}

TEST_F(LoginLayoutTest, InputsAndTheirStates) {
    G.hosts.set("office", group("kiosk", true, true));
    G.hosts.set("lab", group("alice"));
    G.current_hostset = "office";
    Layout l = setmainlayout();
    // Title, group, user name, password, OTP key and buttons make six rows; the fixed indexes
    // below depend on that, hence ASSERT.
    ASSERT_EQ(l.size(), 6u);
    const Element &combo = l[1][1];
    EXPECT_EQ(combo.type, ElementType::Combo);
    EXPECT_EQ(combo.key, "-group-");
    // The list keeps the order in which the groups were set, not the alphabetical one.
    EXPECT_EQ(combo.values, (std::vector<std::string>{"office", "lab"}));
    EXPECT_EQ(combo.text, "office");
    EXPECT_EQ(l[1][0].width, 12);
    EXPECT_EQ(l[1][0].font, (Font{"Helvetica", 12}));

    // These references point into l and must not be used after l is assigned again below; the
    // later checks index l afresh.
    const Element &user = l[2][1], &password = l[3][1], &totp = l[4][1];
    EXPECT_EQ(user.key, "-username-");
    EXPECT_EQ(user.text, "kiosk");
    EXPECT_TRUE(user.readonly); // a token login
    EXPECT_EQ(password.key, "-password-");
    EXPECT_EQ(password.mask, '*');
    EXPECT_TRUE(password.text.empty());
    EXPECT_TRUE(password.readonly);
    EXPECT_EQ(totp.key, "-totp-");
    EXPECT_FALSE(totp.readonly);

    // Token fields without a user are no token login: the fields stay editable.
    G.hosts.set("office", group("", true));
    l = setmainlayout();
    EXPECT_FALSE(l[2][1].readonly);
    EXPECT_FALSE(l[3][1].readonly);
}

} // namespace
} // namespace kelmora
