/*
 * Tests the driver's flow from command line to exit status, first against scripted doubles and
 * then against the product's own operations with a simulator behind them. A World holds the script
 * and hands out closures that log each call, so a case compares the whole log and the status. The
 * closures and the driver communicate through the global G (host groups, current group, session,
 * theme), which therefore has to be reset between cases. The simulator tests write a real
 * configuration file, run the program on it and look at message boxes, viewer arguments and
 * requests on the wire.
 */
#include "app/driver.h"

#include <sstream>

#include <fstream>

#include "base/settings.h"
#include "desktops/desktopfixture.h"
#include "desktops/viewer.h"
#include "testsupport.h"
#include "uidriver.h"
#include "ui/popups.h"

namespace kelmora {
namespace {

using Json = nlohmann::ordered_json;

struct GroupDef {
    // Left implicit and with defaults so that the tables can write {"DEFAULT"} for a password
    // group, or {"DEFAULT", false, 105} for one with an automatic connection.
    GroupDef(std::string n, bool t = false, std::optional<long long> vmid = std::nullopt, bool s = false)
        : name(std::move(n)), token(t), auto_vmid(vmid), sso(s) {}
    std::string name;
    // When set, the loadconfig double fills in user, token name and token value together;
    // otherwise all three keep their defaults.
    bool token;
    // Both no value and 0 mean no automatic connection; the tables cover the two separately.
    std::optional<long long> auto_vmid;
    bool sso; // signs in through its realm in the browser
};
GroupDef signon(const std::string &name) { return GroupDef(name, false, std::nullopt, true); }

// One answer of the login window: logged in, or a switch to the named group, or (neither) left.
struct LoginStep {
    // Takes precedence over switchto, because the loginwindow double tests it first.
    bool loggedin = false;
    std::string switchto;
};
const LoginStep in{true, ""};
const LoginStep left{false, ""};
LoginStep switchto(const std::string &g) { return {false, g}; }

// A session that is never used: only whether G holds one matters here.
std::shared_ptr<ApiSession> fakesession() {
    // The aliasing constructor shares ownership of the int but yields an ApiSession pointer.
    // Dropping the last reference frees the int and never runs an ApiSession destructor. The
    // pointer may be compared with null but must not be dereferenced.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<ApiSession>(owner, reinterpret_cast<ApiSession *>(owner.get()));
}

// Doubles for every operation of the driver; each call is logged in order.
struct World {
    // What setcmd returns; false ends the run before the configuration is loaded.
    bool viewerfound = true;
    // When false, loadconfig logs its call and returns before it touches G.
    bool configloads = true;
    std::vector<GroupDef> groups;
    std::string theme; // set by the configuration when not empty
    std::vector<LoginStep> logins;
    // No value stands for a failed query, an empty array for a query that worked and found
    // nothing.
    std::optional<Json> guests = Json::array();
    bool unattended = false;
    std::vector<ListEnd> listends; // how each list window ends; Left once the script runs out
    // Index of the next entry of listends; it goes on counting past the end of the script.
    std::size_t listsshown = 0;

    // Every double except unattended appends here, so the log also shows calls that should not
    // have happened.
    std::vector<std::string> log;
    std::size_t loginsdone = 0;
    // Overwritten by each showvms call, so it tells of the last list window only.
    bool sessionatshowvms = false;
    // Stays true once any login window has opened while G still held a session.
    bool sessionatlogin = false;

