// Sections and keys of the configuration: both layouts, group order, defaults and every message.
#include "config/schema.h"

#include <sys/stat.h>
#include <unistd.h>

#include "config/sources.h"

#include <functional>

#include <QDir>

#include "testsupport.h"
#include "tlsfixture.h"

namespace kelmora {
namespace {

// Feeds configuration text through the parser and the schema and checks the settings and messages
// that come out. `load()` turns a text into this struct: the schema fills `s` in place, warnings
// land in `messages` in the order they are raised, and a refusal is appended after them with `ok`
// left false. So `ok` can be true while `messages` is not empty, and on a refusal
// `messages.back()` is the reason. `groups()` flattens the host groups into one line, so a test
// compares names, order, ports and the current group at once.
struct Loaded {
    bool ok = false;
    Settings s;
    std::vector<std::string> messages;
};

// A text the parser rejects is a test failure of its own, since the cases here are about the
// schema. `EXPECT_TRUE` does not leave the function, so the result then comes back with `ok` false
// and no message.
Loaded load(const std::string &text) {
    Loaded l;
    const auto parsed = parseini(text, LineEnds::Universal);
    EXPECT_TRUE(parsed) << error_full(parsed.failure);
    if (parsed) {
        // The callback takes what the schema reports while it carries on; the refusal that ends it
        // comes back in `applied` instead. Both go into one list, so a test can count everything
        // the user would be told.
        auto applied = applyschema(*parsed, l.s, [&](const std::string &m) { l.messages.push_back(m); });
        l.ok = static_cast<bool>(applied);
        if (!applied)
            l.messages.push_back(applied.failure.text);
    }
    return l;
}

// "name[host:port,...]" per group in order, the current group marked with "*".
std::string groups(const Settings &s) {
    std::string out;
    for (const auto &[name, g] : s.hosts) {
        // The `std::string` around the marker is needed because two character pointers cannot be
        // added. Group `a` as the current one with host `h` on port 1 gives "*a[h:1]", and a group
        // with an empty name and no hosts gives just "[]".
        out += (out.empty() ? "" : " ") + std::string(name == s.current_hostset ? "*" : "") + name + "[";
        for (std::size_t i = 0; i < g.hostpool.size(); ++i)
            out += (i ? "," : "") + g.hostpool[i].host + ":" + std::to_string(g.hostpool[i].port.value_or(-1));
        // A host without a port prints as -1, which no valid port can be, so a lost port shows in
        // the comparison.
        out += "]";
    }
    return out;
}

// Head of the refusals that concern the configuration as a whole or a bad value. A hostpool that
// cannot be read or parsed has a head of its own, "Error: could not parse hostpool in section
// ...", so those cases leave this one out.
const std::string unreadable = "Unable to read supplied configuration:\n";

using SchemaTest = test::Fresh;

// `[Authentication]` selects this layout: each key of `[Hosts]` is a host with its port, and all
// of them form one group called DEFAULT. Keys are folded to lower case, so `Host2` becomes
// `host2`.
TEST_F(SchemaTest, SingleGroupLayout) {
    const auto l = load("[General]\ntitle = Desktops\nkiosk = no\n"
                        "[Authentication]\nauth_backend = pve\ntls_verify = yes\n"
                        "[Hosts]\nhost1 = 8006\nHost2 = 8007\n"
                        "[SpiceProxyRedirect]\nHost1:3128 = Gateway1:3128\n");
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(groups(l.s), "*DEFAULT[host1:8006,host2:8007]");
    const HostGroup &g = *l.s.hosts.find("DEFAULT");
    EXPECT_EQ(g.backend, "pve");
    EXPECT_TRUE(g.verify_ssl);
    EXPECT_EQ(l.s.title, "Desktops");
    // Only the left side is folded, because it is a key; the value `Gateway1:3128` keeps its
    // capital.
    EXPECT_EQ(l.s.spiceproxy_conv, (std::map<std::string, std::string>{{"host1:3128", "Gateway1:3128"}}));
    // Without the section the parameters are absent, which differs from a section that is there
    // but empty.
    EXPECT_FALSE(l.s.addl_params.has_value());
}

// Without `[Authentication]` each `Hosts.` section is a group and the plain `[Hosts]` is passed
// over. The prefix is matched with its case, so `[hosts.small]` makes no group. What follows the
// first dot is the name as it stands: nothing for `[Hosts.]`, and `lab.2` for `[Hosts.lab.2]`.
TEST_F(SchemaTest, MultiGroupLayoutKeepsSectionOrder) {
    const auto l = load("[General]\ntitle = Desktops\n"
                        "[Hosts]\nignored = 1\n"
                        "[Hosts.office]\nhostpool = {\"host1\": 8006, \"Host2\": \"8006\", \"h3\": 8006.9}\n"
                        "tls_verify = yes\n"
                        "[hosts.small]\nhostpool = {}\n"
                        "[Hosts.lab]\nhostpool = {\n    \"host3\": 8006\n    }\nauth_totp = yes\n"
                        "[Hosts.]\nhostpool = {}\n[Hosts.lab.2]\nhostpool = {}\n");
    ASSERT_TRUE(l.ok);
    // The first group in the file becomes the current one. Host names in the JSON keep their case,
    // unlike the keys of `[Hosts]`. A port may be a number or text, and a fraction is cut off:
    // 8006.9 gives 8006.
    EXPECT_EQ(groups(l.s), "*office[host1:8006,Host2:8006,h3:8006] lab[host3:8006] [] lab.2[]");
    EXPECT_TRUE(l.s.hosts.find("lab")->totp);
    EXPECT_FALSE(l.s.hosts.find("office")->totp);
}

// The three sections are the least that loads in the single layout. Two of these defaults matter
// most when changed: certificate checks are on, and the viewer runs in kiosk mode and full screen
// although the login window does not.
TEST_F(SchemaTest, DefaultsWhenNothingIsNamed) {
    const auto l = load("[General]\n[Authentication]\n[Hosts]\n");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.s.title, "VDI Login");
    EXPECT_EQ(l.s.theme, "LightBlue");
    EXPECT_EQ(l.s.guest_type, "both");
    EXPECT_FALSE(l.s.kiosk);
    EXPECT_TRUE(l.s.viewer_kiosk);
    EXPECT_TRUE(l.s.fullscreen);
    EXPECT_FALSE(l.s.inidebug || l.s.show_reset);
    // These fields are tested for holding nothing, so code that uses them has to cope with a
    // missing value.
    EXPECT_FALSE(l.s.width || l.s.height || l.s.icon || l.s.imagefile);
    const HostGroup &g = *l.s.hosts.find("DEFAULT");
    EXPECT_TRUE(g.hostpool.empty());
    EXPECT_EQ(g.backend, "pve");
    EXPECT_EQ(g.user, "");
    EXPECT_FALSE(g.token_name || g.token_value || g.pwresetcmd || g.auto_vmid);
    EXPECT_FALSE(g.totp);
    EXPECT_TRUE(g.verify_ssl);
    // The default is an empty array and not JSON null, so it can be walked without a check. A
    // sequence that is skipped as invalid leaves the same value.
    EXPECT_EQ(g.knock_seq, nlohmann::ordered_json::array());
}

TEST_F(SchemaTest, EveryKeyIsRead) {
    // The build file serves as the icon because it exists wherever the sources do; it need not be
    // an image to be taken. Appending "/nothing" gives a path below a regular file, which cannot
    // exist.
    const std::string existing = KELMORA_SOURCE_DIR "/CMakeLists.txt";
    // The switches are spelled in different words and cases on purpose (Yes, off, 0, TRUE, on, 1,
    // no), so several accepted spellings are covered. Most values differ from their defaults, so a
    // key that was never read would show.
    const auto l = load("[General]\ntitle = T\ntheme = DarkBlue\nicon = " + existing + "\nlogo = " + existing +
                        "/nothing\nkiosk = Yes\nviewer_kiosk = off\nfullscreen = 0\ninidebug = TRUE\n"
                        "guest_type = lxc\nshow_reset = on\nwindow_width = 800\nwindow_height = -1\n"
                        "[Hosts.g]\nhostpool = {\"h\": 8006}\nauth_backend = ldap\nuser = alice\ntoken_name = t\n"
                        "token_value = v%%\nauth_totp = 1\ntls_verify = no\npwresetcmd = reset 50%% now\n"
                        "auto_vmid = 0\nknock_seq = [1, {\"b\": 2, \"a\": 3}]\n"
                        "[AdditionalParameters]\nZ = 1\nsecure-attention = ctrl+alt+end\n");
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.messages.empty());
    EXPECT_EQ(l.s.title, "T");
    EXPECT_EQ(l.s.theme, "DarkBlue");
    EXPECT_EQ(l.s.icon, existing);
    EXPECT_FALSE(l.s.imagefile); // a missing path leaves the field none, silently
    EXPECT_TRUE(l.s.kiosk && l.s.inidebug && l.s.show_reset);
    EXPECT_FALSE(l.s.viewer_kiosk || l.s.fullscreen);
    EXPECT_EQ(l.s.guest_type, "lxc");
    EXPECT_EQ(l.s.width, 800);
    // A negative size is taken as written; the schema asks for a whole number here and not for a
    // positive one.
    EXPECT_EQ(l.s.height, -1);
    const HostGroup &g = *l.s.hosts.find("g");
    EXPECT_EQ(g.backend, "ldap");
    EXPECT_EQ(g.user, "alice");
    EXPECT_EQ(g.token_name, "t");
    // `%` starts a reference in a value, so a literal one is written twice: `v%%` is read as `v%`.
    EXPECT_EQ(g.token_value, "v%");
    EXPECT_TRUE(g.totp);
    EXPECT_FALSE(g.verify_ssl);
    EXPECT_EQ(g.pwresetcmd, "reset 50% now");
    EXPECT_EQ(g.auto_vmid, 0);
    // The members must stay in written order, `b` before `a`. The plain JSON type would sort them,
    // which is why the field is an ordered one.
    EXPECT_EQ(g.knock_seq.dump(), "[1,{\"b\":2,\"a\":3}]");
    ASSERT_TRUE(l.s.addl_params);
    ASSERT_EQ(l.s.addl_params->size(), 2u);
    EXPECT_EQ(l.s.addl_params->keyat(0), "z");
    EXPECT_EQ(l.s.addl_params->valueat(0), "1");
    EXPECT_EQ(l.s.addl_params->valueat(1), "ctrl+alt+end");
}

