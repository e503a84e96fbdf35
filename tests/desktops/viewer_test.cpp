#include "desktops/viewer.h"

#include <chrono>
#include <csignal>
#include <unistd.h>

#include "desktopfixture.h"

namespace kelmora {
namespace {

class Viewer : public test::DesktopTest {
  protected:
    void SetUp() override {
        test::DesktopTest::SetUp();
        startcluster([](pvesim::Scenario &sc) {
            sc.guests[0].status = "running";
            sc.spice.proxyhost = "Node1.Example.com";
            sc.spice.proxyport = 3128;
        });
    }
    std::string passwordline() const {
        const std::string in = viewerfile("stdin");
        auto at = in.find("\npassword = ");
        return at == std::string::npos ? std::string() : in.substr(at + 1, in.find('\n', at + 1) - at - 1);
    }
};

TEST_F(Viewer, TheFileGoesToTheViewerOnItsInput) {
    G.spiceproxy_conv = {{"node1.example.com:3128", "gateway1:3128"}};
    OrderedMap<std::string> addl;
    addl.set("title", "My desk");
    addl.set("zoom", "50%");
    G.addl_params = addl;
    G.kiosk = true;
    EXPECT_TRUE(launchviewer("pve1", "100", "qemu", "desk100"));
    EXPECT_EQ(viewerfile("args"), "--kiosk\n--kiosk-quit\non-disconnect\n-\n");
    const std::string in = viewerfile("stdin");
    EXPECT_EQ(in.rfind("[virt-viewer]\n", 0), 0u);
    EXPECT_NE(in.find("\nproxy = http://gateway1:3128\n"), std::string::npos) << in;
    EXPECT_NE(in.find("\ntitle = My desk\n"), std::string::npos) << in;
    EXPECT_EQ(in.substr(in.size() - 13), "\nzoom = 50%\n\n"); // appended last, then the empty line
    EXPECT_NE(in.find("\nca = -----BEGIN CERTIFICATE-----\\n"), std::string::npos) << in;
    EXPECT_GT(passwordline().size(), std::string("password = ").size());
    EXPECT_EQ(requests("POST", "nodes/pve1/qemu/100/spiceproxy").size(), 1u);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(test::openpopups().empty());
    // The status popup was up while the viewer was being started.
    ASSERT_FALSE(pauses.empty());
    EXPECT_EQ(pauses.back().popups, std::vector<std::string>{"Connecting to desk100..."});
}

// After five seconds the wait ends; the viewer is left running.
TEST_F(Viewer, AViewerThatKeepsRunningIsLeftAlone) {
    viewerstays();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(launchviewer("pve1", "100", "qemu", "desk100"));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 15.0);
    auto pids = viewerpids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(::kill(static_cast<pid_t>(*pids.begin()), 0), 0) << "the viewer was stopped";
    EXPECT_TRUE(test::openpopups().empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Viewer, RefusedTicketIsReported) {
    sim->sim.change([](pvesim::Scenario &sc) { sc.guests[0].spice = false; });
    EXPECT_FALSE(launchviewer("pve1", "100", "qemu", "desk100"));
    ASSERT_EQ(boxes.size(), 1u);
    const std::string &t = boxes[0].text;
    EXPECT_EQ(t.rfind("Unable to connect to VM 100:\n", 0), 0u) << t;
    EXPECT_NE(t.find("no spice port"), std::string::npos) << t;
    const std::string tail = "\nIs SPICE display configured for your VM?";
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
    EXPECT_TRUE(boxes[0].popups.empty());
    EXPECT_FALSE(viewerstarted());
}

TEST_F(Viewer, AViewerThatCannotBeStartedIsReported) {
    G.vvcmd = "kelmora-no-such-viewer";
    EXPECT_FALSE(launchviewer("pve1", "100", "qemu", "desk100"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to start the viewer kelmora-no-such-viewer:\nNo such file or directory");
    EXPECT_TRUE(boxes[0].popups.empty()) << "the popup closes before the message";
    EXPECT_TRUE(test::openpopups().empty());
}

// The debug window comes first and holds everything up; it never shows the one-time password.
TEST_F(Viewer, DebugWindowBeforeTheViewer) {
    G.inidebug = true;
    EXPECT_TRUE(launchviewer("pve1", "100", "qemu", "desk100"));
    ASSERT_EQ(debugwindows.size(), 1u);
    EXPECT_FALSE(viewerranduringdebug);
    EXPECT_TRUE(viewerstarted());
    const std::string secret = passwordline();
    ASSERT_GT(secret.size(), std::string("password = ").size());
    EXPECT_EQ(debugwindows[0].find(secret), std::string::npos);
    EXPECT_NE(debugwindows[0].find("\npassword = ********\n"), std::string::npos);
    EXPECT_EQ(debugwindows[0].size(), viewerfile("stdin").size() - (secret.size() - 19));
}

TEST_F(Viewer, DiscoveryFollowsTheSearchPath) {
    EXPECT_EQ(findviewer(), std::optional<std::string>("remote-viewer"));
    // A search path without the viewer.
    QTemporaryDir empty;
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
