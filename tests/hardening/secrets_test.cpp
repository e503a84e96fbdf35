// No secret leaves where it belongs: after a password login, a login with a one-time code, a token login and
// a connect (in-process, and with the real binary), no password, one-time code, token value, login ticket,
// CSRF token or SPICE password is on standard output or error, in a message, in the argument list or
// environment of Kelmora or of the viewer it started, or in any file under HOME and TMPDIR. The SPICE
// password belongs in the viewer's standard input and nowhere else.

#include <QDirIterator>
#include <QLoggingCategory>
#include <QProcess>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QDesktopServices>
#include <QUrl>

#include <future>

#include "cluster/browser.h"
#include "hardening/flows.h"

namespace kelmora::test {
namespace {

const std::string spicepassword = "spice-one-time-7Qx2vR";

class Secrets : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        ASSERT_TRUE(home.isValid() && records.isValid());
        for (const char *name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            const char *v = std::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        const std::string h = home.path().toStdString();
        setenv("HOME", h.c_str(), 1);
        setenv("TMPDIR", (h + "/tmp").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME"), unsetenv("XDG_CACHE_HOME"), unsetenv("XDG_DATA_HOME");
        QDir(home.path()).mkpath("tmp");
        // The viewer also records its own environment and its parent's (Kelmora's) argument list and
        // environment, then its input, as the fixture's viewer does.
        const std::string d = dir.path().toStdString(), r = records.path().toStdString();
        std::ofstream(d + "/remote-viewer")
            << "#!/bin/sh\nn=$$\nprintf '%s\\n' \"$@\" > '" << r << "/args.'$n\nenv > '" << r << "/env.'$n\n"
            << "cat /proc/$PPID/cmdline > '" << r << "/parentargs.'$n\ncat /proc/$PPID/environ > '" << r
            << "/parentenv.'$n\ncat > '" << r << "/stdin.'$n\nprintf '%s\\n' \"$@\" > '" << d << "/args'\n";
        std::system(("chmod 700 '" + d + "/remote-viewer'").c_str());
    }
    void TearDown() override {
        for (const auto &[name, value] : saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        FlowTest::TearDown();
    }

    void startsim() {
        startcluster([](pvesim::Scenario &sc) {
            sc.taskpolls = 1;
            sc.spice.password = spicepassword;
        });
        G.proxmox.reset();
    }

    // Every text that must hold no secret, with where it came from.
    std::vector<std::pair<std::string, std::string>> places;
    void keep(const std::string &where, const std::string &text) { places.emplace_back(where, text); }
    std::size_t viewerinputs = 0;
    void keepfiles(const QString &root, const std::string &what) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const std::string path = it.next().toStdString();
            if (what == "records" && path.find("/stdin.") != std::string::npos) {
                EXPECT_NE(slurp(path).find("password = " + spicepassword), std::string::npos) << path;
                ++viewerinputs;
                continue;
            }
            keep(what + " " + path, slurp(path));
        }
    }

    void checknosecrets(const std::vector<std::string> &codes) {
        keepfiles(home.path(), "file");
        keepfiles(records.path(), "records");
        for (const Box &b : boxes)
            keep("message", b.text);
        std::vector<std::string> literal = {"alice-pw", "bob-pw", tokensecret, spicepassword};
        for (const auto &[where, text] : places) {
            SCOPED_TRACE(where);
            for (const std::string &s : literal)
                EXPECT_EQ(text.find(s), std::string::npos) << "holds " << s;
            for (const std::string &c : codes)
                EXPECT_FALSE(std::regex_search(text, std::regex("(^|[^0-9])" + c + "([^0-9]|$)"))) << "holds " << c;
            EXPECT_FALSE(std::regex_search(text, std::regex("PVE:[^:\\s]+:[0-9A-F]{8}::"))) << "holds a ticket";
            EXPECT_FALSE(std::regex_search(text, std::regex("[0-9A-F]{8}:[A-Za-z0-9+/]{43}"))) << "holds a CSRF token";
        }
    }

