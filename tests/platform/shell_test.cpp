#include "platform/shell.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

TEST(Shell, StatusOutputAndSignal) {
    struct Case {
        const char *cmd;
        int status;
        int signal;
        std::string output;
    };
    const Case cases[] = {
        {"echo hello; echo world", 0, 0, "hello\nworld\n"},
        {"printf 'a\\000b'", 0, 0, std::string("a\0b", 3)},
        {"echo partial; exit 3", 3, 0, "partial\n"},
        {"echo err >&2; true", 0, 0, ""}, // standard error is not captured
        {"kill -TERM $$", -1, SIGTERM, ""},
        {"no-such-command-kelmora-test 2>/dev/null", 127, 0, ""},
        {"test \"$(printf '%s' 'a b')\" = 'a b' && echo quoted", 0, 0, "quoted\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        ShellResult r = runshell(c.cmd);
        EXPECT_TRUE(r.ran);
        EXPECT_EQ(r.exitstatus, c.status);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.ok(), c.status == 0 && c.signal == 0);
    }
}

// A command sees only the standard descriptors, and a pipeline ends as a shell user expects even after
// the viewer launch made this process ignore SIGPIPE.
TEST(Shell, CleanDescriptorsAndDefaultSigpipe) {
    int keep[2];
    ASSERT_EQ(pipe(keep), 0);
    std::signal(SIGPIPE, SIG_IGN);
    ShellResult fds = runshell("ls /proc/self/fd");
    ShellResult sig = runshell("grep SigIgn /proc/self/status");
    std::signal(SIGPIPE, SIG_DFL);
    close(keep[0]);
    close(keep[1]);
    EXPECT_EQ(fds.output, "0\n1\n2\n3\n");
    // SIGPIPE is signal 13: bit 12 of the ignored-signal mask.
    ASSERT_GE(sig.output.size(), 2u);
    const unsigned long long ignored = std::stoull(sig.output.substr(sig.output.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << sig.output;
}

TEST(Shell, LargeOutputIsNotLost) {
    ShellResult r = runshell("head -c 300000 /dev/zero");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output.size(), 300000u);
}

// A command that leaves a background child holding its output must not hold the caller.
TEST(Shell, BackgroundChildDoesNotHoldTheCaller) {
    auto start = std::chrono::steady_clock::now();
    ShellResult r = runshell("sleep 30 & echo $!");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.ok());
    int pid = std::stoi(r.output);
    ASSERT_GT(pid, 1);
    ::kill(pid, SIGKILL);
    EXPECT_LT(took, 20.0);
}

TEST(Shell, FailureTexts) {
    ShellResult failed;
    failed.ran = true;
    failed.exitstatus = 2;
    EXPECT_EQ(shellfailuretext("reset-pw --now", failed), "Command 'reset-pw --now' returned non-zero exit status 2.");
    ShellResult killed;
    killed.ran = true;
    killed.signal = 9;
    EXPECT_EQ(shellfailuretext("x", killed), "Command 'x' died with signal 9.");
    ShellResult notrun;
    notrun.error = "No such file or directory";
    EXPECT_EQ(shellfailuretext("x", notrun), "Command 'x' could not be run: No such file or directory");
}

} // namespace
} // namespace kelmora
