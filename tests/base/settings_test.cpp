/*
 * Loads small INI texts through the loader into the global G and compares the resulting defaults,
 * then checks the token login rule, the order of host groups and OrderedMap with 100,000 keys. G
 * is shared state, so the first test calls resetsettings() before each load to keep one case's
 * values out of the next. currentgroup() returns the group that G.current_hostset names.
 */
#include "base/settings.h"

#include <fstream>

#include <QTemporaryDir>

#include "testsupport.h"

namespace kelmora {
namespace {

using SettingsTest = test::Fresh;

// The defaults the README promises, as a configuration with only its required parts gives them: loaded
// through the real loader, so a default that the schema or the record loses shows here.
TEST_F(SettingsTest, ARequiredOnlyConfigurationGivesTheDocumentedDefaults) {
    // A plain [Hosts] section becomes a group called DEFAULT with the port given as an INI number;
    // [Hosts.office] becomes "office" and takes its pool from JSON.
    struct Case {
        const char *name;
        std::string ini;
        std::string group;
    } cases[] = {
        {"single group", "[General]\n[Authentication]\n[Hosts]\npve1 = 8006\n", "DEFAULT"},
        {"named groups", "[General]\n[Hosts.office]\nhostpool = {\"pve1\": 8006}\n", "office"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("kelmora.ini").toStdString();
    std::vector<std::string> messages;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetsettings();
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the loader opens the file. Opening it also truncates what the previous case wrote.
        std::ofstream(path, std::ios::binary) << c.ini;
        ASSERT_TRUE(test::loadintog(test::filerequest(path), messages)) << messages.back();
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(G.title, "VDI Login");
        EXPECT_EQ(G.theme, "LightBlue");
        EXPECT_EQ(G.guest_type, "both");
        EXPECT_FALSE(G.kiosk);
        EXPECT_TRUE(G.viewer_kiosk);
        EXPECT_TRUE(G.fullscreen);
        EXPECT_FALSE(G.inidebug);
        EXPECT_FALSE(G.show_reset);
        EXPECT_FALSE(G.icon || G.imagefile || G.width || G.height || G.addl_params);
        EXPECT_TRUE(G.spiceproxy_conv.empty());
        EXPECT_EQ(G.current_hostset, c.group);
        const HostGroup *g = currentgroup();
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->hostpool.size(), 1u);
        EXPECT_EQ(g->hostpool[0].host, "pve1");
        EXPECT_EQ(g->hostpool[0].port, 8006);
        EXPECT_EQ(g->backend, "pve");
        EXPECT_TRUE(g->verify_ssl);
        EXPECT_FALSE(g->totp);
        EXPECT_FALSE(istokenlogin(*g));
        EXPECT_TRUE(g->user.empty());
        EXPECT_FALSE(g->tls_ca || g->pwresetcmd || g->auto_vmid);
        EXPECT_TRUE(g->tls_fingerprint.empty());
        // An unset sequence is an empty array and not JSON null, which would compare unequal here.
        EXPECT_EQ(g->knock_seq, nlohmann::ordered_json::array());
    }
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
    // Compares addresses: currentgroup() must return the entry inside the map, not a copy, so that
    // changes made through it stay in G. "a" is at index 1 because setting "b" again kept its
    // place at 0.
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
        // The second loop replaced the multiples of 3 only: k6 holds "w6", while k7 still holds
        // "v".
        const std::string want = i % 3 ? "v" : "w" + std::to_string(i);
        ASSERT_EQ(copy.entries[i].second, want);
        ASSERT_NE(copy.find(key), nullptr);
        ASSERT_EQ(*copy.find(key), want);
    }
    EXPECT_EQ(copy.find("k" + std::to_string(n)), nullptr);
}

} // namespace
} // namespace kelmora