    // The closures capture this World by address, so it must stay alive and in place for as long
    // as the returned operations are used.
    DriverOps ops() {
        DriverOps o;
        o.startgui = [this] {
            log.push_back("gui");
            return true;
        };
        o.showthemepreview = [this] { log.push_back("preview"); };
        o.setcmd = [this] {
            log.push_back("setcmd");
            return viewerfound;
        };
        o.loadconfig = [this](const ConfigRequest &) {
            log.push_back("loadconfig");
            // Checked after logging, so a failed load still appears in the expected log.
            if (!configloads)
                return false;
            for (const auto &g : groups) {
                HostGroup h;
                // The user, token name and token value are what make this a token group for the
                // driver.
                if (g.token)
                    h.user = "kiosk@pve", h.token_name = "t", h.token_value = "v";
                h.auto_vmid = g.auto_vmid;
                h.auth_sso = g.sso;
                G.hosts.set(g.name, h);
            }
            // The first group listed starts as the current one, so the order of groups in a case
            // matters. With no groups, current_hostset keeps its reset value.
            if (!groups.empty())
                G.current_hostset = groups.front().name;
            if (!theme.empty())
                G.theme = theme;
            return true;
        };
        o.applytheme = [this](const std::string &name) { log.push_back("theme:" + name); };
        o.loginwindow = [this]() -> LoginOutcome {
            log.push_back("login:" + G.current_hostset);
            // Sampled before this call can store a new session, and accumulated so that a later
            // clean login cannot hide an earlier leftover.
            sessionatlogin = sessionatlogin || G.proxmox != nullptr;
            // an exhausted script leaves the window, so a looping driver ends instead of hanging
            LoginStep step = loginsdone < logins.size() ? logins[loginsdone] : left;
            ++loginsdone;
            if (step.loggedin) {
                // The session is stored in G before the outcome is returned, so the driver sees it
                // from the list window on.
                G.proxmox = fakesession();
                return LoginOutcome::LoggedIn;
            }
            if (!step.switchto.empty()) {
                // The name is not checked against G.hosts. The case that switches to "gone" relies
                // on this to leave the driver with a group that does not exist.
                G.current_hostset = step.switchto;
                return LoginOutcome::SwitchGroup;
            }
            return LoginOutcome::Left;
        };
        o.getvms = [this] {
            log.push_back("getvms");
            return guests;
        };
        o.vmaction = [this](const std::string &node, const std::string &vmid, const std::string &type,
                            Action action) {
            // Gives entries such as "vmaction:pve2/105/lxc/connect", so node, ID, type and action
            // are all compared at once.
            log.push_back("vmaction:" + node + "/" + vmid + "/" + type + "/" +
                          (action == Action::Connect ? "connect" : "reload"));
        };
        o.showvms = [this] {
            log.push_back("showvms");
            sessionatshowvms = G.proxmox != nullptr;
            // Past the end of the script the window counts as left, so a case without listends
            // behaves as if the user logged out.
            const ListEnd end = listsshown < listends.size() ? listends[listsshown] : ListEnd::Left;
            ++listsshown;
            return end;
        };
        o.unattended = [this] { return unattended; };
        o.win_popup_button = [this](const std::string &message, const std::string &button) {
            // Message and button are joined by a bar, which is why the expected popups end in
            // "|OK".
            log.push_back("popup:" + message + "|" + button);
        };
        return o;
    }
};

using Log = std::vector<std::string>;
// What a run logs up to the point where its configuration is loaded and the theme, not set by the
// case, is applied. The viewer is looked for before the configuration is read.
const std::string up[] = {"gui", "setcmd", "loadconfig", "theme:LightBlue"};
// Puts the common beginning before the entries a case is about: started({"login:DEFAULT"}) is five
// entries long.
Log started(Log rest) {
    Log l(std::begin(up), std::end(up));
    l.insert(l.end(), rest.begin(), rest.end());
    return l;
}

// Two guests share the ID 105 but differ in node and type, so the expected pve2/105/lxc proves
// that the first match in list order is taken. Guest 100 in front proves that the ID is compared
// at all.
const Json guests = Json::parse(R"([
    {"vmid": 100, "name": "a", "node": "pve1", "type": "qemu", "status": "running"},
    {"vmid": 105, "name": "b", "node": "pve2", "type": "lxc", "status": "stopped"},
    {"vmid": 105, "name": "c", "node": "pve3", "type": "qemu", "status": "stopped"}
])");

// One run of the driver: the arguments without the program name, the scripted World, and the
// status and complete log it must produce.
struct Case {
    const char *name;
    std::vector<std::string> args;
    World world;
    int status;
    Log log;
};

// The first group is the one the run starts with. Logins are used up in order, and once they run
// out the login window is left.
World with(std::vector<GroupDef> groups, std::vector<LoginStep> logins) {
    World w;
    w.groups = std::move(groups);
    w.logins = std::move(logins);
    return w;
}
World noviewer() {
    World w;
    // Loading fails as well, so a run that wrongly went on without a viewer would log loadconfig
    // and stop there.
    w.viewerfound = false;
    w.configloads = false;
    return w;
}
World noconfig() {
    World w;
    w.configloads = false;
    return w;
}
World autoconnect(long long vmid, std::optional<Json> list) {
    // A single password group and one successful login. The script is then exhausted, so a second
    // login window is left, which is why those logs end in another "login:DEFAULT" with status 0.
    World w = with({{"DEFAULT", false, vmid}}, {in});
    w.guests = std::move(list);
    return w;
}
// The same, as kelmora-session runs it: message boxes close themselves and nothing may wait for a person.
World unattended(World w, std::vector<ListEnd> listends = {}) {
    // Works on its own copy, so any other World can be wrapped without changing what it scripts.
    w.unattended = true;
    w.listends = std::move(listends);
    return w;
}
World themed(const std::string &theme) {
    // The login window is left at once, as only the theme entry before it matters.
    World w = with({{"DEFAULT"}}, {left});
    w.theme = theme;
    return w;
}

using DriverTest = test::Fresh;

// The complete log entry, button included, so that the wording shown for the named group is
// compared exactly.
std::string nobrowser(const std::string &group) {
    return "popup:Host group \"" + group +
           "\" signs in through the browser, which an unattended run cannot do; give it an API token instead.|OK";
}

// Status 2 is a rejected command line. Status 1 means that a token group's login was left, or that
// an unattended run could not go on. Other endings give 0, including a missing viewer, a
// configuration that does not load and a missing host group. The status follows the group current
// at the end: office, switched to kiosk and then left gives 1, the reverse gives 0.
TEST_F(DriverTest, EndingsAndTheirStatuses) {
    // The same text is expected whether the ID is missing from the list, the list is empty or the
    // query failed.
    const std::string notfound = "popup:No VDI instance with ID 105 found!|OK";
    const std::vector<Case> cases = {
        {"help", {"-h"}, noviewer(), 0, {}},
        {"rejected command line", {"--config_type", "HTTP"}, {}, 2, {}},
        {"positional argument", {"pos"}, {}, 2, {}},
        {"theme preview only, no viewer, no config", {"--list_themes"}, noviewer(), 0, {"gui", "preview"}},
        {"theme preview with a bad type", {"--list_themes", "--config_type", "bad"}, {}, 2, {}},
        {"viewer missing", {}, noviewer(), 0, {"gui", "setcmd"}},
        {"config not loaded", {}, noconfig(), 0, {"gui", "setcmd", "loadconfig"}},
        {"theme from the config, after loading",
         {},
         themed("DarkBlue3"),
         0,
         {"gui", "setcmd", "loadconfig", "theme:DarkBlue3", "login:DEFAULT"}},
        {"left, password group", {}, with({{"DEFAULT"}}, {left}), 0, started({"login:DEFAULT"})},
        {"failed token login, single group", {}, with({{"DEFAULT", true}}, {left}), 1, started({"login:DEFAULT"})},
        {"left, token group among several",
         {},
         with({{"kiosk", true}, {"office"}}, {left}),
         1,
         started({"login:kiosk"})},
        {"left, password group beside a token group",
         {},
         with({{"office"}, {"kiosk", true}}, {left}),
         0,
         started({"login:office"})},
        {"switch to a token group, then leave",
         {},
         with({{"office"}, {"kiosk", true}}, {switchto("kiosk"), left}),
         1,
         started({"login:office", "login:kiosk"})},
        {"switch to a password group, then leave",
         {},
         with({{"kiosk", true}, {"office"}}, {switchto("office"), left}),
         0,
         started({"login:kiosk", "login:office"})},
        {"logout, password group: login again",
         {},
         with({{"DEFAULT"}}, {in, left}),
         0,
         started({"login:DEFAULT", "showvms", "login:DEFAULT"})},
        {"logout, single token group: the end",
         {},
         with({{"DEFAULT", true}}, {in, in}),
         0,
         started({"login:DEFAULT", "showvms"})},
        {"logout, token group among several: login again",
         {},
         with({{"kiosk", true}, {"office"}}, {in, left}),
         1,
         started({"login:kiosk", "showvms", "login:kiosk"})},
        {"group kept through a logout",
         {},
         with({{"office"}, {"lab"}}, {switchto("lab"), in, left}),
         0,
         started({"login:office", "login:lab", "showvms", "login:lab"})},
        {"auto connection: first match, no list window",
         {},
         autoconnect(105, guests),
         0,
         started({"login:DEFAULT", "getvms", "vmaction:pve2/105/lxc/connect"})},
        {"auto connection: not offered",
         {},
         autoconnect(105, Json::parse(R"([{"vmid": 1050}, {"vmid": "105"}])")),
         0,
         started({"login:DEFAULT", "getvms", notfound, "showvms", "login:DEFAULT"})},
        {"auto connection: empty list",
         {},
         autoconnect(105, Json::array()),
         0,
         started({"login:DEFAULT", "getvms", notfound, "showvms", "login:DEFAULT"})},
        {"auto connection: query failed",
         {},
         autoconnect(105, std::nullopt),
         0,
         started({"login:DEFAULT", "getvms", notfound, "showvms", "login:DEFAULT"})},
        {"auto connection tried again after each login",
         {},
         with({{"DEFAULT", false, 105}}, {in, in, left}),
         0,
         started({"login:DEFAULT", "getvms", notfound, "showvms", "login:DEFAULT", "getvms", notfound, "showvms",
                  "login:DEFAULT"})},
        {"auto_vmid 0: no automatic connection",
         {},
         autoconnect(0, guests),
         0,
         started({"login:DEFAULT", "showvms", "login:DEFAULT"})},
        {"auto connection only for the group that asks",
         {},
         with({{"office"}, {"lab", false, 105}}, {in, switchto("lab"), left}),
         0,
         started({"login:office", "showvms", "login:office", "login:lab"})},
        // Unattended, a run that cannot go on by itself fails, and kelmora-session starts it again after a pause;
        // by hand the list opens, as above.
        {"unattended: auto connection not offered ends the run",
         {},
         unattended(autoconnect(105, Json::parse(R"([{"vmid": 1050}])"))),
         1,
         started({"login:DEFAULT", "getvms", notfound})},
        {"unattended: auto connection, query failed",
         {},
         unattended(autoconnect(105, std::nullopt)),
         1,
         started({"login:DEFAULT", "getvms", notfound})},
        {"unattended: auto connection found connects and ends",
         {},
         unattended(autoconnect(105, guests)),
         0,
         started({"login:DEFAULT", "getvms", "vmaction:pve2/105/lxc/connect"})},
        {"unattended: list failed, password group",
         {},
         unattended(with({{"DEFAULT"}}, {in, in}), {ListEnd::Failed}),
         1,
         started({"login:DEFAULT", "showvms"})},
        {"unattended: list failed, token group among several",
         {},
         unattended(with({{"kiosk", true}, {"office"}}, {in, in}), {ListEnd::Failed}),
         1,
         started({"login:kiosk", "showvms"})},
        {"unattended: logged out of the list, password group: login again",
         {},
         unattended(with({{"DEFAULT"}}, {in, left}), {ListEnd::Left}),
         0,
         started({"login:DEFAULT", "showvms", "login:DEFAULT"})},
        // No one is at a browser in an unattended run: a group that signs in there ends it at once, with a
        // message; by hand its login window opens like any other.
        {"unattended: sign-on group ends the run",
         {},
         unattended(with({signon("DEFAULT")}, {in})),
         1,
         started({nobrowser("DEFAULT")})},
        {"unattended: switched to a sign-on group, the run ends",
         {},
         unattended(with({{"kiosk", true}, signon("office")}, {switchto("office"), in})),
         1,
         started({"login:kiosk", nobrowser("office")})},
        {"by hand: sign-on group opens its login window",
         {},
         with({signon("DEFAULT")}, {in, left}),
         0,
         started({"login:DEFAULT", "showvms", "login:DEFAULT"})},
        {"by hand: a failed list brings the login back",
         {},
         [] {
             // Built in place because with() takes no list endings and unattended() would also set
             // the unattended flag, which this case must leave off.
             World w = with({{"DEFAULT"}}, {in, left});
             w.listends = {ListEnd::Failed};
             return w;
         }(),
         0,
         started({"login:DEFAULT", "showvms", "login:DEFAULT"})},
        {"no host group configured",
         {},
         with({}, {in}),
         0,
         started({"popup:Unable to read supplied configuration:\nNo `Hosts` section defined!|OK"})},
        {"switch to a group that does not exist",
         {},
         with({{"office"}}, {switchto("gone"), in}),
         0,
         started({"login:office", "popup:Unable to read supplied configuration:\nNo `Hosts` section defined!|OK"})},
    };
    // The table is const and shared, so every run gets fresh settings and its own World.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The doubles write groups, theme and session into the global G; without the reset a case
        // would start with those of the one before.
        resetsettings();
        // A copy, because the closures change the World they belong to and must point at an object
        // that lives until the log is compared.
        World w = c.world;
        std::ostringstream out, err;
        EXPECT_EQ(drive(c.args, w.ops(), out, err), c.status);
        // Compares the whole sequence, so a missing, extra or reordered operation fails the case.
        EXPECT_EQ(w.log, c.log);
        // Usage errors go to the error stream only, help goes to the output stream only, and any
        // other run prints nothing to either.
        if (c.status == 2) {
            EXPECT_EQ(out.str(), "");
            EXPECT_NE(err.str().find("kelmora: error: "), std::string::npos);
        } else if (c.args == std::vector<std::string>{"-h"}) {
            EXPECT_NE(out.str().find("\nKelmora\n"), std::string::npos);
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_EQ(out.str() + err.str(), "");
        }
    }
}