// Keys of `[DEFAULT]` count as keys of every section, and a section's own key wins: `a` takes the
// shared hostpool and `b` keeps its own.
TEST_F(SchemaTest, DefaultKeysReachEverySection) {
    const auto l = load("[DEFAULT]\ntls_verify = no\nhostpool = {\"shared\": 8006}\n"
                        "[General]\n[Hosts.a]\n[Hosts.b]\nhostpool = {\"own\": 1}\ntls_verify = yes\n"
                        "[SpiceProxyRedirect]\n[AdditionalParameters]\n");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(groups(l.s), "*a[shared:8006] b[own:1]");
    EXPECT_FALSE(l.s.hosts.find("a")->verify_ssl);
    EXPECT_TRUE(l.s.hosts.find("b")->verify_ssl);
    // Sections whose keys are free names receive the defaults too, so `tls_verify` turns up as a
    // redirect and both default keys turn up as additional parameters.
    EXPECT_EQ(l.s.spiceproxy_conv.at("tls_verify"), "no");
    EXPECT_EQ(l.s.addl_params->size(), 2u);
}

// The parameters as the connection file gets them: section order, then keys of DEFAULT the section lacks; values
// expanded. Values that read as written are shared with the parsed text, the others are the settings' own, and
// either kind may come first.
TEST_F(SchemaTest, AdditionalParametersKeepTheirOrderAndValues) {
    using KV = std::vector<std::pair<std::string, std::string>>;
    const std::string single = "[General]\n[Authentication]\n[Hosts]\nh = 8006\n[AdditionalParameters]\n";
    const std::string multi = "[General]\n[Hosts.g]\nhostpool = {}\n[AdditionalParameters]\n";
    // The reference `%(A)s` finds key `a`, since names in references are folded like keys, and
    // `%(A)s%%` becomes "1%". A continued value loses its indentation but keeps the blank line
    // inside it, giving "x", an empty line and "y". In the last case `shared` stands where the
    // section has it, with the section's value, and only `only` is added from DEFAULT at the end.
    const struct {
        const char *what;
        std::string text;
        KV want;
    } cases[] = {
        {"as written, keys folded",
         single + "A = 1\nb = two words\nC =\n",
         {{"a", "1"}, {"b", "two words"}, {"c", ""}}},
        {"an expansion midway", single + "a = 1\nB = %(A)s%%\nc = 3\n", {{"a", "1"}, {"b", "1%"}, {"c", "3"}}},
        {"an expansion first", single + "z = 100%%\ny = 2\n", {{"z", "100%"}, {"y", "2"}}},
        {"continued values", single + "a = x\n\n  y\nb = 2\n", {{"a", "x\n\ny"}, {"b", "2"}}},
        {"keys of DEFAULT after the section's own, a key of both once",
         "[DEFAULT]\nshared = d\nonly = o\n" + multi + "SHARED = s\nz = %(only)s\n",
         {{"shared", "s"}, {"z", "o"}, {"only", "o"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto l = load(c.text);
        ASSERT_TRUE(l.ok) << (l.messages.empty() ? "" : l.messages.back());
        ASSERT_TRUE(l.s.addl_params);
        KV got;
        // Copying the pairs into a vector makes the comparison depend on their order as well as
        // their content.
        for (const auto &[k, v] : *l.s.addl_params)
            got.emplace_back(k, v);
        EXPECT_EQ(got, c.want);
        // The walk above does not use the lookup by key, so it is checked separately on the last
        // entry.
        EXPECT_EQ(l.s.addl_params->find(c.want.back().first), c.want.back().second);
    }
}

TEST_F(SchemaTest, EmptyAdditionalParametersIsAnEmptyMap) {
    const auto l = load("[General]\n[Authentication]\n[Hosts]\n[AdditionalParameters]\n");
    ASSERT_TRUE(l.ok);
    ASSERT_TRUE(l.s.addl_params);
    EXPECT_TRUE(l.s.addl_params->empty());
}

// A broken knock sequence is a warning, and the group stays usable without it. The first sequence
// fails as JSON because its bracket is never closed, the second fails earlier, when the reference
// to `nokey` is expanded. The messages come in the order of the groups.
TEST_F(SchemaTest, KnockSequenceFailureSkipsOnlyThatKey) {
    const auto l = load("[General]\n[Hosts.a]\nhostpool = {}\nknock_seq = [1, 2\n"
                        "[Hosts.b]\nhostpool = {}\nknock_seq = [%(nokey)s]\n");
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.messages.size(), 2u);
    // `rfind` with position 0 can match only at the very start, so comparing its result with 0
    // asks whether the text begins with this. The rest of the message is the JSON library's
    // wording and is left open.
    EXPECT_EQ(l.messages[0].rfind("Knock sequence not valid JSON, skipping!\nJSONDecodeError: ", 0), 0u)
        << l.messages[0];
    EXPECT_EQ(l.messages[1].rfind("Knock sequence not valid JSON, skipping!\nExpansionMissingKeyError: ", 0), 0u);
    EXPECT_EQ(l.s.hosts.find("a")->knock_seq, nlohmann::ordered_json::array());
    EXPECT_EQ(groups(l.s), "*a[] b[]");
}

TEST_F(SchemaTest, DeepKnockSequenceIsSkippedLikeAnyInvalidJson) {
    // 100,000 open brackets are refused for their depth and not for the missing ends, as the
    // message shows. Exactly 64 levels still load, which pins the limit from the other side.
    const auto l =
        load("[General]\n[Hosts.a]\nhostpool = {}\nknock_seq = " + std::string(100000, '[') +
             "\n[Hosts.b]\nhostpool = {}\nknock_seq = " + std::string(64, '[') + std::string(64, ']') + "\n");
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.messages.size(), 1u);
    EXPECT_EQ(l.messages[0], "Knock sequence not valid JSON, skipping!\nJSONDecodeError: nested deeper than 64 levels");
    EXPECT_EQ(l.s.hosts.find("a")->knock_seq, nlohmann::ordered_json::array());
    EXPECT_EQ(l.s.hosts.find("b")->knock_seq.dump(), std::string(64, '[') + std::string(64, ']'));
}

// Builds a hostpool with distinct names, since repeated ones would not add up to `n` members: 2
// gives {"h0": 8006, "h1": 8006} and 0 gives {}.
std::string manyhosts(int n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i)
        text += (i ? ", \"h" : "\"h") + std::to_string(i) + "\": 8006";
    return text + "}";
}

