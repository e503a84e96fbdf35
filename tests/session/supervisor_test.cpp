#include "session/supervisor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelmora {
namespace {

namespace fs = std::filesystem;

// ---- the supervisor's own command line, the pause rule and the password spots ----

TEST(SessionArgs, OptionsEndWhereKelmorasArgumentsBegin) {
    struct Case {
        std::vector<std::string> args;
        double pause, maxpause, quick;
        std::string kelmora;
        std::vector<std::string> kelmoraargs;
        double messagetimeout = 30, viewertimeout = 12;
    };
    const Case cases[] = {
        {{}, 2, 60, 10, "", {}},
        {{"--pause", "0.5", "--max-pause=8", "--config_location", "x.ini"},
         0.5,
         8,
         10,
         "",
         {"--config_location", "x.ini"}},
        {{"--quick=3", "--kelmora", "/opt/k", "--", "--pause", "1"}, 2, 60, 3, "/opt/k", {"--pause", "1"}},
        {{"--", "--help"}, 2, 60, 10, "", {"--help"}},
        {{"--kelmora=/x/kelmora", "positional", "--pause", "1"},
         2,
         60,
         10,
         "/x/kelmora",
         {"positional", "--pause", "1"}},
        {{"--message-timeout", "7", "--viewer-timeout=2.5", "--message-timeout=0.5"}, 2, 60, 10, "", {}, 0.5, 2.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const SessionArgs r = parsesessionargs(c.args);
        ASSERT_TRUE(r.options) << r.err;
        EXPECT_EQ(r.options->pause, c.pause);
        EXPECT_EQ(r.options->maxpause, c.maxpause);
        EXPECT_EQ(r.options->quick, c.quick);
        EXPECT_EQ(r.options->kelmora, c.kelmora);
        EXPECT_EQ(r.options->kelmoraargs, c.kelmoraargs);
        EXPECT_EQ(r.options->messagetimeout, c.messagetimeout);
        EXPECT_EQ(r.options->viewertimeout, c.viewertimeout);
    }
}

TEST(SessionArgs, HelpAndRefusals) {
    const SessionArgs help = parsesessionargs({"--help", "--pause", "x"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--max-pause SECONDS"), std::string::npos);
    EXPECT_TRUE(help.err.empty());

    const std::vector<std::vector<std::string>> refused = {
        {"--pause"},
        {"--pause", "0"},
        {"--pause", "-1"},
        {"--pause", "abc"},
        {"--pause", "1e3"},
        {"--quick=nan"},
        {"--stop-timeout", "inf"},
        {"--max-pause", "1", "--pause", "2"},
        {"--kelmora="},
        {"--pause", "100000"},
        {"--pause", "0.001"},
        {"--pause=0.49"},
        {"--message-timeout", "0"},
        {"--message-timeout", "-5"},
        {"--message-timeout", "ten"},
        {"--message-timeout"},
        {"--viewer-timeout", "0"},
    };
    for (const auto &args : refused) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const SessionArgs r = parsesessionargs(args);
        EXPECT_FALSE(r.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("usage: kelmora-session", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("error: argument --"), std::string::npos) << r.err;
    }
    // The floor is named, so that whoever wrote 0.001 learns what is accepted.
    EXPECT_NE(parsesessionargs({"--pause", "0.001"}).err.find("at least 0.5 seconds"), std::string::npos);
    EXPECT_TRUE(parsesessionargs({"--pause", "0.5"}).options);
}

TEST(SessionPause, DoublesPerQuickFailureUpToTheCeiling) {
    SessionOptions o;
    o.pause = 2, o.maxpause = 60;
    const std::pair<int, double> table[] = {{0, 2}, {1, 4}, {2, 8}, {4, 32}, {5, 60}, {6, 60}, {100000, 60}};
    for (auto [failures, pause] : table)
        EXPECT_EQ(pauseafter(o, failures), pause) << failures << " quick failures";
    o.pause = 5, o.maxpause = 5;
    EXPECT_EQ(pauseafter(o, 3), 5);
}

TEST(SessionPasswords, EverySpellingOfThePasswordOptionIsFound) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::size_t, std::size_t>> spots;
    };
    const Case cases[] = {
        {{"--config_password", "pw"}, {{1, 0}}},
        {{"--config_password=pw"}, {{0, 18}}},
        {{"--config_p", "pw", "--config_pass=x"}, {{1, 0}, {2, 14}}},
        {{"--config_username", "u", "--config_location", "l"}, {}},
        {{"--config_", "x"}, {}},               // ambiguous for kelmora: refused there, nothing to hide
        {{"--config_password"}, {}},            // no value follows
        {{"--", "--config_password", "x"}, {}}, // after "--" it is no option of kelmora
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const ValueSpot &s : passwordspots(c.args))
            got.emplace_back(s.arg, s.offset);
        EXPECT_EQ(got, c.spots);
    }
}

// ---- the real kelmora-session with a fake kelmora and a fake viewer ----

// The fake kelmora follows one line of `plan` per start (the last line repeats) and logs each start, with
// the KELMORA_UNATTENDED it was given:
//   exit N     end at once with status N
//   viewer     start the fake viewer detached, end with 0 (as kelmora does after an automatic connection)
//   netviewer  the same with a viewer that holds a TCP connection to the test (a connected desktop)
//   stuck      the same with a viewer that holds no connection and never ends by itself
//   daemon     the same with a viewer that leaves a daemon (double fork and setsid) behind
//   brief      leave a process that ends by itself half a second later, end with 0
//   stay       start the fake viewer and keep running (a desktop list with a connected desktop)
//   stubborn   like stay, but it and its viewer ignore SIGTERM
//   slow S     run S seconds, end with 0
const char *const fakekelmora = R"(#!/bin/sh
n=$(cat "$FAKE_DIR/starts" 2>/dev/null | wc -l)
echo "$(date +%s.%N) $$ U=$KELMORA_UNATTENDED $*" >> "$FAKE_DIR/starts"
action=$(sed -n "$((n + 1))p" "$FAKE_DIR/plan")
[ -n "$action" ] || action=$(tail -n 1 "$FAKE_DIR/plan")
case "$action" in
    exit*) exit ${action#exit } ;;
    viewer) "$FAKE_DIR/viewer" & exit 0 ;;
    netviewer) "$FAKE_DIR/viewer" net & exit 0 ;;
    stuck) "$FAKE_DIR/viewer" stuck & exit 0 ;;
    daemon) "$FAKE_DIR/viewer" daemon & exit 0 ;;
    brief) sleep 0.5 & exit 0 ;;
    stay) "$FAKE_DIR/viewer" & while :; do sleep 0.05; done ;;
    stubborn) trap '' TERM INT HUP; "$FAKE_DIR/viewer" & while :; do sleep 0.05; done ;;
    slow*) sleep ${action#slow }; exit 0 ;;
esac
)";