TEST_F(DriverTest, SessionDroppedAfterTheListWindow) {
    // The first group uses a password, so leaving the list leads to a second login window, the
    // moment at which a leftover session would show.
    World w = with({{"office"}, {"kiosk", true}}, {in, left});
    std::ostringstream out, err;
    EXPECT_EQ(drive({}, w.ops(), out, err), 0);
    EXPECT_TRUE(w.sessionatshowvms);
    // Covers both login windows, since the flag is never cleared once set.
    EXPECT_FALSE(w.sessionatlogin);
    EXPECT_EQ(G.proxmox, nullptr);
}

// Checks what reaches the loader: the default type "file" with verification on, both ways of
// attaching a value, a value with a space, an empty location that stays distinct from an absent
// one, and the shortened --ignore.
TEST_F(DriverTest, HandsTheCommandLineToTheLoader) {
    struct LoaderCase {
        std::vector<std::string> args;
        std::optional<std::string> location;
        std::string type;
        std::optional<std::string> username, password;
        bool ssl_verify;
    } cases[] = {
        {{}, std::nullopt, "file", std::nullopt, std::nullopt, true},
        {{"--config_type=http", "--config_location", "https://cfg.example/a.ini", "--config_username", "u",
          "--config_password", "p w", "--ignore_ssl"},
         "https://cfg.example/a.ini",
         "http",
         "u",
         "p w",
         false},
        {{"--config_location=", "--ignore"}, "", "file", std::nullopt, std::nullopt, false},
    };
    for (const auto &c : cases) {
        // The argument counts 0, 8 and 2 differ, so the number is enough to name the failing case.
        SCOPED_TRACE(c.args.size());
        resetsettings();
        World w;
        DriverOps ops = w.ops();
        int calls = 0;
        // Replaces only the loader; the other operations still belong to w.
        ops.loadconfig = [&](const ConfigRequest &r) {
            ++calls;
            EXPECT_EQ(r.location, c.location);
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(r.username, c.username);
            EXPECT_EQ(r.password, c.password);
            EXPECT_EQ(r.verify, c.ssl_verify);
            // Refusing the configuration ends the run right after the request was looked at, with
            // status 0.
            return false;
        };
        std::ostringstream out, err;
        EXPECT_EQ(drive(c.args, ops, out, err), 0);
        // Without this count the expectations inside the lambda could pass by never being run.
        EXPECT_EQ(calls, 1);
    }
}

