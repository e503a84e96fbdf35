#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QStringList>

#include <functional>

#include <gtest/gtest.h>

#include "cluster/simcluster.h"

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

// A kiosk whose cluster cannot be reached: under kelmora-session (which sets KELMORA_UNATTENDED) the failure's
// box closes by itself and the token login ends with status 1, so the session can try again; run by hand the
// box waits for a person.
TEST(BinaryTest, AnUnattendedBoxDoesNotWaitForAPerson) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int port = kelmora::test::deadport();
    const QString config = dir.filePath("kelmora.ini");
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("[General]\nkiosk = yes\n[Authentication]\nuser = kiosk\ntoken_name = desk\ntoken_value = v\n"
                    "auto_vmid = 100\n[Hosts]\n127.0.0.1 = %1\n").arg(port).toUtf8());
    f.close();
    // A stand-in viewer on the search path, so that start-up gets as far as the login.
    const QString viewer = dir.filePath("remote-viewer");
    QFile v(viewer);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("#!/bin/sh\nexit 0\n");
    v.close();
    v.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    for (bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "under the session" : "by hand");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir.path() + ":" + env.value("PATH"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (unattended)
            env.insert("KELMORA_UNATTENDED", "1");
        else
            env.remove("KELMORA_UNATTENDED");
        p.setProcessEnvironment(env);
        p.start(QString::fromUtf8(KELMORA_BINARY_DIR "/kelmora"), {"--config_location", config});
        ASSERT_TRUE(p.waitForStarted(10000));
        const bool ended = p.waitForFinished(unattended ? 20000 : 6000);
        if (unattended) {
            EXPECT_TRUE(ended) << "the box waited for a person";
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 1) << p.readAllStandardError().toStdString();
        } else {
            EXPECT_FALSE(ended) << "run by hand, the box must wait for OK";
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
}

// The same kiosk under the real kelmora-session: each run's box closes after the session's bound, the run ends
// with status 1, and the session backs off and starts Kelmora again, with nobody pressing anything.
TEST(BinaryTest, UnderTheSessionAFailedLoginIsRetriedWithoutAPerson) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int port = kelmora::test::deadport();
    QFile f(dir.filePath("kelmora.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("[General]\nkiosk = yes\n[Authentication]\nuser = kiosk\ntoken_name = desk\ntoken_value = v\n"
                    "auto_vmid = 100\n[Hosts]\n127.0.0.1 = %1\n").arg(port).toUtf8());
    f.close();
    QFile v(dir.filePath("remote-viewer"));
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("#!/bin/sh\nexit 0\n");
    v.close();
    v.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess session;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", dir.path() + ":" + env.value("PATH"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("KELMORA_UNATTENDED");
    session.setProcessEnvironment(env);
    session.start(QString::fromUtf8(KELMORA_BINARY_DIR "/kelmora-session"),
                  {"--message-timeout", "1", "--pause", "0.5", "--kelmora", KELMORA_BINARY_DIR "/kelmora", "--",
                   "--config_location", dir.filePath("kelmora.ini")});
    ASSERT_TRUE(session.waitForStarted(10000));
    // Two runs with their boxes (1 s each) and a pause fit well within this.
    std::string log;
    for (int i = 0; i < 60 && log.find("kelmora ended with status 1", log.find("kelmora ended with status 1") + 1) ==
                                  std::string::npos;
         ++i) {
        session.waitForReadyRead(500);
        log += session.readAllStandardError().toStdString();
    }
    session.terminate();
    session.waitForFinished(10000);
    log += session.readAllStandardError().toStdString();
    const auto first = log.find("kelmora ended with status 1");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("kelmora ended with status 1", first + 1), std::string::npos) << "retried:\n" << log;
    EXPECT_NE(log.find("pausing for", first), std::string::npos) << log;
}

// Under the real kelmora-session, a kiosk whose desktop is not offered does not stay on a list that waits for a
// person: each run fails after its box, the session starts it again after its back-off, and once the desktop
// appears the next run connects by itself.
TEST(BinaryTest, UnderTheSessionAMissingDesktopIsRetriedUntilItAppears) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kelmora::test::SimHost sim(kelmora::test::smallcluster());
    ASSERT_GT(sim.port, 0);
    QFile f(dir.filePath("kelmora.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("[General]\nkiosk = yes\n[Authentication]\nuser = kiosk\ntoken_name = desk\ntoken_value = %1\n"
                    "auto_vmid = 105\ntls_verify = no\n[Hosts]\n127.0.0.1 = %2\n")
                .arg(QString::fromStdString(kelmora::test::tokensecret))
                .arg(sim.port)
                .toUtf8());
    f.close();
    QFile v(dir.filePath("remote-viewer"));
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write(("#!/bin/sh\ncat > /dev/null\ntouch '" + dir.filePath("connected").toStdString() + "'\nexit 0\n").c_str());
    v.close();
    v.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess session;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", dir.path() + ":" + env.value("PATH"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("KELMORA_UNATTENDED");
    session.setProcessEnvironment(env);
    session.start(QString::fromUtf8(KELMORA_BINARY_DIR "/kelmora-session"),
                  {"--message-timeout", "2", "--pause", "1", "--kelmora", KELMORA_BINARY_DIR "/kelmora", "--",
                   "--config_location", dir.filePath("kelmora.ini")});
    ASSERT_TRUE(session.waitForStarted(10000));
    std::string log;
    auto count = [&](const std::string &what, std::size_t from = 0) {
        int n = 0;
        for (auto at = log.find(what, from); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    auto readuntil = [&](const std::function<bool()> &done) {
        for (int i = 0; i < 240 && !done(); ++i) {
            session.waitForReadyRead(250);
            log += session.readAllStandardError().toStdString();
        }
        return done();
    };
    // Three failed runs, and the pause after the third: the desktop appears during that pause.
    const bool failedthrice = readuntil([&] {
        const auto third = log.find("kelmora ended with status 1");
        std::size_t at = third;
        for (int k = 1; k < 3 && at != std::string::npos; ++k)
            at = log.find("kelmora ended with status 1", at + 1);
        return at != std::string::npos && log.find("pausing for", at) != std::string::npos;
    });
    std::size_t appeared = log.size();
    if (failedthrice)
        sim.sim.change([](pvesim::Scenario &sc) {
            pvesim::Guest g;
            g.vmid = 105, g.name = "desk105", g.node = "pve1", g.status = "running";
            sc.guests.push_back(g);
        });
    const bool connected = failedthrice && readuntil([&] { return count("kelmora ended with status 0", appeared) > 0; });
    session.terminate();
    session.waitForFinished(10000);
    log += session.readAllStandardError().toStdString();
    ASSERT_TRUE(failedthrice) << log;
    EXPECT_TRUE(connected) << log;
    EXPECT_EQ(count("kelmora ended with status 1", appeared), 0) << "the next run connects:\n" << log;
    EXPECT_TRUE(QFile::exists(dir.filePath("connected"))) << log;
}

} // namespace