// Stays until the test creates the file "quit".
const char *const fakeviewer = R"(#!/bin/bash
echo $$ >> "$FAKE_DIR/viewers"
case "$1" in
    net) exec 3<>"/dev/tcp/127.0.0.1/$FAKE_PORT" ;;
    stuck) while :; do sleep 0.05; done ;;
    daemon) (setsid sleep 300 & echo $! > "$FAKE_DIR/daemon") ;;
esac
while [ ! -e "$FAKE_DIR/quit" ]; do sleep 0.05; done
)";

std::string readfile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Running, not a zombie.
bool alive(pid_t p) {
    const std::string stat = readfile("/proc/" + std::to_string(p) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

bool waituntil(const std::function<bool()> &cond, double limit = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

class Session : public ::testing::Test {
  protected:
    fs::path dir;
    std::string mark;
    pid_t pid = -1;
    int status = -1;
    int listener = -1; // what the "net" viewer connects to
    std::string port;

    void SetUp() override {
        char tmpl[] = "/tmp/kelmora-session-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        mark = dir.filename().string();
        writeexec("kelmora", fakekelmora);
        writeexec("viewer", fakeviewer);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), len), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
        port = std::to_string(ntohs(a.sin_port));
    }
    void TearDown() override {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (pid_t p : marked())
            kill(p, SIGKILL);
        close(listener);
        fs::remove_all(dir);
    }
    void reset() {
        TearDown();
        SetUp();
        pid = -1, status = -1;
    }
    void writeexec(const std::string &name, const std::string &text) {
        std::ofstream(dir / name) << text;
        fs::permissions(dir / name, fs::perms::owner_all);
    }
    void plan(const std::vector<std::string> &actions) {
        std::ofstream out(dir / "plan");
        for (const auto &a : actions)
            out << a << "\n";
    }
    // withchild: started by a shell that leaves children of its own to us, as an X session script may: one
    // ("foreign") is our child from the start, one ("orphan") is adopted by us a moment later.
    void start(std::vector<std::string> args, bool fake = true, bool withchild = false) {
        if (fake)
            args.insert(args.begin(), {"--kelmora", (dir / "kelmora").string()});
        args.insert(args.begin(), KELMORA_SESSION_BIN);
        if (withchild)
            args.insert(args.begin(), {"/bin/sh", "-c",
                                       "sleep 300 & echo $! > \"$FAKE_DIR/foreign\"; "
                                       "(sleep 0.3; sleep 300 & echo $! > \"$FAKE_DIR/orphan\") & "
                                       "exec \"$0\" \"$@\""});
        const std::string errpath = (dir / "session.log").string();
        const std::string fakedir = "FAKE_DIR=" + dir.string(), fakemark = "FAKE_MARK=" + mark;
        const std::string fakeport = "FAKE_PORT=" + port;
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            putenv(const_cast<char *>(fakedir.c_str()));
            putenv(const_cast<char *>(fakemark.c_str()));
            putenv(const_cast<char *>(fakeport.c_str()));
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    std::string log() const { return readfile(dir / "session.log"); }
    bool logged(const std::string &text) const { return log().find(text) != std::string::npos; }
    std::vector<std::string> starts() const { return lines(readfile(dir / "starts")); }
    std::vector<std::string> viewers() const { return lines(readfile(dir / "viewers")); }
    // The pid a fake wrote to `name`, 0 while it has not.
    pid_t pidin(const std::string &name) const {
        const std::string text = readfile(dir / name);
        return text.empty() ? 0 : std::stoi(text);
    }
    // Every marked process but the ones named.
    std::vector<pid_t> markedbut(const std::set<pid_t> &spared) const {
        std::vector<pid_t> found;
        for (pid_t p : marked())
            if (!spared.count(p))
                found.push_back(p);
        return found;
    }
    // True once the session has ended; its status is kept.
    bool ended() {
        if (status < 0) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid)
                status = st;
        }
        return status >= 0;
    }
    // Every process that carries this test's mark in its environment (the fakes and what they started).
    std::vector<pid_t> marked() const {
        std::vector<pid_t> found;
        const std::string needle = "FAKE_MARK=" + mark;
        for (const auto &e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string env = readfile(e.path() / "environ");
            std::replace(env.begin(), env.end(), '\0', '\n');
            for (const auto &l : lines(env))
                if (l == needle)
                    found.push_back(std::stoi(name));
        }
        return found;
    }
    // Pauses announced in the log, in order.
    std::vector<std::string> pauses() const {
        std::vector<std::string> out;
        for (const auto &l : lines(log())) {
            const auto at = l.find("pausing for ");
            if (at != std::string::npos)
                out.push_back(l.substr(at + 12, l.find(" s", at + 12) - at - 12));
        }
        return out;
    }
};