// The password must not stay readable in the process list; everything else in argv stays as it was.
TEST_F(DriverTest, PasswordsBlankedInArgv) {
    // The stars are as many as the characters they cover, so "s3cret" becomes six of them. The
    // first case gives the user name the same text as the password, which shows that blanking goes
    // by position and not by content.
    struct BlankCase {
        std::vector<std::string> argv, expected;
    } cases[] = {
        {{"kelmora", "--config_password", "s3cret", "--config_username", "s3cret"},
         {"kelmora", "--config_password", "******", "--config_username", "s3cret"}},
        {{"kelmora", "--config_password=s3cret"}, {"kelmora", "--config_password=******"}},
        {{"kelmora", "--config_p=a", "--config_pass", "bb"}, {"kelmora", "--config_p=*", "--config_pass", "**"}},
        {{"kelmora", "--config_password="}, {"kelmora", "--config_password="}},
        {{"kelmora", "--config_location", "x=y"}, {"kelmora", "--config_location", "x=y"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv[1]);
        // Writable buffers, each with its terminating null, stand in for the argv of a real
        // process. The pointers in argv refer to them, so storage must outlive argv.
        std::vector<std::vector<char>> storage;
        std::vector<char *> argv;
        for (const auto &a : c.argv)
            storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
        for (auto &s : storage)
            argv.push_back(s.data());
        World w;
        // The run can end as soon as the viewer is missing, because parsing and blanking are all
        // this test needs.
        w.viewerfound = false;
        std::ostringstream out, err;
        std::optional<std::string> password;
        // The driver gets the arguments without the program name, while hidesecrets gets the full
        // argv. The callback copies the password out before blanking.
        drive({c.argv.begin() + 1, c.argv.end()}, w.ops(), out, err, "kelmora", [&](const ParsedOptions &p) {
            password = p.options ? p.options->config_password : std::nullopt;
            hidesecrets(static_cast<int>(argv.size()), argv.data(), p.secrets);
        });
        std::vector<std::string> after(argv.begin(), argv.end());
        EXPECT_EQ(after, c.expected);
        // True for the cases that pass a password, under its full or a shortened name; the one
        // with --config_location has none to check.
        if (c.argv[1].rfind("--config_p", 0) == 0) { // parsed before blanking
            EXPECT_TRUE(password && password->find('*') == std::string::npos);
        }
    }
}

// Only a plain positive number that fills the whole value counts: a leading space or plus sign,
// trailing text, zero, negative numbers, inf and nan all give no limit. Larger values are capped
// at 86400, so both 100000 and 1e+06 yield that.
TEST(Unattended, TheLimitFromTheEnvironment) {
    const std::pair<const char *, std::optional<double>> cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},   {"30", 30.0},         {"0.5", 0.5},
        {"86400", 86400.0},      {"0", std::nullopt},  {"-1", std::nullopt}, {"100000", 86400.0},
        {"abc", std::nullopt},   {"1e+06", 86400.0},   {"inf", std::nullopt}, {" 5", std::nullopt},
        {"5s", std::nullopt},    {"nan", std::nullopt}, {"2.5", 2.5},         {"+5", std::nullopt},
    };
    // A null pointer must not be streamed as text, so the unset case gets a label of its own.
    for (auto [value, limit] : cases)
        EXPECT_EQ(unattendedlimit(value), limit) << (value ? value : "(unset)");
}

