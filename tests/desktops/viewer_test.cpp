/*
 * Runs launchviewer against the simulated cluster and checks what reaches the viewer, what the
 * user is told, and how the popup and debug window are ordered around the start. The Viewer
 * fixture starts a cluster whose first guest is running; a test then adjusts the simulator or G
 * and calls launch, so those changes must come first. A failed launch becomes the user's text
 * through told. Two tests need no launch: the target table calls viewertarget directly, and the
 * discovery test changes the process's PATH.
 */
#include "desktops/viewer.h"

#include <chrono>
#include <csignal>
#include <unistd.h>

#include "desktopfixture.h"
#include "screens/actions.h"

namespace kelmora {
namespace {

class Viewer : public test::DesktopTest {
  protected:
    void SetUp() override {
        test::DesktopTest::SetUp();
        // The ticket's proxy is the simulator's own SPICE proxy, which takes connections like a node's.
        startcluster([](pvesim::Scenario &sc) { sc.guests[0].status = "running"; });
    }
    // Returns the whole line without its newlines, or an empty string if there is none. For
    // "x\npassword = abc\n" the match is at 1 and the next newline at 16, so 16 - 1 - 1 = 14
    // characters are taken. The leading newline in the search keeps a key that merely ends in
    // password from matching.
    std::string passwordline() const {
        const std::string in = viewerfile("stdin");
        auto at = in.find("\npassword = ");
        return at == std::string::npos ? std::string() : in.substr(at + 1, in.find('\n', at + 1) - at - 1);
    }
    // The setup is built from G at the moment of the call, so changes a test makes to G beforehand
    // take effect.
    Result<Done> launch() { return launchviewer(*G.proxmox, "pve1", "100", "qemu", "desk100", viewersetup(G), recorder()); }
    // The two bracketed texts keep a launch that succeeded apart from a failure for which
    // actionmessage has no words.
    std::string told(const Result<Done> &r) {
        return r ? "(no failure)" : actionmessage(r.failure, "100", viewersetup(G).vvcmd).value_or("(nothing)");
    }
};

TEST_F(Viewer, TheFileGoesToTheViewerOnItsInput) {
    // The node's name as the cluster writes it, redirected to the proxy that can be reached.
    sim->sim.change([](pvesim::Scenario &sc) {
        sc.spice.proxyhost = "Node1.Example.com";
        sc.spice.proxyport = 3128;
    });
    const std::string gateway = "127.0.0.1:" + std::to_string(sim->sim.spiceproxyport());
    // The key is in lower case while the ticket names Node1.Example.com, so the redirect works
    // only if the lookup ignores case.
    G.spiceproxy_conv = {{"node1.example.com:3128", gateway}};
    TextMap addl;
    addl.set("title", "My desk");
    addl.set("zoom", "50%");
    G.addl_params = addl;
    G.kiosk = true;
    EXPECT_TRUE(launch());
    // The closing dash tells the viewer to read its connection file from standard input, so the
    // file is compared there.
    EXPECT_EQ(viewerfile("args"), "--kiosk\n--kiosk-quit\non-disconnect\n-\n");
    const std::string in = viewerfile("stdin");
    EXPECT_EQ(in.rfind("[virt-viewer]\n", 0), 0u);
    EXPECT_NE(in.find("\nproxy = http://" + gateway + "\n"), std::string::npos) << in;
    EXPECT_NE(in.find("\ntitle = My desk\n"), std::string::npos) << in;
    // The expected ending is 13 characters long, counting its three newlines; the percent sign
    // must arrive unchanged.
    EXPECT_EQ(in.substr(in.size() - 13), "\nzoom = 50%\n\n"); // appended last, then the empty line
    // The certificate stays on one line, its line breaks written as a backslash and an n, because
    // a real newline would end the entry.
    EXPECT_NE(in.find("\nca = -----BEGIN CERTIFICATE-----\\n"), std::string::npos) << in;
    EXPECT_GT(passwordline().size(), std::string("password = ").size());
    EXPECT_EQ(requests("POST", "nodes/pve1/qemu/100/spiceproxy").size(), 1u);
    EXPECT_TRUE(statuses.empty());
    // The status popup was up while the viewer was being started.
    EXPECT_EQ(statuslog, (std::vector<std::string>{"open Connecting to desk100...",
                                                   "close Connecting to desk100... after the viewer"}));
}

// After five seconds the wait ends; the viewer is left running.
TEST_F(Viewer, AViewerThatKeepsRunningIsLeftAlone) {
    viewerstays();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(launch());
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that launch really waited, the upper one that it did not wait for the
    // viewer to exit.
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 15.0);
    auto pids = viewerpids();
    // Stops the test here if the count is wrong, since an empty set has no first element to read
    // below.
    ASSERT_EQ(pids.size(), 1u);
    // Signal 0 delivers nothing; it reports whether the process still exists.
    EXPECT_EQ(::kill(static_cast<pid_t>(*pids.begin()), 0), 0) << "the viewer was stopped";
    EXPECT_TRUE(statuses.empty());
}

TEST_F(Viewer, RefusedTicketIsReported) {
    sim->sim.change([](pvesim::Scenario &sc) { sc.guests[0].spice = false; });
    const auto r = launch();
    ASSERT_FALSE(r);
    const std::string t = told(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t.rfind("Unable to connect to VM 100:\n", 0), 0u) << t;
    EXPECT_NE(t.find("no spice port"), std::string::npos) << t;
    const std::string tail = "\nIs SPICE display configured for your VM?";
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(viewerstarted());
}

TEST_F(Viewer, AViewerThatCannotBeStartedIsReported) {
    G.vvcmd = "kelmora-no-such-viewer";
    const auto r = launch();
    ASSERT_FALSE(r);
    // The command in the text comes from G.vvcmd, and the second line is the system's message for
    // a missing file.
    EXPECT_EQ(told(r), "Unable to start the viewer kelmora-no-such-viewer:\nNo such file or directory");
    EXPECT_TRUE(statuses.empty()) << "the popup closes before the message";
}

// The debug window comes first and holds everything up; it never shows the one-time password.
// A viewer that cannot reach its first hop would show its own error and wait for a person: the connect is
// refused before the viewer starts, naming host, port and cause.
TEST_F(Viewer, AProxyThatTakesNoConnectionIsToldInsteadOfStartingTheViewer) {
    const int dead = test::deadport();
    sim->sim.change([&](pvesim::Scenario &sc) { sc.spice.proxyport = dead; });
    const auto r = launch();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure.step, Step::Display);
    EXPECT_EQ(told(r), "Unable to connect to VM 100:\nConnectionError: 127.0.0.1 port " + std::to_string(dead) +
                           ": connection refused (nothing is listening on that port)");
    EXPECT_FALSE(viewerstarted());
    // The close entry lacks the "after the viewer" seen in a successful launch, as no viewer ran
    // before the popup went away.
    EXPECT_EQ(statuslog, (std::vector<std::string>{"open Connecting to desk100...", "close Connecting to desk100..."}));
}