// The heart of the kiosk: no new kelmora while the viewer shows the desktop, a new one once it has gone.
TEST_F(Session, WaitsForTheViewerAndThenStartsKelmoraAgain) {
    plan({"viewer", "exit 2"});
    start({"--pause", "0.5", "--", "--config_location", "k.ini", "--config_password", "sekrit-pw",
           "--config_p=also-secret"});
    // The fake viewer may note its pid a moment after the session has seen it.
    ASSERT_TRUE(waituntil([&] { return logged("waiting for the viewer to end") && viewers().size() == 1; })) << log();
    // Four times the pause: a session that did not wait would have started kelmora again by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(starts().size(), 1u) << log();
    EXPECT_FALSE(ended());

    // The password is passed on intact, but shown neither in our argument list nor in the log.
    ASSERT_FALSE(starts().empty());
    EXPECT_NE(starts()[0].find("--config_password sekrit-pw --config_p=also-secret"), std::string::npos);
    const std::string cmdline = readfile("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline.find("sekrit"), std::string::npos);
    EXPECT_EQ(cmdline.find("also-secret"), std::string::npos);
    EXPECT_NE(cmdline.find("--config_p="), std::string::npos);

    std::ofstream(dir / "quit") << "";
    ASSERT_TRUE(waituntil([&] { return ended(); })) << log();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << log();
    EXPECT_EQ(starts().size(), 2u);
    const std::string text = log();
    EXPECT_LT(text.find("the viewer has ended"), text.rfind("started kelmora")) << text;
    EXPECT_EQ(text.find("sekrit"), std::string::npos);
    EXPECT_TRUE(marked().empty());
}

// A window manager started before the session by the same shell, or a process it leaves to us later, is no
// viewer to wait for, and the session's end leaves both running.
TEST_F(Session, ProcessesOfTheSessionScriptAreNeitherWaitedForNorEnded) {
    plan({"exit 0", "viewer", "exit 2"});
    start({"--pause", "0.5"}, true, true);
    ASSERT_TRUE(waituntil([&] { return logged("waiting for the viewer to end"); })) << log();
    EXPECT_EQ(starts().size(), 2u) << log();
    const std::string text = log();
    const std::size_t second = text.find("started kelmora", text.find("started kelmora") + 1);
    EXPECT_EQ(text.substr(0, second).find("waiting for the viewer"), std::string::npos) << text;
    std::ofstream(dir / "quit") << "";
    ASSERT_TRUE(waituntil([&] { return ended(); })) << log();
    EXPECT_EQ(WEXITSTATUS(status), 2) << log();
    EXPECT_EQ(starts().size(), 3u);
    const pid_t foreign = pidin("foreign"), orphan = pidin("orphan");
    ASSERT_GT(foreign, 0);
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(alive(foreign));
    EXPECT_TRUE(alive(orphan));
    // The session's own leftovers end with it (a process just killed may take a moment to be gone).
    waituntil([&] { return markedbut({foreign, orphan}).empty(); }, 5);
    EXPECT_EQ(markedbut({foreign, orphan}), std::vector<pid_t>{});
}

// SIGTERM ends kelmora, its viewer and the daemon it left, and nothing the session script started.
TEST_F(Session, AStopEndsOnlyWhatKelmorasRunsStarted) {
    plan({"daemon", "stay"});
    start({"--pause", "0.5", "--stop-timeout", "1"}, true, true);
    ASSERT_TRUE(waituntil([&] { return pidin("daemon") > 0 && pidin("orphan") > 0; })) << log();
    std::ofstream(dir / "quit") << "";
    ASSERT_TRUE(waituntil([&] { return starts().size() == 2; })) << log();
    kill(pid, SIGTERM);
    ASSERT_TRUE(waituntil([&] { return ended(); })) << log();
    EXPECT_EQ(WEXITSTATUS(status), 0) << log();
    const pid_t foreign = pidin("foreign"), orphan = pidin("orphan");
    EXPECT_TRUE(alive(foreign));
    EXPECT_TRUE(alive(orphan));
    EXPECT_FALSE(alive(pidin("daemon")));
    // A process just killed may take a moment to be gone from /proc.
    waituntil([&] { return markedbut({foreign, orphan}).empty(); }, 5);
    EXPECT_EQ(markedbut({foreign, orphan}), std::vector<pid_t>{}) << log();
}

// A viewer that leaves a daemon of its own session behind (as a D-Bus daemon autolaunched by the viewer)
// must not hold the next start: only kelmora's own session is waited for.
TEST_F(Session, ADaemonLeftByTheViewerDoesNotHoldTheRestart) {
    plan({"daemon", "exit 2"});
    start({"--pause", "0.5"});
    ASSERT_TRUE(waituntil([&] { return pidin("daemon") > 0 && logged("waiting for the viewer"); })) << log();
    std::ofstream(dir / "quit") << "";
    ASSERT_TRUE(waituntil([&] { return ended(); }, 15)) << log();
    EXPECT_EQ(WEXITSTATUS(status), 2) << log();
    EXPECT_EQ(starts().size(), 2u) << log();
    EXPECT_FALSE(alive(pidin("daemon"))) << "the session's end leaves the daemon running";
}

// Quick failures double the pause up to the ceiling; a run that left a viewer, or a long run, resets it.
TEST_F(Session, QuickFailuresBackOff) {
    plan({"exit 1", "exit 1", "exit 1", "exit 0", "brief", "exit 1", "slow 3.5", "exit 1", "exit 2"});
    start({"--pause", "0.5", "--max-pause", "2", "--quick", "3"});
    ASSERT_TRUE(waituntil([&] { return ended(); }, 60)) << log();
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::vector<std::string> expected = {"1", "2", "2", "2", "0.5", "1", "0.5", "1"};
    EXPECT_EQ(pauses(), expected) << log();
    // Each pause really passes before the next start.
    const auto s = starts();
    ASSERT_EQ(s.size(), expected.size() + 1) << log();
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const double gap = std::stod(s[i + 1]) - std::stod(s[i]);
        EXPECT_GE(gap, std::stod(expected[i]) - 0.01) << "between start " << i << " and the next";
    }
}