// The product's own operations, wired as the program runs them, against the simulator: a kiosk whose desktop
// is found connects and ends; one whose desktop is gone is told so and gets the list; a missing configuration
// or viewer is told and ends the program.
class RealDriver : public test::DesktopTest {
  protected:
    // Writes a configuration with one token group that points at the simulator, replacing the file
    // from an earlier call. The stream is a temporary, so the file is flushed and closed before
    // the path is returned.
    std::string config(const std::string &vmid) {
        const std::string path = dir.filePath("kelmora.ini").toStdString();
        std::ofstream(path) << "[General]\nkiosk = yes\n[Authentication]\nuser = kiosk\ntoken_name = desk\n"
                               "token_value = "
                            << test::tokensecret << "\nauto_vmid = " << vmid
                            << "\ntls_verify = no\n[Hosts]\n127.0.0.1 = " << sim->port << "\n";
        return path;
    }
    // Starts from ready options, so the command line is not parsed here; the operations are the
    // real ones.
    int run(const std::string &location) {
        Options o;
        o.config_location = location;
        return runprogram(o, realops());
    }
    // The requests since `from` log entries, as "METHOD path".
    std::vector<std::string> wire(std::size_t from) const {
        std::vector<std::string> out;
        const auto log = sim->sim.log();
        for (std::size_t i = from; i < log.size(); ++i)
            out.push_back(log[i].method + " " + log[i].path);
        return out;
    }
};

