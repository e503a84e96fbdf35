#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace kelmora {
namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool alive(long long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Waits, with a limit, until a file exists.
bool waitforfile(const std::string &path, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (std::ifstream(path).good())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Kills a child that a test left running on purpose, so that nothing outlives the test.
struct KillOnExit {
    long long pid = 0;
    ~KillOnExit() {
        if (pid > 0) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        }
    }
};

class Process : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }
    // A child that is /bin/sh running script with "$1" the temporary directory and the rest after it.
    std::vector<std::string> sh(const std::string &script, std::vector<std::string> extra = {}) const {
        std::vector<std::string> a{"/bin/sh", "-c", script, "child", dir.path().toStdString()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

TEST_F(Process, InputReachesTheChildAndOutputComesBack) {
    const std::string input = "[virt-viewer]\ntype = spice\npassword = s3cret\n\n";
    SpawnResult r = spawnwithinput(sh("cat > \"$1/in\"; echo done; exit 7"), input, 10);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_TRUE(r.inputwritten);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitstatus, 7);
    EXPECT_EQ(r.output, "done\n");
    EXPECT_EQ(slurp(path("in")), input);
}

TEST_F(Process, ArgumentsArePassedVerbatimWithoutAShell) {
    const std::vector<std::string> tricky{"--kiosk", "a b", "$HOME", "; touch pwned", "'\"", "-"};
    SpawnResult r = spawnwithinput(sh("shift; for a in \"$@\"; do printf '%s\\n' \"$a\"; done", tricky), "", 10);
    ASSERT_TRUE(r.exited);
    std::string expected;
    for (const auto &a : tricky)
        expected += a + "\n";
    EXPECT_EQ(r.output, expected);
}

// Only standard input, output and error reach the program: it outlives us and must not keep our
// descriptors (the cluster connection above all) open.
TEST_F(Process, OnlyTheStandardDescriptorsAreInherited) {
    int keep[2];
    ASSERT_EQ(pipe(keep), 0); // without close-on-exec, as a library's socket may be
    SpawnResult r = spawnwithinput(sh("ls /proc/self/fd"), "", 10);
    close(keep[0]);
    close(keep[1]);
    ASSERT_TRUE(r.exited) << r.error;
    // ls itself opens one descriptor for the directory it lists.
    EXPECT_EQ(r.output, "0\n1\n2\n3\n");
}

// A program that outlived its wait and ended later is collected, not left as a zombie.
TEST_F(Process, EndedProgramsAreCollected) {
    SpawnResult r = spawnwithinput(sh("sleep 0.3"), "", 0.05);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_FALSE(r.exited);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(kill(static_cast<pid_t>(r.pid), 0), 0) << "ended but not yet collected";
    reapended();
    EXPECT_NE(kill(static_cast<pid_t>(r.pid), 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

// A program that ends without reading a large input must not take us down with SIGPIPE.
TEST_F(Process, ChildThatExitsWithoutReadingDoesNotHurtUs) {
    SpawnResult r = spawnwithinput(sh("exit 0"), std::string(1 << 20, 'x'), 10);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_FALSE(r.inputwritten);
}

TEST_F(Process, ProgramThatCannotBeStarted) {
    struct Case {
        std::string program;
        std::string error;
    };
    const Case cases[] = {
        {"kelmora-no-such-viewer", "No such file or directory"}, {path(""), "Permission denied"}, // a directory
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        SpawnResult r = spawnwithinput({c.program, "-"}, "text", 10);
        EXPECT_FALSE(r.started);
        EXPECT_EQ(r.error, c.error);
    }
}

// The wait ends at the limit while the child still runs, and the child is left alone.
TEST_F(Process, ChildStillRunningAtTheLimitIsLeftAlone) {
    auto start = std::chrono::steady_clock::now();
    SpawnResult r = spawnwithinput(sh("echo early; exec sleep 30"), std::string(1 << 20, 'x'), 0.5);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    KillOnExit cleanup{r.pid};
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.exited);
    EXPECT_FALSE(r.inputwritten); // it never read its input
    EXPECT_EQ(r.output, "early\n");
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 10.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(alive(r.pid));
}

// The child outlives its launcher, and a write to its output after the launcher has gone does not end it.
TEST_F(Process, ChildOutlivesItsLauncher) {
    const std::string script =
        "cat > \"$1/in\"; echo ready; sleep 1.5; echo late; touch \"$1/outlived\"; exec sleep 30";
    std::vector<std::string> probe{KELMORA_SPAWNPROBE, "0.5"};
    for (const auto &a : sh(script))
        probe.push_back(a);
    SpawnResult launcher = spawnwithinput(probe, "the file", 20);
    ASSERT_TRUE(launcher.exited) << "the stand-in launcher did not end";
    EXPECT_EQ(launcher.exitstatus, 0);
    long long child = 0;
    int started = 0, exited = 1;
    std::istringstream(launcher.output) >> child >> started >> exited;
    KillOnExit cleanup{child};
    EXPECT_EQ(started, 1);
    EXPECT_EQ(exited, 0);
    EXPECT_TRUE(waitforfile(path("outlived"), 15)) << "the child died with its launcher";
    EXPECT_TRUE(alive(child));
    EXPECT_EQ(slurp(path("in")), "the file");
}

} // namespace
} // namespace kelmora