// A refused command line cannot get better by restarting; the real kelmora beside the session refuses it.
TEST_F(Session, StatusTwoEndsTheSession) {
    start({"--pause", "0.5", "--", "--no-such-option"}, false);
    ASSERT_TRUE(waituntil([&] { return ended(); })) << log();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(log().find("kelmora ended with status 2"), std::string::npos) << log();
    std::size_t own = 0; // kelmora's own usage lines are in the log too
    for (const auto &l : lines(log()))
        own += l.rfind("kelmora-session: ", 0) == 0;
    EXPECT_EQ(own, 3u) << log(); // started, ended, and why the session ends
}

TEST_F(Session, AStopSignalLeavesNothingBehind) {
    struct Case {
        const char *what;
        const char *action;
        const char *waitfor; // in the log, before the signal
        int sig;
        bool viewerfirst; // a viewer runs when the signal comes
        bool killed;      // something outlives SIGTERM
    };
    const Case cases[] = {
        {"kelmora runs with its viewer", "stay", "started kelmora", SIGTERM, true, false},
        {"both ignore SIGTERM", "stubborn", "started kelmora", SIGINT, true, true},
        {"only the viewer is left", "viewer", "waiting for the viewer", SIGHUP, true, false},
        {"between two runs", "exit 1", "pausing for", SIGTERM, false, false},
        // Any other signal that would end the session ends it the same way, never leaving kelmora unwatched.
        {"SIGQUIT", "stay", "started kelmora", SIGQUIT, true, false},
        {"SIGUSR1", "stay", "started kelmora", SIGUSR1, true, false},
        {"SIGALRM", "viewer", "waiting for the viewer", SIGALRM, true, false},
        {"SIGUSR2", "exit 1", "pausing for", SIGUSR2, false, false},
        {"a real-time signal", "stay", "started kelmora", SIGRTMIN + 2, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        plan({c.action});
        start({"--pause", "30", "--stop-timeout", "0.5"});
        ASSERT_TRUE(waituntil([&] { return logged(c.waitfor) && (!c.viewerfirst || !viewers().empty()); })) << log();
        kill(pid, c.sig);
        ASSERT_TRUE(waituntil([&] { return ended(); })) << log();
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << log();
        EXPECT_NE(log().find("stopped"), std::string::npos) << log();
        EXPECT_EQ(log().find("killing what outlived SIGTERM") != std::string::npos, c.killed) << log();
        // Whatever is gone was collected by the session; orphans would still carry the mark.
        EXPECT_EQ(marked(), std::vector<pid_t>{}) << log();
        EXPECT_EQ(starts().size(), 1u);
    }
}

// Kelmora is told that nobody may be there to press OK, and for how long its message boxes wait.
TEST_F(Session, KelmoraIsToldItRunsUnattended) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "U=30"},
        {{"--message-timeout", "7"}, "U=7"},
    };
    for (const auto &[args, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        reset();
        plan({"exit 2"});
        start(args);
        ASSERT_TRUE(waituntil([&] { return ended(); })) << log();
        ASSERT_EQ(starts().size(), 1u);
        EXPECT_NE(starts()[0].find(" " + expected + " "), std::string::npos) << starts()[0];
    }
}