TEST_F(RealDriver, AKioskConnectsToItsDesktopAndEnds) {
    startcluster();
    // Drops any session that setting up the cluster left in G, so that the run has to make its
    // own.
    G.proxmox.reset();
    // Marks where the run's own requests begin, which keeps those made during setup out of the
    // comparison.
    const std::size_t before = sim->sim.log().size();
    EXPECT_EQ(run(config("100")), 0);
    EXPECT_EQ(boxes.size(), 0u);
    EXPECT_EQ(viewerfile("args"), "--kiosk\n--kiosk-quit\non-disconnect\n-\n");
    const std::vector<std::string> w = wire(before);
    // Guards the iterator range of six below and the look at the last entry. Only the first six
    // requests and the last are fixed; what lies between them is left open.
    ASSERT_GE(w.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 6),
              (std::vector<std::string>{"GET version", "GET cluster/resources", "GET cluster/resources",
                                        "GET nodes/pve1/qemu/100/status/current",
                                        "GET nodes/pve1/qemu/100/status/current",
                                        "POST nodes/pve1/qemu/100/status/start"}));
    EXPECT_EQ(w.back(), "POST nodes/pve1/qemu/100/spiceproxy");
}

TEST_F(RealDriver, AMissingDesktopIsToldAndTheListOpens) {
    startcluster();
    G.proxmox.reset();
    // Set up before the run, because run() does not return until the program ends and something
    // has to press Logout meanwhile. With a single token group that logout ends the program with
    // status 0.
    auto list = test::whenwindow(
        [](Window &w) { return w.element("Logout") != nullptr; }, [](Window &w) { test::click(w, "Logout"); },
        10000);
    EXPECT_EQ(run(config("999")), 0);
    // Proves that the list did open; status 0 alone would also fit a run that ended without it.
    EXPECT_TRUE(list.matched());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No VDI instance with ID 999 found!");
    EXPECT_FALSE(viewerstarted());
}