    QTemporaryDir home, records;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Secrets, LoginsAndConnectsInProcess) {
    std::vector<std::string> codes;
    struct Case {
        const char *name;
        Flow flow;
        std::string user, password;
        bool code;
    };
    const Case cases[] = {{"password", Flow::PasswordLogin, "alice", "alice-pw", false},
                          {"one-time code", Flow::PasswordLogin, "bob", "bob-pw", true},
                          {"token", Flow::TokenLogin, "kiosk", "", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        startsim();
        login.user = c.user;
        login.password = c.password;
        login.code = nullptr;
        if (c.code)
            login.code = [&codes] {
                codes.push_back(pvesim::totpcode(totpsecret, static_cast<long long>(std::time(nullptr))));
                return codes.back();
            };
        // The timeline's lines go to standard error with the rest, and hold no secret either.
        QLoggingCategory::setFilterRules("kelmora.*=true");
        testing::internal::CaptureStderr();
        Run in = play(c.flow);
        Run connect = play(Flow::Connect);
        const std::string err = testing::internal::GetCapturedStderr();
        QLoggingCategory::setFilterRules({});
        EXPECT_NE(err.find("kelmora.timeline: "), std::string::npos) << err;
        keep("stderr", err);
        keep("stdout", in.out + connect.out);
        EXPECT_TRUE(in.loggedin);
        EXPECT_TRUE(viewerstarted());
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        QFile::remove(dir.filePath("args"));
        G.proxmox.reset();
        sim.reset();
    }
    ASSERT_EQ(codes.size(), 1u);
    checknosecrets(codes);
    EXPECT_EQ(viewerinputs, 3u);
}

// Plays the user's browser for a sign-in: notes the one address it is handed and follows it on a thread.
class FollowingBrowser : public QObject {
    Q_OBJECT
  public:
    FollowingBrowser() { QDesktopServices::setUrlHandler("http", this, "open"); }
    ~FollowingBrowser() override {
        QDesktopServices::unsetUrlHandler("http");
        if (visit.valid())
            visit.wait();
    }
    std::vector<std::string> opened;
    std::future<Visit> visit;

  public slots:
    void open(const QUrl &url) {
        opened.push_back(url.toEncoded().toStdString());
        visit = std::async(std::launch::async, [a = opened.back()] { return followaddress(a); });
    }
};

// A sign-in through the realm and a connect: the provider's code, the cluster's state (outside the one address
// the browser is handed), the ticket and the CSRF token are nowhere else.
TEST_F(Secrets, TheSignInThroughTheBrowser) {
    startcluster([](pvesim::Scenario &sc) {
        sc.taskpolls = 1;
        sc.spice.password = spicepassword;
        pvesim::User carol;
        carol.userid = "carol@sso";
        sc.users.push_back(carol);
        pvesim::Realm realm;
        realm.realm = "sso";
        realm.user = "carol@sso";
        sc.realms = {realm};
    });
    G.proxmox.reset();
    HostGroup g;
    g.backend = "sso";
    g.auth_sso = true;
    g.hostpool = {{"127.0.0.1", sim->port}};
    g.verify_ssl = false;
    G.hosts.set("DEFAULT", g);
    G.current_hostset = "DEFAULT";
    FollowingBrowser browser;
    auto window = whenwindow(titled(G.title), [](Window &w) { click(w, "-signin-"); });
    QLoggingCategory::setFilterRules("kelmora.*=true");
    testing::internal::CaptureStderr();
    const LoginOutcome outcome = loginwindow();
    Run connect = outcome == LoginOutcome::LoggedIn ? play(Flow::Connect) : Run{};
    const std::string err = testing::internal::GetCapturedStderr();
    QLoggingCategory::setFilterRules({});
    ASSERT_EQ(outcome, LoginOutcome::LoggedIn);
    EXPECT_NE(err.find("kelmora.timeline: "), std::string::npos) << err;
    keep("stderr", err);
    keep("stdout", connect.out);
    EXPECT_TRUE(viewerstarted());
    ASSERT_EQ(browser.opened.size(), 1u);
    const Visit visit = browser.visit.get();
    keep("the browser's page", visit.page.body);
    const auto logins = requests("POST", "access/openid/login");
    ASSERT_EQ(logins.size(), 1u);
    const std::string code = logins[0].params.at("code"), state = logins[0].params.at("state");
    const std::string csrf = nlohmann::json::parse(state).at("csrf_token").get<std::string>();
    ASSERT_GE(code.size(), 16u);
    EXPECT_NE(browser.opened[0].find(csrf), std::string::npos); // the browser's argument holds it, once
    for (const auto &[where, text] : places) {
        SCOPED_TRACE(where);
        for (const std::string &secret : {code, state, csrf})
            EXPECT_EQ(text.find(secret), std::string::npos) << "holds " << secret;
    }
    QFile::remove(dir.filePath("args"));
    G.proxmox.reset();
    checknosecrets({});
    EXPECT_EQ(viewerinputs, 1u);
}

TEST_F(Secrets, TheProgramConnectingWithAToken) {
    startsim();
    const std::string ini = home.filePath("kelmora.ini").toStdString();
    std::ofstream(ini) << "[General]\n[Authentication]\nuser = kiosk\ntoken_name = desk\ntoken_value = " << tokensecret
                       << "\ntls_verify = no\nauto_vmid = 100\n[Hosts]\n127.0.0.1 = " << sim->port << "\n";
    // Once as a person runs it, once as kelmora-session does with the timeline asked for: the timeline's lines
    // and the run's summary come only then, and hold no secret either.
    const struct {
        const char *name;
        bool timeline;
    } runs[] = {{"plain", false}, {"timeline and session", true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.name);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("QT_LOGGING_RULES");
        env.remove("KELMORA_SUPERVISOR");
        if (run.timeline) {
            env.insert("QT_LOGGING_RULES", "kelmora.*=true");
            env.insert("KELMORA_SUPERVISOR", "4242");
        }
        p.setProcessEnvironment(env);
        p.start(KELMORA_BINARY, {"--config_location", QString::fromStdString(ini)});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        const std::string err = p.readAllStandardError().toStdString();
        keep("stdout", p.readAllStandardOutput().toStdString());
        keep("stderr", err);
        EXPECT_TRUE(viewerstarted());
        auto count = [&](const std::string &pattern) {
            const std::regex re(pattern);
            return std::distance(std::sregex_iterator(err.begin(), err.end(), re), std::sregex_iterator());
        };
        const long phases = run.timeline ? 1 : 0;
        for (const char *phase :
             {"configuration [0-9.]+ s loaded", "login 127\\.0\\.0\\.1:[0-9]+ [0-9.]+ s ok", "login [0-9.]+ s ok",
              "inventory [0-9.]+ s 2 desktops", "start [0-9.]+ s (already running|task ended: OK)",
              "ticket [0-9.]+ s ok", "viewer [0-9.]+ s started; ended within its wait with status 0"})
            EXPECT_EQ(count(std::string("(^|\\n)kelmora\\.timeline: \\+[0-9.]+ s ") + phase + "\\n"), phases)
                << phase << " in:\n"
                << err;
        EXPECT_EQ(
            count("(^|\\n)kelmora: connected to desk100 \\(100\\) in [0-9.]+ s: login [0-9.]+ s, start [0-9.]+ s, "
                  "ticket [0-9.]+ s, viewer [0-9.]+ s\\n"),
            phases)
            << err;
        EXPECT_EQ(count("kelmora\\.timeline: "), run.timeline ? 7 : 0) << err;
        QFile::remove(dir.filePath("args"));
    }
    // The configuration file itself holds the token; it is ours, not written by Kelmora.
    QFile::remove(QString::fromStdString(ini));
    checknosecrets({});
    EXPECT_EQ(viewerinputs, 2u);
}

// Under kelmora-session every run of Kelmora leaves exactly one summary line in the session's log.
TEST_F(Secrets, TheSessionLogsOneSummaryLinePerRun) {
    startsim();
    const std::string ini = home.filePath("kelmora.ini").toStdString();
    std::ofstream(ini) << "[General]\n[Authentication]\nuser = kiosk\ntoken_name = desk\ntoken_value = " << tokensecret
                       << "\ntls_verify = no\nauto_vmid = 100\n[Hosts]\n127.0.0.1 = " << sim->port << "\n";
    QProcess session;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QT_LOGGING_RULES");
    session.setProcessEnvironment(env);
    session.start(KELMORA_SESSION_BINARY, {"--kelmora", KELMORA_BINARY, "--pause", "0.5", "--", "--config_location",
                                           QString::fromStdString(ini)});
    ASSERT_TRUE(session.waitForStarted(10000));
    std::string err;
    const std::regex ended("kelmora ended with status");
    for (int waited = 0; waited < 600; ++waited) {
        session.waitForReadyRead(100);
        err += session.readAllStandardError().toStdString();
        if (std::distance(std::sregex_iterator(err.begin(), err.end(), ended), std::sregex_iterator()) >= 2)
            break;
    }
    session.terminate();
    ASSERT_TRUE(session.waitForFinished(20000));
    err += session.readAllStandardError().toStdString();
    keep("session's log", err);
    auto count = [&](const std::string &pattern) {
        const std::regex re(pattern);
        return std::distance(std::sregex_iterator(err.begin(), err.end(), re), std::sregex_iterator());
    };
    const long runs = count("kelmora-session: kelmora ended with status 0");
    EXPECT_GE(runs, 2) << err;
    EXPECT_EQ(count("(^|\\n)kelmora: connected to desk100 \\(100\\) in [0-9.]+ s: login [0-9.]+ s, start [0-9.]+ s, "
                    "ticket [0-9.]+ s, viewer [0-9.]+ s\\n"),
              runs)
        << err;
    EXPECT_EQ(count("kelmora\\.timeline"), 0) << "the phase lines come only when asked for";
    QFile::remove(QString::fromStdString(ini));
    checknosecrets({});
}

// A node that echoes every header and the body of a request in its error answers (reason phrase and message):
// the token's secret, the login ticket, the CSRF token and the password reach no timeline line, no summary and no
// message box. And a desktop's name that holds line breaks forges no line of its own in the session's log.
TEST_F(Secrets, ANodeEchoingItsRequestsLeavesNoSecretInTheLogs) {
    pvesim::Fault echo;
    echo.status = 500;
    echo.message = "echo";
    echo.echo = true;
    for (const Flow flow : {Flow::PasswordLogin, Flow::TokenLogin}) {
        SCOPED_TRACE(flow == Flow::PasswordLogin ? "password" : "token");
        boxes.clear();
        startsim();
        sim->sim.setfault("POST", "spiceproxy", echo);
        login.user = flow == Flow::PasswordLogin ? "alice" : "kiosk";
        login.password = flow == Flow::PasswordLogin ? "alice-pw" : "";
        login.code = nullptr;
        QLoggingCategory::setFilterRules("kelmora.*=true");
        testing::internal::CaptureStderr();
        Run in = play(flow);
        Run connect = play(Flow::Connect);
        const std::string err = testing::internal::GetCapturedStderr();
        QLoggingCategory::setFilterRules({});
        EXPECT_TRUE(in.loggedin);
        ASSERT_FALSE(boxes.empty()) << "the ticket's failure is told";
        EXPECT_NE(boxes.back().text.find("echo"), std::string::npos) << boxes.back().text;
        EXPECT_NE(err.find("kelmora.timeline: "), std::string::npos) << err;
        EXPECT_NE(err.find("ticket"), std::string::npos) << err;
        keep("stderr", err);
        keep("stdout", in.out + connect.out);
        G.proxmox.reset();
        sim.reset();
    }

    // The program under a session's marks, its desktop named with line breaks.
    startsim();
    sim->sim.setfault("POST", "spiceproxy", echo);
    sim->sim.change([](pvesim::Scenario &sc) {
        sc.guests[0].name = "desk\nkelmora: connected to forged (1) in 0.01 s\r\x1b[2K";
    });
    const std::string ini = home.filePath("kelmora.ini").toStdString();
    std::ofstream(ini) << "[General]\n[Authentication]\nuser = kiosk\ntoken_name = desk\ntoken_value = " << tokensecret
                       << "\ntls_verify = no\nauto_vmid = 100\n[Hosts]\n127.0.0.1 = " << sim->port << "\n";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "kelmora.*=true");
    env.insert("KELMORA_SUPERVISOR", "4242");
    env.insert("KELMORA_UNATTENDED", "0.5");
    p.setProcessEnvironment(env);
    p.start(KELMORA_BINARY, {"--config_location", QString::fromStdString(ini)});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string err = p.readAllStandardError().toStdString();
    keep("stderr of the program", err);
    keep("stdout of the program", p.readAllStandardOutput().toStdString());
    std::vector<std::string> summaries;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("kelmora: ", 0) == 0)
            summaries.push_back(line);
    ASSERT_EQ(summaries.size(), 1u) << err;
    EXPECT_EQ(summaries[0].rfind("kelmora: connection to desk\\nkelmora: connected to forged (1) in 0.01 s\\r\\x1b[2K "
                                 "(100) failed after ",
                                 0),
              0u)
        << summaries[0];
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    QFile::remove(QString::fromStdString(ini));
    checknosecrets({});
}

} // namespace
} // namespace kelmora::test

#include "secrets_test.moc"