TEST(ViewerTarget, TheFirstHopOfTheConnectionFile) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        std::optional<std::pair<std::string, int>> target;
    };
    using T = std::pair<std::string, int>;
    // A proxy entry wins over host and ports, and its port defaults to 3128; brackets around an
    // IPv6 address are removed. A malformed proxy gives no target. Without a proxy, port is
    // preferred to tls-port, so 5900 beats 61001, and a host with neither port gives none.
    const Case cases[] = {
        {{{"host", "pvespiceproxy:abc"}, {"proxy", "http://node1:3128"}, {"tls-port", "61000"}}, T{"node1", 3128}},
        {{{"proxy", "http://10.0.0.5:8080"}}, T{"10.0.0.5", 8080}},
        {{{"proxy", "http://[fd00::5]:3128"}}, T{"fd00::5", 3128}},
        {{{"proxy", "http://[fd00::5]"}}, T{"fd00::5", 3128}},
        {{{"proxy", "http://gateway"}}, T{"gateway", 3128}},
        {{{"proxy", "http://gateway:99999"}}, std::nullopt},
        {{{"proxy", "http://gateway:x"}}, std::nullopt},
        {{{"proxy", "http://[fd00::5"}}, std::nullopt},
        {{{"host", "10.0.0.9"}, {"tls-port", "61001"}}, T{"10.0.0.9", 61001}},
        {{{"host", "10.0.0.9"}, {"port", "5900"}, {"tls-port", "61001"}}, T{"10.0.0.9", 5900}},
        {{{"host", "10.0.0.9"}}, std::nullopt},
        {{{"tls-port", "61001"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case &c : cases) {
        OrderedMap<std::string> entries;
        std::string shown;
        for (const auto &[k, v] : c.entries) {
            entries.set(k, v);
            shown += k + "=" + v + " ";
        }
        EXPECT_EQ(viewertarget(entries), c.target) << shown;
    }
}

TEST_F(Viewer, DebugWindowBeforeTheViewer) {
    G.inidebug = true;
    EXPECT_TRUE(launch());
    ASSERT_EQ(debugwindows.size(), 1u);
    EXPECT_FALSE(viewerranduringdebug);
    EXPECT_TRUE(viewerstarted());
    const std::string secret = passwordline();
    // Requires a value after the prefix; with a bare prefix, the search below would also hit the
    // masked line.
    ASSERT_GT(secret.size(), std::string("password = ").size());
    EXPECT_EQ(debugwindows[0].find(secret), std::string::npos);
    EXPECT_NE(debugwindows[0].find("\npassword = ********\n"), std::string::npos);
    // The masked line has 19 characters, 11 for the prefix and 8 asterisks. A 40-character
    // password makes a line of 51, so the window's text must be 32 shorter than the viewer's
    // input, with the rest equal in length.
    EXPECT_EQ(debugwindows[0].size(), viewerfile("stdin").size() - (secret.size() - 19));
}

TEST_F(Viewer, DiscoveryFollowsTheSearchPath) {
    EXPECT_EQ(findviewer(), std::optional<std::string>("remote-viewer"));
    // A search path without the viewer.
    QTemporaryDir empty;
    // Copied into a string because setenv may invalidate the pointer getenv returned, and the
    // value is needed again below.
    const std::string path = getenv("PATH");
    setenv("PATH", empty.path().toLocal8Bit().constData(), 1);
    EXPECT_EQ(findviewer(), std::nullopt);
    // Each lookup reads the search path anew.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(findviewer(), std::optional<std::string>("remote-viewer"));
    setenv("PATH", empty.path().toLocal8Bit().constData(), 1);
    EXPECT_EQ(missingviewermessage(),
              "Installation of virt-viewer missing, please install using `apt install virt-viewer`");
}

} // namespace
} // namespace kelmora
