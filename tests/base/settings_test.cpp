#include "base/settings.h"

#include "testsupport.h"

namespace kelmora {
namespace {

using SettingsTest = test::Fresh;

TEST_F(SettingsTest, DefaultsHold) {
    EXPECT_EQ(G.title, "VDI Login");
    EXPECT_EQ(G.theme, "LightBlue");
    EXPECT_EQ(G.guest_type, "both");
    EXPECT_EQ(G.current_hostset, "DEFAULT");
    EXPECT_FALSE(G.kiosk);
    EXPECT_TRUE(G.viewer_kiosk);
    EXPECT_TRUE(G.fullscreen);
    EXPECT_FALSE(G.inidebug);
    EXPECT_FALSE(G.show_reset);
    EXPECT_FALSE(G.addl_params.has_value());
    EXPECT_FALSE(G.proxmox);
    EXPECT_TRUE(G.hosts.empty());
    HostGroup g;
    EXPECT_EQ(g.backend, "pve");
    EXPECT_TRUE(g.verify_ssl);
    EXPECT_FALSE(g.totp);
    EXPECT_TRUE(g.knock_seq.is_array() && g.knock_seq.empty());
    EXPECT_EQ(currentgroup(), nullptr);
}

TEST_F(SettingsTest, TokenLoginNeedsUserNameAndValue) {
    struct Case {
        const char *user;
        std::optional<std::string> name, value;
        bool expected;
    } cases[] = {
        {"kiosk@pve", "t", "v", true},       {"", "t", "v", false},     {"kiosk", std::nullopt, "v", false},
        {"kiosk", "t", std::nullopt, false}, {"kiosk", "", "v", false}, {"kiosk", "t", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        HostGroup g;
        g.user = c.user, g.token_name = c.name, g.token_value = c.value;
        EXPECT_EQ(istokenlogin(g), c.expected);
    }
}

TEST_F(SettingsTest, HostsKeepInsertionOrder) {
    G.hosts.set("b", {});
    G.hosts.set("a", {});
    HostGroup x;
    x.user = "x";
    G.hosts.set("b", x);
    ASSERT_EQ(G.hosts.size(), 2u);
    EXPECT_EQ(G.hosts.entries[0].first, "b");
    EXPECT_EQ(G.hosts.entries[0].second.user, "x");
    G.current_hostset = "a";
    EXPECT_EQ(currentgroup(), &G.hosts.entries[1].second);
}

// A section of a few hundred thousand keys, as a 4 MiB configuration can hold: order and replacement in place
// hold for every key, also after copying (the index travels with the entries).
TEST(OrderedMapTest, LargeMapsKeepOrderAndReplaceInPlace) {
    constexpr int n = 100000;
    OrderedMap<std::string> m;
    for (int i = 0; i < n; ++i)
        m.set("k" + std::to_string(i), "v");
    for (int i = 0; i < n; i += 3)
        m.set("k" + std::to_string(i), "w" + std::to_string(i));
    const OrderedMap<std::string> copy = m;
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(copy.entries[i].first, key);
        const std::string want = i % 3 ? "v" : "w" + std::to_string(i);
        ASSERT_EQ(copy.entries[i].second, want);
        ASSERT_NE(copy.find(key), nullptr);
        ASSERT_EQ(*copy.find(key), want);
    }
    EXPECT_EQ(copy.find("k" + std::to_string(n)), nullptr);
}

} // namespace
} // namespace kelmora