// Empty sections numbered from 0, so `sections("Hosts.", 40)` ends with `[Hosts.39]`. They hold no
// keys and depend on `[DEFAULT]` for a hostpool.
std::string sections(const std::string &prefix, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "[" + prefix + std::to_string(i) + "]\n";
    return text;
}

// p0 empty, each further level a hundred references to the one below: 100^9 references, no byte of output.
std::string emptybomb() {
    // The text itself is only some kilobytes. Because the result is empty, a limit on the size of
    // the output would never be reached, and only a count of the inserted references can stop it.
    std::string text = "p0 =\n";
    for (int level = 1; level <= 9; ++level) {
        text += "p" + std::to_string(level) + " =";
        // Each level names the one directly below, so the work multiplies by a hundred per level:
        // `p1` costs 100 references, `p2` about 10,000, and `p3` already passes the limit of one
        // million.
        for (int i = 0; i < 100; ++i)
            text += "%(p" + std::to_string(level - 1) + ")s";
        text += "\n";
    }
    return text;
}

struct RefusalCase {
    const char *what;
    std::string text;
    std::string message; // exact, or a prefix when it ends with "..."
};

// Each row breaks one rule in an otherwise loadable text, so the single message can only come from
// that rule. A new refusal in the schema belongs here with its exact wording.
TEST_F(SchemaTest, FailuresAndRefusalsShowTheirMessage) {
    const std::string g = "[General]\n";
    // Both sections stay empty: an empty `[Hosts]` is accepted, so the fault under test in
    // `[General]` is the only one.
    const std::string single = "[Authentication]\n[Hosts]\n";
    // Several rows sit exactly on a limit. The shared hostpool is 8 bytes plus 1 MiB of blanks: 31
    // readings stay below 32 MiB, and the 32nd, for `Hosts.31`, passes it. A port of 63 brackets
    // inside the object makes 64 levels, so it parses and is refused as a port instead. A quoted
    // value is cut after 200 characters: {"h1": " takes 8 and leaves 192 of the text, while the
    // port's own opening quote leaves 199.
    const RefusalCase cases[] = {
        {"no General section (case matters)", "[general]\n[Authentication]\n[Hosts]\n",
         unreadable + "No `General` section defined!"},
        {"empty text", "", unreadable + "No `General` section defined!"},
        {"Authentication without Hosts", g + "[Authentication]\n[Hosts.lab]\nhostpool = {}\n",
         unreadable + "No `Hosts` section defined!"},
        {"group without hostpool", g + "[Hosts.lab]\nuser = x\n",
         "Error: could not parse hostpool in section Hosts.lab:\nNoKeyError: no key \"hostpool\" in section "
         "\"Hosts.lab\""},
        {"hostpool no JSON", g + "[Hosts.lab]\nhostpool = {host1: 8006}\n",
         "Error: could not parse hostpool in section Hosts.lab:\nJSONDecodeError: ..."},
        {"hostpool failing expansion", g + "[Hosts.lab]\nhostpool = {\"h\": 80%}\n",
         "Error: could not parse hostpool in section Hosts.lab:\nExpansionSyntaxError: ..."},
        {"no group at all", g + "[Hosts]\nh = 1\n[hosts.lab]\nhostpool = {}\n",
         unreadable + "No host group defined! Add the sections `Authentication` and `Hosts`, or a section "
                      "`Hosts.{name}` per group."},
        {"boolean outside the words", g + "kiosk = maybe\n" + single,
         unreadable + "Bad value \"maybe\" of `kiosk` in section `General`!\n"
                      "ValueError: not a boolean (1, yes, true, on, 0, no, false or off)"},
        {"empty boolean", g + "[Authentication]\ntls_verify =\n[Hosts]\n",
         unreadable + "Bad value \"\" of `tls_verify` in section `Authentication`!\nValueError: ..."},
        {"width no integer", g + "window_width = 80.5\n" + single,
         unreadable + "Bad value \"80.5\" of `window_width` in section `General`!\nValueError: not a whole number"},
        {"maximum age in weeks", g + "config_max_age = 1w\n" + single,
         unreadable + "Bad value \"1w\" of `config_max_age` in section `General`!\nValueError: not a duration (a "
                      "whole number of seconds, or with s, m, h or d such as 7d; at most 366d)"},
        {"negative maximum age", g + "config_max_age = -1\n" + single,
         unreadable + "Bad value \"-1\" of `config_max_age` in section `General`!\nValueError: ..."},
        {"maximum age beyond a year", g + "config_max_age = 367d\n" + single,
         unreadable + "Bad value \"367d\" of `config_max_age` in section `General`!\nValueError: ..."},
        {"empty maximum age", g + "config_max_age =\n" + single,
         unreadable + "Bad value \"\" of `config_max_age` in section `General`!\nValueError: ..."},
        {"height no integer", g + "window_height = 1_000\n" + single,
         unreadable + "Bad value \"1_000\" of `window_height` in section `General`!\nValueError: ..."},
        {"auto_vmid no integer", g + "[Hosts.a]\nhostpool = {}\nauto_vmid = 100a\n",
         unreadable + "Bad value \"100a\" of `auto_vmid` in section `Hosts.a`!\nValueError: ..."},
        {"Hosts value no integer", g + "[Authentication]\n[Hosts]\nhost1 = 80x6\n",
         unreadable + "Bad value \"80x6\" of `host1` in section `Hosts`!\nValueError: ..."},
        {"Hosts port out of range", g + "[Authentication]\n[Hosts]\nhost1 = 70000\n",
         unreadable + "Bad value \"70000\" of `host1` in section `Hosts`!\n"
                      "ValueError: a port lies between 1 and 65535"},
        {"a default key becomes a host with a bad port", "[DEFAULT]\ntls_verify = no\n" + g + single,
         unreadable + "Bad value \"no\" of `tls_verify` in section `Hosts`!\nValueError: ..."},
        {"hostpool no object", g + "[Hosts.a]\nhostpool = [\"h1\", 8006]\n",
         unreadable + "Bad value \"[\"h1\", 8006]\" of `hostpool` in section `Hosts.a`!\n"
                      "ValueError: hostpool must be a JSON object of host names and ports"},
        {"hostpool port text", g + "[Hosts.a]\nhostpool = {\"h1\": \"80a\"}\n",
         unreadable + "Bad value \"{\"h1\": \"80a\"}\" of `hostpool` in section `Hosts.a`!\n"
                      "ValueError: the port of host \"h1\" is no number between 1 and 65535: \"80a\""},
        {"hostpool port boolean", g + "[Hosts.a]\nhostpool = {\"h1\": true}\n", unreadable + "Bad value ..."},
        {"hostpool port negative", g + "[Hosts.a]\nhostpool = {\"h1\": -8006}\n", unreadable + "Bad value ..."},
        {"hostpool port huge", g + "[Hosts.a]\nhostpool = {\"h1\": 1e300}\n", unreadable + "Bad value ..."},
        {"hostpool port nested 300,000 deep",
         g + "[Hosts.a]\nhostpool = {\"h1\": " + std::string(300000, '[') + std::string(300000, ']') + "}\n",
         "Error: could not parse hostpool in section Hosts.a:\nJSONDecodeError: nested deeper than 64 levels"},
        {"hostpool of more than 1000 hosts", g + "[Hosts.a]\nhostpool = " + manyhosts(1001) + "\n",
         "Error: could not parse hostpool in section Hosts.a:\nJSONDecodeError: an object with more than 1000 members"},
        {"a default value read by every group adds up beyond 32 MiB",
         "[DEFAULT]\nhostpool = {\"h\": 1" + std::string(1 << 20, ' ') + "}\n" + g + sections("Hosts.", 40),
         "Error: could not parse hostpool in section Hosts.31:\nExpansionSizeError: the values read from this "
         "configuration come to more than 32 MiB in all (key \"hostpool\" in section \"Hosts.31\")"},
        {"references to empty values nested ten deep", g + "title = %(p9)s\n" + emptybomb() + single,
         unreadable + "Bad value \"%(p9)s\" of `title` in section `General`!\nExpansionSizeError: more than 1000000 "
                      "references inserted in all (key \"title\" in section \"General\")"},
        {"hostpool port nested to the limit",
         g + "[Hosts.a]\nhostpool = {\"h1\": " + std::string(63, '[') + std::string(63, ']') + "}\n",
         unreadable + "Bad value \"{\"h1\": " + std::string(63, '[') + std::string(63, ']') +
             "}\" of `hostpool` in section `Hosts.a`!\nValueError: the port of host \"h1\" is no number between 1 "
             "and 65535: " +
             std::string(63, '[') + std::string(63, ']')},
        {"hostpool port a long text, quoted short",
         g + "[Hosts.a]\nhostpool = {\"h1\": \"" + std::string(5000, 'p') + "\"}\n",
         unreadable + "Bad value \"{\"h1\": \"" + std::string(200 - 8, 'p') +
             "...\" of `hostpool` in section `Hosts.a`!\nValueError: the port of host \"h1\" is no number between 1 "
             "and 65535: \"" +
             std::string(199, 'p') + "..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto l = load(c.text);
        EXPECT_FALSE(l.ok);
        // Exactly one message also proves that a refusal is not preceded by warnings, and it
        // guards the access to the first element.
        ASSERT_EQ(l.messages.size(), 1u);
        const std::string &m = l.messages[0];
        EXPECT_LT(m.size(), 1000u); // a message box stays readable, however long the value
        // The length is tested first, because subtracting 3 from a shorter size would wrap round
        // to a huge position.
        if (c.message.size() > 3 && c.message.substr(c.message.size() - 3) == "...") {
            const std::string prefix = c.message.substr(0, c.message.size() - 3);
            // When the message is shorter than the prefix, `substr` returns what there is and the
            // comparison fails with both texts shown.
            EXPECT_EQ(m.substr(0, prefix.size()), prefix);
        } else {
            EXPECT_EQ(m, c.message);
        }
        EXPECT_EQ(m.find("s3cr"), std::string::npos);
    }
}

// A bare number counts seconds, and a unit of s, m, h or d multiplies it: 90m is 90 * 60 = 5400.
// Blanks around the value and before the unit are allowed, as is a capital unit. 366d is the
// longest accepted; the refusal of 367d is among the failure cases.
TEST_F(SchemaTest, ConfigMaxAgeTakesADuration) {
    const struct {
        const char *value;
        long long seconds;
    } cases[] = {{"7d", 7 * 86400}, {"12h", 43200}, {"90m", 5400},          {"45s", 45},
                 {"3600", 3600},    {"0", 0},       {" 30 D ", 30 * 86400}, {"366d", 366 * 86400}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const auto l = load(std::string("[General]\nconfig_max_age = ") + c.value + "\n[Authentication]\n[Hosts]\n");
        ASSERT_TRUE(l.ok) << l.messages.back();
        EXPECT_EQ(l.s.config_max_age, c.seconds);
    }
    // Without the key nothing changes: nothing is ever kept.
    EXPECT_EQ(load("[General]\n[Authentication]\n[Hosts]\n").s.config_max_age, 0);
}

// tls_ca and tls_fingerprint per group: taken when usable, refused naming section, key and value when not.
TEST_F(SchemaTest, TrustKeysPerGroup) {
    const auto &p = test::pki();
    // Fingerprints of two different certificates, so a mixed-up or swapped list entry cannot pass
    // unnoticed.
    const std::string fpa = test::pemfingerprint(p.ca.certpem), fpb = test::pemfingerprint(p.otherca.certpem);
    std::string lowera = fpa;
    // The lower-case copy is given as input while `fpa` is expected back, so the spelling has to
    // be normalised on reading. The cast to `unsigned char` is required: `tolower` is undefined
    // for negative values of `char`.
    for (char &c : lowera)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string g = "[General]\n";

    // Maps a group's name to the trust settings it should end up with. In the last row `a` takes
    // the fingerprint from `[DEFAULT]`, while `b` names its own, which replaces the default
    // instead of being added to it.
    struct Accepted {
        const char *what;
        std::string text;
        std::map<std::string, std::pair<std::string, std::vector<std::string>>> groups; // tls_ca, tls_fingerprint
    } accepted[] = {
        {"neither", g + "[Authentication]\n[Hosts]\nh = 1\n", {{"DEFAULT", {"", {}}}}},
        {"single layout, both keys",
         g + "[Authentication]\ntls_ca = " + p.cafile + "\ntls_fingerprint = " + lowera + " , " + fpb +
             "\ntls_verify = yes\n[Hosts]\nh = 1\n",
         {{"DEFAULT", {p.cafile, {fpa, fpb}}}}},
        {"per group, and from the defaults",
         "[DEFAULT]\ntls_fingerprint = " + fpb + "\n" + g + "[Hosts.a]\nhostpool = {}\ntls_ca = " + p.cafile +
             "\n[Hosts.b]\nhostpool = {}\ntls_fingerprint = " + fpa + "\n",
         {{"a", {p.cafile, {fpb}}}, {"b", {"", {fpa}}}}},
    };
    for (const auto &c : accepted) {
        SCOPED_TRACE(c.what);
        const auto l = load(c.text);
        ASSERT_TRUE(l.ok) << (l.messages.empty() ? "" : l.messages[0]);
        for (const auto &[name, trust] : c.groups) {
            const HostGroup *group = l.s.hosts.find(name);
            // Stops here when the group does not exist, because the next lines read through the
            // pointer.
            ASSERT_NE(group, nullptr);
            // Unset compares like empty text here. The two cannot be confused, as an empty
            // `tls_ca` is refused further down.
            EXPECT_EQ(group->tls_ca.value_or(""), trust.first);
            EXPECT_EQ(group->tls_fingerprint, trust.second);
        }
    }

    // Holds only `[Hosts]`, because the rows write `[Authentication]` themselves with the key
    // under test in it.
    const std::string single = "[Hosts]\nh = 1\n";
    // The second file is readable PEM but holds just a private key. It separates "cannot read the
    // file" from "holds no certificate".
    const std::string missing = p.cafile + ".missing", keyonly = p.write("key-only.pem", p.ca.keypem);
    // A FIFO that nobody writes would block a plain open for ever; a directory is no file either.
    const std::string fifo = p.cafile + ".fifo", folder = p.cafile + ".d";
    ::unlink(fifo.c_str());
    // `mkfifo` fails when the name is already taken, so one left behind is removed first. The
    // assertion matters because without the FIFO the row below would meet a missing file and a
    // different message.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::mkdir(folder.c_str(), 0700);
    // One malformed entry refuses the whole fingerprint list, with the full value quoted.
    // Switching checks off together with a CA file or a fingerprint is a contradiction, and the
    // message points at `tls_verify` but names the other key too. In the last row the sound group
    // `office` comes first, so the message has to find the right group.
    struct Refused {
        const char *what;
        std::string text;
        std::string message;
    } refused[] = {
        {"CA file missing", g + "[Authentication]\ntls_ca = " + missing + "\n" + single,
         unreadable + "Bad value \"" + missing +
             "\" of `tls_ca` in section `Authentication`!\n"
             "ValueError: cannot read the file: No such file or directory"},
        {"CA file without a certificate", g + "[Hosts.lab]\nhostpool = {}\ntls_ca = " + keyonly + "\n",
         unreadable + "Bad value \"" + keyonly +
             "\" of `tls_ca` in section `Hosts.lab`!\n"
             "ValueError: the file holds no PEM certificate"},
        {"CA file a FIFO", g + "[Hosts.lab]\nhostpool = {}\ntls_ca = " + fifo + "\n",
         unreadable + "Bad value \"" + fifo +
             "\" of `tls_ca` in section `Hosts.lab`!\n"
             "ValueError: cannot read the file: it is not a regular file"},
        {"CA file a directory", g + "[Hosts.lab]\nhostpool = {}\ntls_ca = " + folder + "\n",
         unreadable + "Bad value \"" + folder +
             "\" of `tls_ca` in section `Hosts.lab`!\n"
             "ValueError: cannot read the file: it is not a regular file"},
        {"CA file named empty", g + "[Hosts.lab]\nhostpool = {}\ntls_ca =\n",
         unreadable + "Bad value \"\" of `tls_ca` in section `Hosts.lab`!\nValueError: no file named"},
        {"fingerprint malformed", g + "[Hosts.lab]\nhostpool = {}\ntls_fingerprint = " + fpa + ", AB:CD\n",
         unreadable + "Bad value \"" + fpa +
             ", AB:CD\" of `tls_fingerprint` in section `Hosts.lab`!\n"
             "ValueError: not a SHA-256 fingerprint: 32 hexadecimal pairs joined by colons (AB:CD:...), "
             "several separated by commas"},
        {"checks off with a CA file", g + "[Authentication]\ntls_verify = no\ntls_ca = " + p.cafile + "\n" + single,
         unreadable + "Bad value \"no\" of `tls_verify` in section `Authentication`!\n"
                      "ValueError: host group \"DEFAULT\" sets `tls_ca`, which needs certificate checks; remove one "
                      "of the two"},
        {"checks off with a fingerprint",
         g + "[Hosts.office]\nhostpool = {}\n[Hosts.lab]\nhostpool = {}\ntls_verify = off\ntls_fingerprint = " + fpa +
             "\n",
         unreadable + "Bad value \"off\" of `tls_verify` in section `Hosts.lab`!\n"
                      "ValueError: host group \"lab\" sets `tls_fingerprint`, which needs certificate checks; remove "
                      "one of the two"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        const auto l = load(c.text);
        EXPECT_FALSE(l.ok);
        ASSERT_EQ(l.messages.size(), 1u);
        // Compared in full, including the system's text for a missing file, so the user sees
        // section, key, value and reason together.
        EXPECT_EQ(l.messages[0], c.message);
    }
}

// The working directory may change after loading, so a relative path must be resolved while the
// configuration is read.
TEST_F(SchemaTest, RelativeCaFileIsKeptAbsolute) {
    const auto &p = test::pki();
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(p.dir.path()));
    const auto l = load("[General]\n[Authentication]\ntls_ca = pve-root-ca.pem\n[Hosts]\nh = 1\n");
    // The working directory belongs to the whole process. It is put back before the assertions,
    // because a failing `ASSERT_TRUE` leaves the test at once and later tests would run in the
    // wrong place.
    QDir::setCurrent(before);
    ASSERT_TRUE(l.ok) << (l.messages.empty() ? "" : l.messages[0]);
    EXPECT_EQ(l.s.hosts.find("DEFAULT")->tls_ca, p.cafile);
}

// Loads the example files from the source tree, so a change to their hosts or group names has to
// be repeated here. They must load without a single warning.
TEST_F(SchemaTest, ExampleConfigurationsLoad) {
    struct {
        const char *file;
        std::string groups;
    } cases[] = {
        {"single-group.ini", "*DEFAULT[pve1.example.com:8006,pve2.example.com:8006]"},
        {"multi-group.ini", "*office[pve1.office.example.com:8006,pve2.office.example.com:8006] "
                            "lab[pve.lab.example.com:8006]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto text = readconfigfile(KELMORA_SOURCE_DIR "/examples/" + std::string(c.file));
        // Separates a file that cannot be read from one that is refused, and guards the
        // dereference in the next line.
        ASSERT_TRUE(text);
        const auto l = load(*text);
        EXPECT_TRUE(l.ok);
        EXPECT_TRUE(l.messages.empty());
        EXPECT_EQ(groups(l.s), c.groups);
    }
}

// The refusal for a missing hostpool applies only when neither the section nor `[DEFAULT]` has the
// key.
TEST_F(SchemaTest, DefaultHostpoolServesGroupsLackingOne) {
    const auto l = load("[DEFAULT]\nhostpool = {\"h\": 1}\n[General]\n[Hosts.a]\n");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(groups(l.s), "*a[h:1]");
}

} // namespace
} // namespace kelmora

