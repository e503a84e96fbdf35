// A group's device and screen policy: what reaches the connection file, the viewer's arguments and the viewer's
// own settings file, compared with the expected files in tests/data/devices; and how the settings file reaches
// the viewer without touching the user's own.
#include "desktops/devices.h"

#include <glib.h>
#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>

#include "config/ini.h"
#include "config/schema.h"
#include "desktopfixture.h"
#include "desktops/connfile.h"

namespace kelmora {
namespace {

using Json = nlohmann::ordered_json;

const Json ticket = Json::parse(R"({"type": "spice", "host": "pvespiceproxy:66674a80:100:pve1::3f2a",
    "password": "9b1c2d3e", "proxy": "http://pve1:3128", "tls-port": 61000, "title": "VM 100",
    "secure-attention": "Ctrl+Alt+Ins", "toggle-fullscreen": "Shift+F11", "release-cursor": "Ctrl+Alt+R",
    "delete-this-file": 1})");

std::string expected(const std::string &name) {
    return test::slurp(std::string(KELMORA_TEST_DATA) + "/devices/" + name);
}

bool expectedexists(const std::string &name) {
    return QFile::exists(QString::fromStdString(std::string(KELMORA_TEST_DATA) + "/devices/" + name));
}

Settings loadsettings(const std::string &text) {
    Settings s;
    const auto parsed = parseini(text, LineEnds::Universal);
    EXPECT_TRUE(parsed) << error_full(parsed.failure);
    if (parsed) {
        const auto applied = applyschema(*parsed, s, [](const std::string &m) { ADD_FAILURE() << m; });
        EXPECT_TRUE(applied) << applied.failure.text;
    }
    s.vvcmd = "remote-viewer";
    return s;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &l : lines)
        out += l + "\n";
    return out;
}

struct PolicyCase {
    const char *name;    // the expected files: {name}.vv, {name}.args and, when the viewer gets one, {name}.settings
    const char *general; // lines of [General]
    const char *group;   // lines of [Authentication]
    const char *addl;    // lines of [AdditionalParameters], or null for no section
    bool nopolicy;       // no device key at work: the file and arguments must be exactly today's
};

const PolicyCase policycases[] = {
    {"none", "", "", nullptr, true},
    {"usb-off", "", "usb = off\n", nullptr, false},
    {"usb-auto-filter", "", "usb = auto\nusb_auto_filter = 0x03,-1,-1,-1,0|-1,-1,-1,-1,1\n", nullptr, false},
    {"usb-manual", "", "usb = manual\n", nullptr, false},
    {"smartcard-yes", "", "smartcard = yes\n", nullptr, false},
    {"smartcard-no", "", "smartcard = no\n", nullptr, false},
    {"monitors", "", "monitors = 2,3\n", nullptr, false},
    // "all" still gives the viewer a settings file of its own: a mapping in the user's settings must not apply.
    {"monitors-all", "", "monitors = all\n", nullptr, false},
    {"clipboard-no", "", "clipboard = no\n", nullptr, false},
    {"combined", "", "usb = manual\nsmartcard = yes\nmonitors = 1,2\nclipboard = yes\n", nullptr, false},
    // [AdditionalParameters] wins where both set a key, in the policy's position; the rest of the policy stays.
    {"addl-wins", "", "usb = off\nsmartcard = yes\n", "enable-usbredir = 1\ntitle = Desk\n", false},
    {"addl-only", "", "", "enable-usbredir = 0\n", true},
    {"kiosk-locked", "kiosk = yes\n", "kiosk_escape_keys = no\n", nullptr, false},
    // The lock is applied last: a binding in [AdditionalParameters] does not bring an escape key back.
    {"kiosk-locked-all", "kiosk = yes\n", "kiosk_escape_keys = no\nkiosk_hotkeys_off = secure-attention\n",
     "release-cursor = Ctrl+Alt+X\nzoom-in = Ctrl+plus\n", false},
    // Outside the viewer's kiosk mode the keys stay: a windowed viewer can always be left.
    {"kiosk-keys-window", "", "kiosk_escape_keys = no\n", nullptr, true},
    {"kiosk-keys-window", "kiosk = yes\nviewer_kiosk = no\n", "kiosk_escape_keys = no\n", nullptr, true},
    {"kiosk-keys-kept", "kiosk = yes\n", "", nullptr, true},
    {"window-monitors", "fullscreen = no\n", "usb = off\nmonitors = 1\n", nullptr, false},
};

TEST(DevicePolicy, PoliciesGiveTheExpectedFiles) {
    for (const PolicyCase &c : policycases) {
        SCOPED_TRACE(std::string(c.name) + "\n" + c.general + c.group + (c.addl ? c.addl : ""));
        const Settings s =
            loadsettings(std::string("[General]\n") + c.general + "[Authentication]\n" + c.group +
                         "[Hosts]\nhost1 = 8006\n" + (c.addl ? std::string("[AdditionalParameters]\n") + c.addl : ""));
        const ViewerSetup setup = viewersetup(s);
        const ViewerPlan plan = viewerplan(ticket, setup);
        const std::string file = conntext(plan.entries);
        EXPECT_EQ(file, expected(std::string(c.name) + ".vv"));
        EXPECT_EQ(joined(plan.args), expected(std::string(c.name) + ".args"));
        const std::string settingsname = std::string(c.name) + ".settings";
        if (expectedexists(settingsname)) {
            ASSERT_TRUE(plan.settings);
            EXPECT_EQ(*plan.settings, expected(settingsname));
            // The viewer's key-file parser reads the mapping back as the list it expects.
            GKeyFile *kf = g_key_file_new();
            EXPECT_TRUE(
                g_key_file_load_from_data(kf, plan.settings->data(), plan.settings->size(), G_KEY_FILE_NONE, nullptr));
            EXPECT_TRUE(g_key_file_has_group(kf, "fallback"));
            g_key_file_free(kf);
        } else {
            EXPECT_FALSE(plan.settings) << *plan.settings;
        }
        if (c.nopolicy) {
            EXPECT_EQ(file, conntext(connentries(ticket, s.spiceproxy_conv, s.addl_params)));
            EXPECT_EQ(plan.args, viewerargs("remote-viewer", s.kiosk, s.viewer_kiosk, s.fullscreen));
        }
    }
}

