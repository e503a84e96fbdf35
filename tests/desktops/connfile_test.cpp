/*
 * Checks the text that hands a SPICE ticket to the viewer, along with the viewer's arguments and
 * the search for its program. A ticket goes through connentries(), which folds keys, redirects the
 * proxy, merges additional parameters and leaves out unusable entries; conntext() then writes the
 * result, and conntextmasked() writes it for the screen. Except on Windows, the text is also read
 * back with GLib, so that both the exact bytes and their meaning are checked. The functions under
 * test get their input as arguments, so no cluster or viewer is needed.
 */
#include "desktops/connfile.h"

#ifndef _WIN32
#include <glib.h>
#endif
#include <gtest/gtest.h>

#include <utility>

namespace kelmora {
namespace {

using Json = nlohmann::ordered_json;
using KV = std::vector<std::pair<std::string, std::string>>;

#ifndef _WIN32
// Sets the pairs one after another in the order a case lists them, the way additional parameters
// would arrive.
TextMap omap(const KV &kv) {
    TextMap m;
    for (const auto &[k, v] : kv)
        m.set(k, v);
    return m;
}
#endif

// The viewer's own parser (GLib) is on the building machine only; the Windows build runs the rest.
#ifndef _WIN32
// What the viewer reads from a connection file: GLib's key-file parser, as the viewer uses it.
struct Loaded {
    // Empty when the text was parsed. Otherwise the two lists below stay empty, so tests check
    // this first.
    std::string error;
    // Lists every section found, so a value that managed to open a section of its own would show
    // up here.
    std::vector<std::string> groups;
    KV entries; // every key of the one group, in file order, with the value the viewer gets
};

// Parses the text and copies what it finds into C++ strings, so that nothing returned depends on
// the GLib objects, which are freed on both ways out.
Loaded loadkeyfile(const std::string &text) {
    Loaded out;
    GKeyFile *kf = g_key_file_new();
    GError *err = nullptr;
    if (!g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_NONE, &err)) {
        // The message is copied before g_error_free() releases it.
        out.error = err->message;
        g_error_free(err);
        g_key_file_free(kf);
        return out;
    }
    gchar **groups = g_key_file_get_groups(kf, nullptr);
    for (gchar **g = groups; *g; ++g)
        out.groups.emplace_back(*g);
    g_strfreev(groups);
    // Gives null when there is no virt-viewer section, hence the test of keys in the loop;
    // g_strfreev() accepts null as well.
    gchar **keys = g_key_file_get_keys(kf, "virt-viewer", nullptr, nullptr);
    for (gchar **k = keys; keys && *k; ++k) {
        // This call undoes key-file escapes: a backslash followed by "n" in the file comes back as
        // a line break. That is why the expected text and the expected values differ for such
        // entries.
        gchar *v = g_key_file_get_string(kf, "virt-viewer", *k, &err);
        if (!v) {
            // The error takes the value's place, so the comparison shows which key failed and the
            // other keys are still read.
            out.entries.emplace_back(*k, std::string("<unreadable: ") + err->message + ">");
            // Also sets err back to null, which GLib requires before the pointer is passed to the
            // next call.
            g_clear_error(&err);
        } else {
            out.entries.emplace_back(*k, v);
            g_free(v);
        }
    }
    g_strfreev(keys);
    g_key_file_free(kf);
    return out;
}

struct FileCase {
    const char *name;
    // An ordered JSON type, because the order of the members decides the order of the lines.
    Json ticket;
    // Redirect table from one "host:port" to another, without a scheme.
    std::map<std::string, std::string> conv;
    // No value means there is no additional section; an empty map means a section without entries.
    // Both must leave the ticket unchanged.
    std::optional<TextMap> addl;
    std::string text; // exactly what goes to the viewer
    KV viewer;        // exactly the keys and values the viewer reads from it
};

TEST(ConnectionFile, TextAndWhatTheViewerReads) {
    const std::map<std::string, std::string> redirect{{"host1:3128", "gateway1:3128"}};
    // Where keys differ only in case, the first one sets the position and the last one the value.
    // "Type" = spice, "TLS-Port" = 61000 and "type" = vnc give "type = vnc" followed by "tls-port
    // = 61000". Additional parameters merge in the same way: "TITLE" replaces the ticket's title
    // where it stands, and "fullscreen", being new, goes to the end.
    const FileCase cases[] = {
        {"proxy rewritten through the redirect table",
         Json{{"type", "spice"}, {"proxy", "http://Host1:3128"}, {"host", "pvespiceproxy:1:100:pve1::ab"}},
         redirect,
         std::nullopt,
         "[virt-viewer]\ntype = spice\nproxy = http://gateway1:3128\nhost = pvespiceproxy:1:100:pve1::ab\n\n",
         {{"type", "spice"}, {"proxy", "http://gateway1:3128"}, {"host", "pvespiceproxy:1:100:pve1::ab"}}},
        {"a proxy key in capitals is the proxy as well, and is redirected",
         Json{{"type", "spice"}, {"proxy", "http://host1:3128"}, {"PROXY", "http://Host1:3128"}},
         redirect,
         std::nullopt,
         "[virt-viewer]\ntype = spice\nproxy = http://gateway1:3128\n\n",
         {{"type", "spice"}, {"proxy", "http://gateway1:3128"}}},
        {"no matching redirect keeps the value and its case",
         Json{{"proxy", "http://Host1:3128"}},
         {{"host2:3128", "gateway2:3128"}},
         std::nullopt,
         "[virt-viewer]\nproxy = http://Host1:3128\n\n",
         {{"proxy", "http://Host1:3128"}}},
        {"an https proxy is looked up as \"/host1:3128\" and stays",
         Json{{"proxy", "https://host1:3128"}},
         redirect,
         std::nullopt,
         "[virt-viewer]\nproxy = https://host1:3128\n\n",
         {{"proxy", "https://host1:3128"}}},
        {"additional parameters replace in place and append",
         Json{{"type", "spice"}, {"proxy", "http://host1:3128"}, {"title", "VM 100"}},
         redirect,
         omap({{"proxy", "http://other:8080"}, {"fullscreen", "1"}, {"TITLE", "Desk"}}),
         "[virt-viewer]\ntype = spice\nproxy = http://other:8080\ntitle = Desk\nfullscreen = 1\n\n",
         {{"type", "spice"}, {"proxy", "http://other:8080"}, {"title", "Desk"}, {"fullscreen", "1"}}},
        {"an empty additional section adds nothing",
         Json{{"type", "spice"}},
         {},
         TextMap{},
         "[virt-viewer]\ntype = spice\n\n",
         {{"type", "spice"}}},
        {"keys are folded to lower case and merge",
         Json{{"Type", "spice"}, {"TLS-Port", 61000}, {"type", "vnc"}},
         {},
         std::nullopt,
         "[virt-viewer]\ntype = vnc\ntls-port = 61000\n\n",
         {{"type", "vnc"}, {"tls-port", "61000"}}},
        {"numbers in decimal",
         Json{{"tls-port", 61000}, {"delete-this-file", 1}, {"zoom", 1.5}, {"neg", -3}},
         {},
         std::nullopt,
         "[virt-viewer]\ntls-port = 61000\ndelete-this-file = 1\nzoom = 1.5\nneg = -3\n\n",
         {{"tls-port", "61000"}, {"delete-this-file", "1"}, {"zoom", "1.5"}, {"neg", "-3"}}},
        {"empty values keep the blank after the equals sign",
         Json{{"title", ""}, {"password", nullptr}},
         {},
         omap({{"usb-filter", ""}}),
         "[virt-viewer]\ntitle = \npassword = \nusb-filter = \n\n",
         {{"title", ""}, {"password", ""}, {"usb-filter", ""}}},
        {"a percent sign is written as it is",
         Json{{"type", "spice"}},
         {},
         omap({{"zoom", "50%"}}),
         "[virt-viewer]\ntype = spice\nzoom = 50%\n\n",
         {{"type", "spice"}, {"zoom", "50%"}}},
        {"line breaks in a value stay on one line and come back as line breaks",
         Json{{"title", "one\ntwo\nthree"}, {"type", "spice"}},
         {},
         std::nullopt,
         "[virt-viewer]\ntitle = one\\ntwo\\nthree\ntype = spice\n\n",
         {{"title", "one\ntwo\nthree"}, {"type", "spice"}}},
        {"a value cannot add keys or sections",
         Json{{"title", "x\n\tproxy=http://evil:1\n[other]\nhost=evil\r\nend"}, {"type", "spice"}},
         {},
         omap({{"secure-attention", "a\nfullscreen = 1"}}),
         "[virt-viewer]\ntitle = x\\n\tproxy=http://evil:1\\n[other]\\nhost=evil\\r\\nend\ntype = spice\n"
         "secure-attention = a\\nfullscreen = 1\n\n",
         {{"title", "x\n\tproxy=http://evil:1\n[other]\nhost=evil\r\nend"},
          {"type", "spice"},
          {"secure-attention", "a\nfullscreen = 1"}}},
        {"a cluster CA with escaped line breaks passes unchanged",
         Json{{"ca", "-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----\\n"}},
         {},
         std::nullopt,
         "[virt-viewer]\nca = -----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----\\n\n\n",
         {{"ca", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"}}},
        {"text that is not ASCII is written as UTF-8",
         Json{{"title", "VM 100 - Büro ☃"}},
         {},
         std::nullopt,
         "[virt-viewer]\ntitle = VM 100 - Büro ☃\n\n",
         {{"title", "VM 100 - Büro ☃"}}},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Left-out entries are not asked for here, since the last argument of connentries() is
        // optional.
        const std::string text = conntext(connentries(c.ticket, c.conv, c.addl));
        EXPECT_EQ(text, c.text);
        Loaded l = loadkeyfile(text);
        // Stops at a parse error, because comparing empty lists afterwards would only hide the
        // cause.
        ASSERT_EQ(l.error, "");
        EXPECT_EQ(l.groups, std::vector<std::string>{"virt-viewer"});
        EXPECT_EQ(l.entries, c.viewer);
    }
}

// Keys and values from a hostile cluster (or a careless configuration): whatever they hold, the viewer reads
// exactly the entries written, the proxy stays redirected, the password stays masked, and each left-out entry
// is named safely without its value.
TEST(ConnectionFile, HostileKeysAndValuesCannotChangeWhatTheViewerReads) {
    const std::map<std::string, std::string> redirect{{"pveproxy:3128", "gateway:3128"}};
    // The reason given for a refused key. It is a raw string so that its quotation marks need no
    // escaping.
    const std::string badkey = R"(its key holds characters other than letters, digits, "-", "_" and ".")";
    // In the first case the key is "x=1", a line break and "proxy". Written as it is, it would
    // become a line "x=1" and a second line setting the proxy to elsewhere:3128. The entry is left
    // out instead, and its message shows the line break as \x0a. Quotes, backslashes and bytes
    // outside ASCII are named in the same hex form, so a message stays on one line and its quoting
    // stays clear.
    struct Case {
        const char *name;
        Json ticket;
        std::optional<TextMap> addl;
        // What the viewer must read, and nothing more. The key of 5000 letters is kept whole,
        // since length does not disqualify a key; only the name in a message is cut, after 64
        // characters.
        KV viewer;
        // The messages in the order the entries were met, with those for the ticket before those
        // for the additional parameters. The strings with a NUL are built with an explicit length,
        // for example 9 for six characters, the NUL and two more; otherwise they would end at the
        // NUL.
        std::vector<std::string> skipped;
    } cases[] = {
        {"a line break in a key cannot add a second proxy",
         Json{{"proxy", "http://pveproxy:3128"}, {"x=1\nproxy", "http://elsewhere:3128"}},
         std::nullopt,
         {{"proxy", "http://gateway:3128"}},
         {"SPICE ticket entry \"x=1\\x0aproxy\" left out of the connection file: " + badkey}},
        {"a line break in a key cannot override an additional parameter",
         Json{{"type", "spice"}, {"a\nsecure-attention", "ctrl+alt+del"}},
         omap({{"secure-attention", "ctrl+alt+end"}}),
         {{"type", "spice"}, {"secure-attention", "ctrl+alt+end"}},
         {"SPICE ticket entry \"a\\x0asecure-attention\" left out of the connection file: " + badkey}},
        {"brackets, equals signs, blanks and an empty key",
         Json{{"a]b", "1"}, {"[x", "2"}, {"k=v", "3"}, {" type", "4"}, {"", "5"}, {"type", "spice"}},
         std::nullopt,
         {{"type", "spice"}},
         {"SPICE ticket entry \"a]b\" left out of the connection file: " + badkey,
          "SPICE ticket entry \"[x\" left out of the connection file: " + badkey,
          "SPICE ticket entry \"k=v\" left out of the connection file: " + badkey,
          "SPICE ticket entry \" type\" left out of the connection file: " + badkey,
          "SPICE ticket entry \"\" left out of the connection file: " + badkey}},
        {"password keys that would slip past the mask",
         Json{{"password ", "s3cret-1"}, {"\rpassword", "s3cret-2"}, {"password\t", "s3cret-3"}, {"password", "pw"}},
         std::nullopt,
         {{"password", "pw"}},
         {"SPICE ticket entry \"password \" left out of the connection file: " + badkey,
          "SPICE ticket entry \"\\x0dpassword\" left out of the connection file: " + badkey,
          "SPICE ticket entry \"password\\x09\" left out of the connection file: " + badkey}},
        {"a key that is not ASCII, and a quote and backslash named escaped",
         Json{{"pässword", "s3cret-4"}, {"a\"b\\c", "x"}, {"type", "spice"}},
         std::nullopt,
         {{"type", "spice"}},
         {"SPICE ticket entry \"p\\xc3\\xa4ssword\" left out of the connection file: " + badkey,
          "SPICE ticket entry \"a\\x22b\\x5cc\" left out of the connection file: " + badkey}},
        {"a NUL in a value would cut it: the entry is left out, not cut",
         Json{{"password", std::string("s3cret\0-5", 9)},
              {"proxy", std::string("http://pveproxy:3128\0x", 22)},
              {"type", "spice"}},
         omap({{"title", std::string("a\0b", 3)}}),
         {{"type", "spice"}},
         {"SPICE ticket entry \"password\" left out of the connection file: its value holds a NUL character",
          "SPICE ticket entry \"proxy\" left out of the connection file: its value holds a NUL character",
          "Additional parameter \"title\" left out of the connection file: its value holds a NUL character"}},
        {"a very long key is named cut short",
         Json{{std::string(100, 'k') + "\n", "v"}, {std::string(5000, 'k'), "long but readable"}},
         std::nullopt,
         {{std::string(5000, 'k'), "long but readable"}},
         {"SPICE ticket entry \"" + std::string(64, 'k') + "...\" left out of the connection file: " + badkey}},
        {"additional parameters follow the same rule",
         Json{{"type", "spice"}},
         omap({{"secure attention", "ctrl+alt+end"}, {"zoom]", "1"}, {"usb-filter", "-1,-1,-1,-1,0"}}),
         {{"type", "spice"}, {"usb-filter", "-1,-1,-1,-1,0"}},
         {"Additional parameter \"secure attention\" left out of the connection file: " + badkey,
          "Additional parameter \"zoom]\" left out of the connection file: " + badkey}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> skipped;
        // Both texts below are made from this one list, so what is shown and what is sent cannot
        // differ in their entries.
        const ConnEntries entries = connentries(c.ticket, redirect, c.addl, &skipped);
        const std::string text = conntext(entries);
        Loaded l = loadkeyfile(text);
        // Prints the whole text on failure, because GLib's message alone does not show which entry
        // broke the file.
        ASSERT_EQ(l.error, "") << text;
        EXPECT_EQ(l.groups, std::vector<std::string>{"virt-viewer"});
        EXPECT_EQ(l.entries, c.viewer);
        EXPECT_EQ(skipped, c.skipped);
        // The mask goes by the key, so a key that merely resembles "password" would pass unmasked.
        // Such keys have to be dropped earlier, which the search for "s3cret" confirms.
        const std::string masked = conntextmasked(entries);
        for (const std::string &line : skipped)
            EXPECT_EQ(line.find("s3cret"), std::string::npos);
        // The secrets marked "s3cret" belong to entries that must be left out, so neither text may
        // contain them. The genuine password in these cases is "pw".
        EXPECT_EQ(masked.find("s3cret"), std::string::npos);
        EXPECT_EQ(text.find("s3cret"), std::string::npos);
        // This address occurs only in the injected proxy line, so finding it would mean that the
        // line got through.
        EXPECT_EQ(text.find("elsewhere"), std::string::npos);
    }
}

#endif

// The whole shape a cluster sends, in the order it arrived, with the proxy redirected.
TEST(ConnectionFile, ClusterTicketKeepsItsOrder) {
    // In a raw string the two backslashes reach the JSON parser, which turns them into one. The
    // certificate thus holds a backslash and an "n" instead of a line break, and is written
    // without further change.
    const Json ticket = Json::parse(R"({"release-cursor":"Ctrl+Alt+R","host":"pvespiceproxy:66674a80:100:pve1::3f2a",
        "proxy":"http://PVE1.example.com:3128","title":"VM 100 - win11","password":"9b1c2d3e",
        "delete-this-file":1,"tls-port":61000,"host-subject":"OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=pve1",
        "ca":"-----BEGIN CERTIFICATE-----\\nMIIF\\n-----END CERTIFICATE-----\\n",
        "secure-attention":"Ctrl+Alt+Ins","type":"spice","toggle-fullscreen":"Shift+F11"})");
    // The table's key is in lower case while the ticket says PVE1, so the redirect depends on the
    // address being lowered. The empty last argument means no additional parameters.
    const std::string text = conntext(connentries(ticket, {{"pve1.example.com:3128", "127.0.0.1:3128"}}, {}));
    EXPECT_EQ(text, "[virt-viewer]\n"
                    "release-cursor = Ctrl+Alt+R\n"
                    "host = pvespiceproxy:66674a80:100:pve1::3f2a\n"
                    "proxy = http://127.0.0.1:3128\n"
                    "title = VM 100 - win11\n"
                    "password = 9b1c2d3e\n"
                    "delete-this-file = 1\n"
                    "tls-port = 61000\n"
                    "host-subject = OU=PVE Cluster Node,O=Proxmox Virtual Environment,CN=pve1\n"
                    "ca = -----BEGIN CERTIFICATE-----\\nMIIF\\n-----END CERTIFICATE-----\\n\n"
                    "secure-attention = Ctrl+Alt+Ins\n"
                    "type = spice\n"
                    "toggle-fullscreen = Shift+F11\n"
                    "\n");
#ifndef _WIN32
    // One entry for each of the ticket's twelve members, so none was lost or split when read back.
    EXPECT_EQ(loadkeyfile(text).entries.size(), 12u);
#endif
    // On screen the one-time password is hidden; nothing else differs.
    std::string masked = conntextmasked(connentries(ticket, {{"pve1.example.com:3128", "127.0.0.1:3128"}}, {}));
    EXPECT_EQ(masked.find("9b1c2d3e"), std::string::npos);
    EXPECT_NE(masked.find("password = ********\n"), std::string::npos);
    // The sizes agree because this password has eight characters and the expected mask eight
    // asterisks. A longer or shorter password in the ticket would need another look at this check.
    EXPECT_EQ(masked.size(), text.size());
}

TEST(ConnectionFile, ProxyRewrite) {
    // The second key starts with "/" and can be reached only by an address that still has a slash
    // after seven characters are dropped, as the last check shows.
    const std::map<std::string, std::string> conv{{"host1:3128", "Gateway1:3128"}, {"/host1:3128", "never:1"}};
    const std::pair<std::string, std::string> cases[] = {
        {"http://host1:3128", "http://Gateway1:3128"},
        {"http://HOST1:3128", "http://Gateway1:3128"},
        {"xxxxxxxhost1:3128", "http://Gateway1:3128"}, // the first seven characters, whatever they are
        {"http://host1:3129", "http://host1:3129"},
        {"http://", "http://"},
        {"", ""},
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(rewriteproxy(in, conv), out);
    }
    // "https://" is one character longer, so its address keeps a "/" and only a "/..." key could match it.
    EXPECT_EQ(rewriteproxy("https://host1:3128", conv), "http://never:1");
}

TEST(ViewerArguments, KioskFullScreenAndStdin) {
    struct Case {
        // Kiosk arguments need both kiosk and viewer_kiosk, and then they win over fullscreen.
        // With just one of the two, fullscreen alone decides.
        bool kiosk, viewer_kiosk, fullscreen;
        std::vector<std::string> args;
    };
    // The final "-" makes the viewer read the connection file from standard input. It is there in
    // every case and stays last, after the options.
    const Case cases[] = {
        {true, true, true, {"rv", "--kiosk", "--kiosk-quit", "on-disconnect", "-"}},
        {true, true, false, {"rv", "--kiosk", "--kiosk-quit", "on-disconnect", "-"}},
        {true, false, true, {"rv", "--full-screen", "-"}},
        {false, true, true, {"rv", "--full-screen", "-"}},
        {false, true, false, {"rv", "-"}},
        {false, false, false, {"rv", "-"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kiosk << c.viewer_kiosk << c.fullscreen);
        EXPECT_EQ(viewerargs("rv", c.kiosk, c.viewer_kiosk, c.fullscreen), c.args);
    }
}

// The command is found in two steps: the text between the first and the second "=" is taken, then
// its first field. A quoted field may contain blanks, and a doubled quote inside it stands for
// one; an unquoted field ends at a blank or at the line's end. An empty first field gives no
// value, and neither does output without "=".
TEST(ViewerAssociation, FirstFieldOfTheOpenCommand) {
    // In the case with "C:\a=b", the cut at the second "=" leaves an opening quote and C:\a. The
    // quote is never closed, so the field runs to the end of what is left and gives C:\a. A
    // leading blank, as in "= rv.exe", makes the first field empty, hence no value.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"VirtViewer.vvfile=\"C:\\Program Files\\VirtViewer v11.0-256\\bin\\remote-viewer.exe\" \"%1\"\r\n",
         "C:\\Program Files\\VirtViewer v11.0-256\\bin\\remote-viewer.exe"},
        {"VirtViewer.vvfile=C:\\VirtViewer\\remote-viewer.exe \"%1\"\r\n", "C:\\VirtViewer\\remote-viewer.exe"},
        // Only the text up to the second "=" counts, even inside quotes.
        {"VirtViewer.vvfile=\"C:\\a=b\\remote-viewer.exe\" %1", "C:\\a"},
        {"VirtViewer.vvfile=C:\\rv.exe --title=x \"%1\"", "C:\\rv.exe"},
        {"VirtViewer.vvfile=\"C:\\say \"\"hi\"\"\\rv.exe\" %1", "C:\\say \"hi\"\\rv.exe"},
        {"VirtViewer.vvfile=\"C:\\unterminated", "C:\\unterminated"},
        {"VirtViewer.vvfile=rv.exe\r\nsecond line", "rv.exe"},
        {"VirtViewer.vvfile=", std::nullopt},
        {"VirtViewer.vvfile= rv.exe", std::nullopt},
        {"File type 'VirtViewer.vvfile' not found or no open command associated with it.\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[output, cmd] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(parseassociation(output), cmd);
    }
}

} // namespace
} // namespace kelmora
