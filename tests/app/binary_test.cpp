#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct ProcessRun {
    int status = -1;
    std::string out, err;
};

// Runs the built program; a hung process is killed and fails the test instead of blocking it.
ProcessRun runkelmora(const QStringList &args) {
    QProcess p;
    p.start(QString::fromUtf8(KELMORA_BINARY_DIR "/kelmora"), args);
    ProcessRun r;
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "kelmora did not start (build the kelmora target): " << p.errorString().toStdString();
        return r;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        ADD_FAILURE() << "kelmora did not end";
        return r;
    }
    if (p.exitStatus() == QProcess::NormalExit)
        r.status = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

TEST(BinaryTest, HelpOnStandardOutput) {
    ProcessRun r = runkelmora({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\nKelmora\n"), std::string::npos) << r.out;
    std::size_t at = r.out.find("options:");
    ASSERT_NE(at, std::string::npos) << r.out;
    for (const char *option : {"--help", "--list_themes", "--config_type", "--config_location", "--config_username",
                               "--config_password", "--ignore_ssl"}) {
        SCOPED_TRACE(option);
        std::size_t next = r.out.find(option, at);
        ASSERT_NE(next, std::string::npos);
        at = next;
    }
}

// Rejected before the toolkit starts, so the toolkit's own options are rejected as well.
TEST(BinaryTest, RejectedCommandLines) {
    const QStringList cases[] = {
        {"--config_type", "HTTP"},
        {"positional"},
        {"-platform", "offscreen"},
        {"--list_themes", "--config_type", "bad"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        ProcessRun r = runkelmora(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: kelmora ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("kelmora: error: "), std::string::npos) << r.err;
    }
}

} // namespace