// The policy that reaches the viewer is the current group's, not the first group's.
TEST(DevicePolicy, TheCurrentGroupDecides) {
    Settings s = loadsettings("[General]\n[Hosts.a]\nhostpool = {}\nusb = off\n[Hosts.b]\nhostpool = {}\n"
                              "smartcard = yes\n");
    s.current_hostset = "b";
    const ViewerPlan plan = viewerplan(ticket, viewersetup(s));
    EXPECT_FALSE(plan.entries.contains("enable-usbredir"));
    ASSERT_TRUE(plan.entries.contains("enable-smartcard"));
    EXPECT_EQ(*plan.entries.find("enable-smartcard"), "1");
}

class DeviceLaunch : public test::DesktopTest {
  protected:
    QTemporaryDir base, home;
    std::string oldconfig;
    bool hadconfig = false;
    void SetUp() override {
        test::DesktopTest::SetUp();
        ASSERT_TRUE(base.isValid() && home.isValid());
        startcluster([](pvesim::Scenario &sc) { sc.guests[0].status = "running"; });
        // The user's own viewer settings, which no launch may read or change.
        ASSERT_TRUE(QDir(home.path()).mkpath("virt-viewer"));
        std::ofstream(home.filePath("virt-viewer/settings").toStdString()) << "[fallback]\nmonitor-mapping=1:3\n";
        hadconfig = std::getenv("XDG_CONFIG_HOME") != nullptr;
        oldconfig = hadconfig ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        if (hadconfig)
            setenv("XDG_CONFIG_HOME", oldconfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        test::DesktopTest::TearDown();
    }
    Result<Done> launch(const DevicePolicy &policy) {
        ViewerSetup setup = viewersetup(G);
        setup.devices = policy;
        setup.configbase = base.path().toStdString();
        return launchviewer(*G.proxmox, "pve1", "100", "qemu", "desk100", setup, recorder());
    }
};

TEST_F(DeviceLaunch, TheViewerReadsSettingsOfItsOwnAndTheUsersStayUntouched) {
    DevicePolicy p;
    p.monitors = std::vector<int>{2, 1};
    p.clipboard = false;
    ASSERT_TRUE(launch(p));
    const std::string folder = viewerfile("confighome");
    EXPECT_EQ(folder.rfind(base.path().toStdString() + "/kelmora-viewer-", 0), 0u) << folder;
    EXPECT_EQ(viewerfile("settings"), "[fallback]\nmonitor-mapping=1:2;2:1\nshare-clipboard=false\n");
    EXPECT_EQ(test::slurp(home.filePath("virt-viewer/settings").toStdString()), "[fallback]\nmonitor-mapping=1:3\n");
    // Only the owner may look into the folder.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Without monitors or clipboard the viewer keeps the user's settings folder, as before.
    std::remove(dir.filePath("args").toStdString().c_str());
    DevicePolicy usb;
    usb.usb = "off";
    ASSERT_TRUE(launch(usb));
    EXPECT_EQ(viewerfile("confighome"), home.path().toStdString());
    EXPECT_NE(viewerfile("stdin").find("\nenable-usbredir = 0\n"), std::string::npos);
}

TEST_F(DeviceLaunch, FoldersOfEarlierRunsGoOnceTheyAreADayOld) {
    const QString old = QDir(base.path()).filePath("kelmora-viewer-old123");
    const QString recent = QDir(base.path()).filePath("kelmora-viewer-new123");
    const QString other = QDir(base.path()).filePath("someone-else");
    for (const QString &f : {old, recent, other})
        ASSERT_TRUE(QDir().mkpath(f + "/virt-viewer"));
    const std::string oldpath = old.toStdString(), otherpath = other.toStdString();
    struct utimbuf twodays {};
    twodays.actime = twodays.modtime = ::time(nullptr) - 2 * 86400;
    ASSERT_EQ(::utime(oldpath.c_str(), &twodays), 0);
    ASSERT_EQ(::utime(otherpath.c_str(), &twodays), 0);
    DevicePolicy p;
    p.clipboard = true;
    ASSERT_TRUE(launch(p));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(recent));
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST_F(DeviceLaunch, AFolderThatCannotBeWrittenStopsTheLaunchWithItsCause) {
    DevicePolicy p;
    p.monitors = std::vector<int>{};
    ViewerSetup setup = viewersetup(G);
    setup.devices = p;
    setup.configbase = base.filePath("missing/deeper").toStdString();
    const auto r = launchviewer(*G.proxmox, "pve1", "100", "qemu", "desk100", setup, recorder());
    ASSERT_FALSE(r);
    EXPECT_NE(r.failure.text.find("cannot write the viewer's settings in " + setup.configbase), std::string::npos)
        << r.failure.text;
    EXPECT_FALSE(viewerstarted());
}

} // namespace
} // namespace kelmora