// As kelmora-session runs a kiosk: a desktop the token cannot connect to (not offered at all, a template, a guest
// on an offline node without status data) is told in a box that closes by itself, and the run fails without ever
// opening the list, which would wait for a person and show every desktop the token may use.
TEST_F(RealDriver, UnattendedAMissingDesktopEndsTheRunWithoutTheList) {
    struct Case {
        const char *name;
        std::string vmid;
        // Changes the scenario before the cluster starts; null leaves it as it is.
        std::function<void(pvesim::Scenario &)> edit;
    };
    const Case cases[] = {
        {"not offered", "999", nullptr},
        {"a template", "102",
         [](pvesim::Scenario &sc) {
             pvesim::Guest t;
             t.vmid = 102, t.name = "golden", t.node = "pve1", t.templ = 1;
             sc.guests.push_back(t);
         }},
        {"on an offline node without status data", "103",
         [](pvesim::Scenario &sc) {
             pvesim::Node n;
             n.name = "pve3", n.status = "offline";
             sc.nodes.push_back(n);
             pvesim::Guest g;
             g.vmid = 103, g.node = "pve3", g.nostatusdata = true;
             sc.guests.push_back(g);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The boxes add up over the runs, so without this the count of one would fail from the
        // second case on.
        boxes.clear();
        startcluster(c.edit);
        G.proxmox.reset();
        bool listopened = false;
        // The list is not expected. Should it open, this notes it and logs out, so the test fails
        // on listopened instead of waiting for a person.
        auto list = test::whenwindow([](Window &w) { return w.element("Logout") != nullptr; },
                                     [&](Window &w) {
                                         listopened = true;
                                         test::click(w, "Logout");
                                     },
                                     10000);
        // The limit is what sets this run apart from the one by hand, where the same missing
        // desktop leads to the list and status 0.
        setmessageboxlimit(0.2);
        const int status = run(config(c.vmid));
        // Lifted before any assertion, since a failing ASSERT leaves the test at once and would
        // let the limit reach later tests.
        setmessageboxlimit(std::nullopt);
        // The watcher refers to listopened, which ends with this iteration, so it must not outlast
        // it.
        list.cancel();
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(listopened);
        ASSERT_EQ(boxes.size(), 1u);
        // The box closes by itself; its last line counts down.
        EXPECT_EQ(boxes[0].text.rfind("No VDI instance with ID " + c.vmid + " found!", 0), 0u) << boxes[0].text;
        EXPECT_FALSE(viewerstarted());
        EXPECT_EQ(G.proxmox, nullptr);
    }
}

TEST_F(RealDriver, WhatStopsTheStartIsToldAndEndsWithStatusZero) {
    startcluster();
    // Only kelmora.ini is ever written to this directory, so the path is valid but the file is
    // absent.
    EXPECT_EQ(run(dir.filePath("absent.ini").toStdString()), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to read supplied configuration:\n" + dir.filePath("absent.ini").toStdString() +
                                 " does not exist!");

    boxes.clear();
    QTemporaryDir noviewer;
    // PATH now holds nothing but an empty directory, so no viewer can be found although the
    // configuration is good.
    setenv("PATH", noviewer.path().toLocal8Bit().constData(), 1);
    const std::size_t before = sim->sim.log().size();
    EXPECT_EQ(run(config("100")), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, missingviewermessage());
    EXPECT_EQ(wire(before), std::vector<std::string>{}) << "nothing reaches the cluster without a viewer";
}

} // namespace
} // namespace kelmora