// If the session itself is killed (SIGKILL, the out-of-memory killer), kelmora ends too, so that whatever
// starts the session again finds no kelmora of the old one; the viewer, its child, is left alone.
TEST_F(Session, KelmoraEndsWhenTheSessionIsKilled) {
    plan({"stay"});
    start({"--pause", "0.5"});
    ASSERT_TRUE(waituntil([&] { return !viewers().empty() && !starts().empty(); })) << log();
    std::istringstream line(starts()[0]);
    std::string when;
    pid_t kelmora = 0;
    line >> when >> kelmora;
    ASSERT_TRUE(alive(kelmora));
    kill(pid, SIGKILL);
    ASSERT_TRUE(waituntil([&] { return ended(); }));
    EXPECT_TRUE(waituntil([&] { return !alive(kelmora); }, 10)) << "kelmora outlived its session";
    EXPECT_TRUE(alive(std::stoi(viewers()[0])));
}

// A viewer that holds no connection (its "Unable to connect" box) is ended, and counts as a failure; one that
// holds a connection is left alone, and once it has shown the desktop for a while its end brings kelmora back
// at once.
TEST_F(Session, AViewerIsJudgedByItsConnection) {
    plan({"netviewer", "stuck", "exit 2"});
    start({"--pause", "0.5", "--quick", "1", "--viewer-timeout", "1"});
    ASSERT_TRUE(waituntil([&] { return logged("the viewer is connected"); })) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(starts().size(), 1u) << log();
    EXPECT_FALSE(logged("held no connection")) << log();

    std::ofstream(dir / "quit") << ""; // the connected viewer ends, as after a guest's reboot
    ASSERT_TRUE(waituntil([&] { return ended(); })) << log();
    EXPECT_EQ(WEXITSTATUS(status), 2) << log();
    ASSERT_EQ(starts().size(), 3u) << log();
    EXPECT_TRUE(logged("starting again at once")) << log();
    EXPECT_TRUE(logged("the viewer has held no connection for 1 s; ending it")) << log();
    // No pause after the connected run, the failure's own pause (doubled) after the stuck one.
    EXPECT_EQ(pauses(), std::vector<std::string>{"1"}) << log();
    EXPECT_EQ(marked(), std::vector<pid_t>{}) << log();
}

} // namespace
} // namespace kelmora