namespace kelmora {
namespace {

// The device and screen keys of a group: read into the group's policy, and a value the viewer would misread is
// refused with the section, the key and the way to write it.
TEST_F(SchemaTest, DeviceKeysAreReadPerGroup) {
    // The values mix case and blanks: `Auto` is stored as "auto", and the hotkey names are folded
    // and trimmed. The filter text is kept as written.
    const auto l = load("[General]\n"
                        "[Hosts.office]\nhostpool = {}\nusb = Auto\nusb_auto_filter = 0x03,-1,-1,-1,0|-1,-1,-1,-1,1\n"
                        "smartcard = yes\nmonitors = 2, 1\nclipboard = no\nkiosk_escape_keys = no\n"
                        "kiosk_hotkeys_off = Secure-Attention, zoom-in\n"
                        "[Hosts.lab]\nhostpool = {}\nmonitors = all\n");
    ASSERT_TRUE(l.ok) << l.messages.back();
    const DevicePolicy &office = l.s.hosts.find("office")->devices;
    EXPECT_EQ(office.usb, "auto");
    EXPECT_EQ(office.usb_auto_filter, "0x03,-1,-1,-1,0|-1,-1,-1,-1,1");
    EXPECT_EQ(office.smartcard, true);
    // The order of the monitors is kept and not sorted, so "2, 1" stays different from "1, 2".
    EXPECT_EQ(office.monitors, (std::vector<int>{2, 1}));
    EXPECT_EQ(office.clipboard, false);
    EXPECT_FALSE(office.kiosk_escape_keys);
    EXPECT_EQ(office.kiosk_hotkeys_off, (std::vector<std::string>{"secure-attention", "zoom-in"}));
    // Unset keys stay unset: the other group gets nothing of the first.
    const DevicePolicy &lab = l.s.hosts.find("lab")->devices;
    // `all` is stored as an empty list, so an empty list must not be read as "no monitor".
    EXPECT_EQ(lab.monitors, std::vector<int>{});
    // `monitors` is left out here because this group does set it.
    EXPECT_FALSE(lab.usb || lab.usb_auto_filter || lab.smartcard || lab.clipboard);
    EXPECT_TRUE(lab.kiosk_escape_keys);
    EXPECT_TRUE(lab.kiosk_hotkeys_off.empty());
}

TEST_F(SchemaTest, MalformedDeviceKeysAreRefused) {
    // `lines` is added to a group that loads by itself, `key` is the one that must be blamed, and
    // `why` is a piece of the reason, so the full wording may change.
    struct Case {
        const char *lines, *key, *why;
    } cases[] = {
        {"usb = none\n", "usb", "expected off, auto or manual"},
        {"usb = auto\nusb_auto_filter = 0x03,-1,-1,-1\n", "usb_auto_filter", "has 4 fields"},
        {"usb = auto\nusb_auto_filter = 0x03,-1,-1,-1,2\n", "usb_auto_filter", "allow \"2\" is not 0 (block)"},
        {"usb = auto\nusb_auto_filter = 256,-1,-1,-1,1\n", "usb_auto_filter", "class \"256\" is not -1 (any)"},
        {"usb = auto\nusb_auto_filter = -1,0x1234 ,-1,-1,1\n", "usb_auto_filter", "vendor \"0x1234 \""},
        {"usb = auto\nusb_auto_filter = -1,-1,-1,-1,1||-1,-1,-1,-1,0\n", "usb_auto_filter", "rule 2 \"\" has 1"},
        // A filter without automatic sharing would look like a block that it is not.
        {"usb = manual\nusb_auto_filter = -1,-1,-1,-1,0\n", "usb_auto_filter", "needs `usb = auto`"},
        {"usb_auto_filter = -1,-1,-1,-1,0\n", "usb_auto_filter", "needs `usb = auto`"},
        {"smartcard = maybe\n", "smartcard", ""},
        {"monitors = 0\n", "monitors", "\"0\" is no monitor number"},
        {"monitors = 1,1\n", "monitors", "monitor 1 is named twice"},
        {"monitors = 1;2\n", "monitors", "\"1;2\" is no monitor number"},
        {"clipboard = sometimes\n", "clipboard", ""},
        {"kiosk_escape_keys = off-ish\n", "kiosk_escape_keys", ""},
        {"kiosk_hotkeys_off = release-cursor, alt-tab\n", "kiosk_hotkeys_off", "\"alt-tab\" is not a viewer hotkey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        const auto l = load(std::string("[General]\n[Hosts.office]\nhostpool = {}\n") + c.lines);
        // Must stop the test on failure: a text that loaded may have no message, and `back()` on
        // an empty list is undefined.
        ASSERT_FALSE(l.ok);
        const std::string &m = l.messages.back();
        EXPECT_EQ(m.rfind(unreadable, 0), 0u) << m;
        // Key and section are checked as one phrase, so a message that names the right key in the
        // wrong section fails.
        EXPECT_NE(m.find("of `" + std::string(c.key) + "` in section `Hosts.office`"), std::string::npos) << m;
        EXPECT_NE(m.find(c.why), std::string::npos) << m;
    }
}

// Single sign-on is opt-in per group: without `auth_sso` a group stays as it was, and the port and the maximum age
// are read with it.
TEST_F(SchemaTest, SignOnKeysArePerGroup) {
    // `office` sets port and age, `lab` relies on the defaults, and `home` leaves sign-on out, so
    // the three groups also show that no value leaks from one to the next.
    const auto l = load("[General]\n"
                        "[Hosts.office]\nhostpool = {}\nauth_backend = corp\nauth_sso = yes\nsso_port = 8400\n"
                        "sso_max_age = 8h\n"
                        "[Hosts.lab]\nhostpool = {}\nauth_backend = corp\nauth_sso = yes\n"
                        "[Hosts.home]\nhostpool = {}\n");
    ASSERT_TRUE(l.ok) << l.messages.back();
    const HostGroup &office = *l.s.hosts.find("office"), &lab = *l.s.hosts.find("lab"), &home = *l.s.hosts.find("home");
    EXPECT_TRUE(issignonlogin(office));
    EXPECT_EQ(office.sso_port, 8400);
    // 8h is 8 * 3600 = 28800 seconds; without the key the age is 12 hours, 43200 seconds, as `lab`
    // shows.
    EXPECT_EQ(office.sso_max_age, 8 * 3600);
    EXPECT_TRUE(issignonlogin(lab));
    // No port is made up when the key is missing, so the caller has to handle that case itself.
    EXPECT_FALSE(lab.sso_port);
    EXPECT_EQ(lab.sso_max_age, 12 * 3600);
    EXPECT_FALSE(issignonlogin(home));
}

TEST_F(SchemaTest, MalformedSignOnKeysAreRefused) {
    // The rows with `sso_port` and `sso_max_age` leave `auth_sso` out: both keys are checked even
    // where sign-on is not used. A bare 10 means ten seconds, which is under the minimum of a
    // minute.
    struct Case {
        const char *lines, *key, *why;
    } cases[] = {
        {"auth_sso = perhaps\n", "auth_sso", ""},
        {"auth_sso = yes\n", "auth_sso", "needs `auth_backend` to name the cluster's OpenID Connect realm"},
        {"auth_backend = pam\nauth_sso = yes\n", "auth_sso", "not \"pam\""},
        {"auth_backend = corp\nauth_sso = yes\nuser = kiosk\ntoken_name = t\ntoken_value = v\n", "auth_sso",
         "also holds an API token"},
        {"sso_port = 80\n", "sso_port", "between 1024 and 65535"},
        {"sso_port = 70000\n", "sso_port", "between 1024 and 65535"},
        {"sso_port = any\n", "sso_port", ""},
        {"sso_max_age = 10\n", "sso_max_age", "at least a minute"},
        {"sso_max_age = forever\n", "sso_max_age", "at least a minute"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        const auto l = load(std::string("[General]\n[Hosts.office]\nhostpool = {}\n") + c.lines);
        ASSERT_FALSE(l.ok);
        // The refusal is the last entry whatever warnings came before it, so this row does not
        // depend on their number.
        const std::string &m = l.messages.back();
        EXPECT_NE(m.find("of `" + std::string(c.key) + "` in section `Hosts.office`"), std::string::npos) << m;
        EXPECT_NE(m.find(c.why), std::string::npos) << m;
    }
}

} // namespace
} // namespace kelmora
