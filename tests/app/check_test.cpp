// kelmora-check against the simulator: every check passes on a healthy cluster and fails, with its advice, on
// the matching fault of one host; no secret reaches the table or the report; no SPICE ticket is ever asked for.
#include "app/check.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <httplib.h>

#include "base/settings.h"
#include "cluster/simcluster.h"
#include "tlsfixture.h"

namespace kelmora {
namespace {

using test::tokensecret;

// Reads up to end of file without asking for its size first, which is what lets it read files
// under /proc as well. A file that cannot be opened gives an empty string rather than an error, so
// callers check the content they get.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a fault leaves: the row that names it fails with this in its detail and advice; every other row passes or
// is skipped.
struct Expect {
    // `detail` and `advice` are parts to look for, not whole texts, and an empty one matches every
    // row. `what` is searched for as a part in the fault test but compared whole in the test of
    // the viewer keys, so a shortened `what` works only in the first.
    std::string what, detail, advice;
};

// Runs each test with its own folder, its own simulator and a changed PATH. Checks run either
// inside the test process through `runchecks` or as the real program through QProcess; both reach
// the same simulator over the loopback address, so its log records the requests of either kind.
class Check : public test::ClusterTest {
  protected:
    QTemporaryDir dir;
    std::unique_ptr<test::SimHost> host;
    // `savedpath` is the PATH from before the test. Tests build their own PATH from it rather than
    // from the current value, so that setting it again does not pile up copies of the folder.
    std::string cafile, savedpath;

    // The order matters: the folder must exist before files go into it, and the simulator must run
    // before its certificate can be written out. The configuration is left to the tests, since its
    // text depends on the ports chosen here.
    void SetUp() override {
        ClusterTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        auto sc = test::smallcluster();
        host = std::make_unique<test::SimHost>(sc);
        cafile = dir.filePath("ca.pem").toStdString();
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before a check opens it. The other files written in this way rely on the same
        // thing.
        std::ofstream(cafile) << host->sim.certificatepem();
        // A stand-in viewer that says its version, first on the search path.
        std::ofstream(dir.filePath("remote-viewer").toStdString())
            << "#!/bin/sh\n[ \"$1\" = --version ] && echo 'remote-viewer version 11.0'\nexit 0\n";
        // The execute bit makes the script count as a program on the search path, and the read bit
        // lets /bin/sh read it.
        QFile::setPermissions(dir.filePath("remote-viewer"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const char *path = std::getenv("PATH");
        // `getenv` gives null when PATH is unset, and a std::string must not be built from null.
        savedpath = path ? path : "";
        setenv("PATH", (dir.path().toStdString() + ":" + savedpath).c_str(), 1);
    }
    // PATH belongs to the whole process, so without this the tests that follow would search a
    // folder that has been removed. The simulator is ended before the base class takes down its
    // own part.
    void TearDown() override {
        setenv("PATH", savedpath.c_str(), 1);
        host.reset();
        ClusterTest::TearDown();
    }

    // A token group on the simulator, its certificate trusted through tls_ca, both nodes' SPICE proxies mapped to
    // the simulator's; `change` edits the text before it is written.
    std::string healthy() const {
        // Both nodes share one listening port, because the simulator has a single SPICE proxy. The
        // two mappings still give two rows, and a test can break one node by editing only its
        // line.
        const std::string proxy = "127.0.0.1:" + std::to_string(host->sim.spiceproxyport());
        // Tests edit this text by searching for exact pieces of it, such as `[Hosts]` with its
        // line end or `token_name = desk`. Changing the spacing or the order of lines here makes
        // those edits miss. The keys stand outside any named group, which is why the rows carry
        // the name `[DEFAULT]`.
        return "[General]\n[Authentication]\nuser = kiosk\ntoken_name = desk\ntoken_value = " + tokensecret +
               "\ntls_ca = " + cafile + "\n[Hosts]\n127.0.0.1 = " + std::to_string(host->port) +
               "\n[SpiceProxyRedirect]\npve1:3128 = " + proxy + "\npve2:3128 = " + proxy + "\n";
    }
    // The same file is used for each call, so a request returned earlier reads the newest text,
    // not the one it was made with. Run the checks of one configuration before writing the next.
    ConfigRequest write(const std::string &text) {
        const std::string ini = dir.filePath("kelmora.ini").toStdString();
        std::ofstream(ini, std::ios::trunc) << text;
        ConfigRequest r;
        r.location = ini;
        return r;
    }
    // Short limits keep the fault tests fast, yet leave a loopback answer ample time. The connect
    // limit shows up in the expected texts: 500 ms is what the row reports as "within 0.5 s", so a
    // change here must be made there too.
    static CheckLimits quick() {
        CheckLimits l;
        l.resolve_ms = 1000, l.connect_ms = 500, l.answer_ms = 2000;
        return l;
    }
    // Looks through everything the simulator has logged since the test began, so one call at the
    // end of a test covers all the runs before it.
    void expectnoticket() {
        for (const auto &logged : host->sim.log())
            EXPECT_EQ(logged.path.find("spiceproxy"), std::string::npos) << "a SPICE ticket was asked for";
    }
};

// Changes the first occurrence only. A piece that is not found fails the test and returns the text
// unedited; without that expectation, a fault case whose edit no longer matches would quietly run
// against a healthy configuration.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Fixes the whole list of rows and their order: first the two that belong to the machine, then the
// four of the host, then those of the group. A row added to the checks must be added here.
TEST_F(Check, AHealthyClusterPassesEveryCheck) {
    const auto rows = runchecks(write(healthy()), quick());
    const std::string table = checktable(rows);
    // Rows of a host begin with the group and the address with its port, so that the same address
    // under two ports stays distinct.
    const std::string at = "[DEFAULT] 127.0.0.1:" + std::to_string(host->port);
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {"configuration", "loaded: 1 group, 1 host"},
        {"viewer", "(remote-viewer version 11.0)"},
        {at + " name", "is an address"},
        {at + " TCP", "connected in"},
        {at + " TLS", "trusted (tls_ca); certificate SHA-256 " + test::pemfingerprint(host->sim.certificatepem())},
        {at + " API", "answers `version` with 401 until logged in"},
        {"[DEFAULT] token kiosk@pve!desk", "sees 2 desktops"},
        {"[DEFAULT] SPICE proxy of node pve1", "takes connections"},
        {"[DEFAULT] SPICE proxy of node pve2", "takes connections"},
    };
    // Stops the test on a difference in length, because the loop below uses one index for both
    // lists. The table goes into the message to show which row is extra or absent.
    ASSERT_EQ(rows.size(), wanted.size()) << table;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(rows[i].verdict, Verdict::Ok) << table;
        EXPECT_EQ(rows[i].what, wanted[i].first);
        EXPECT_NE(rows[i].detail.find(wanted[i].second), std::string::npos) << rows[i].detail;
        // Advice belongs to rows that need action; a passing row must not carry any.
        EXPECT_TRUE(rows[i].advice.empty());
    }
    // Unchecked, the certificate is still shown, ready for `tls_fingerprint`.
    const auto unchecked = runchecks(write(replaced(healthy(), "tls_ca = " + cafile, "tls_verify = no")), quick());
    // Row 4 is the TLS row, after configuration, viewer, name and TCP. The size is asserted first
    // so that a configuration that failed to load ends the test instead of reading past the end.
    ASSERT_GT(unchecked.size(), 4u);
    EXPECT_EQ(unchecked[4].what, at + " TLS");
    // Compared whole, since the text has to say both that nothing was verified and which
    // certificate was met. With `tls_verify = no` in place of `tls_ca`, a verdict about trust
    // would be false.
    EXPECT_EQ(unchecked[4].detail, "not checked (tls_verify = no); certificate SHA-256 " +
                                       test::pemfingerprint(host->sim.certificatepem()));
    expectnoticket();
}

// Each case breaks one thing in an otherwise healthy text, so the single failing row can be put
// down to that one edit.
TEST_F(Check, EachFaultFailsItsCheckWithAdvice) {
    // Three ways for a port to be of no use, each caught at a different stage: this one completes
    // the TCP handshake and then says nothing, the next never completes it, and the dead one
    // refuses at once. The first two are objects because they must hold their ports until the last
    // case has run.
    test::SilentPort speechless;
    test::DroppingPort dropping;
    const int dead = test::deadport();
    const std::string port = std::to_string(host->port);
    const std::string hostline = "127.0.0.1 = " + port;
    struct Case {
        const char *name;
        // A function rather than a finished text, because a case may also have to change the
        // surroundings, as the one for the missing viewer does with PATH. It is called just before
        // the checks of its own case.
        std::function<std::string(const std::string &)> change;
        Expect expect;
    };
    // The lambdas capture by reference, so the ports and strings above must outlive this table.
    // The last case puts a bad line under `[General]` and joins the rest with `substr(10)`: the
    // header is nine characters and a line end, so the copy starts right after it and the section
    // is not opened twice.
    const Case cases[] = {
        {"refused",
         [&](const std::string &t) { return replaced(t, hostline, "127.0.0.1 = " + std::to_string(dead)); },
         {"TCP", "connection refused", "check the port"}},
        {"silent (no TCP handshake)",
         [&](const std::string &t) { return replaced(t, hostline, "127.0.0.1 = " + std::to_string(dropping.port)); },
         {"TCP", "within 0.5 s", "a firewall"}},
        {"silent after the handshake",
         [&](const std::string &t) { return replaced(t, hostline, "127.0.0.1 = " + std::to_string(speechless.port)); },
         {"TLS", "TLS handshake did not finish", "no TLS handshake finishes"}},
        {"wrong certificate (no tls_ca)",
         [&](const std::string &t) { return replaced(t, "tls_ca = " + cafile, ""); },
         // The refused certificate's fingerprint is shown, ready for `tls_fingerprint`.
         {"TLS", "; certificate SHA-256 " + test::pemfingerprint(host->sim.certificatepem()), "`tls_fingerprint`"}},
        {"token refused",
         [&](const std::string &t) { return replaced(t, "token_value = " + tokensecret, "token_value = wrong"); },
         {"token kiosk@pve!desk", "refused by the cluster (HTTP 401: invalid token value!)", "token_name"}},
        {"realm written into user",
         [&](const std::string &t) { return replaced(t, "user = kiosk", "user = kiosk@pve"); },
         {"token kiosk@pve@pve!desk", "401", "`user` already holds a realm"}},
        {"name does not resolve",
         [&](const std::string &t) { return replaced(t, hostline, "no-such-host.invalid = " + port); },
         {"name", "does not resolve", "/etc/hosts"}},
        {"SPICE proxy unreachable",
         [&](const std::string &t) {
             // Only the mapping of pve2 is turned to the dead port. The row of pve1 must still
             // pass, which shows that each node's proxy is judged by itself.
             return replaced(t, "pve2:3128 = 127.0.0.1:" + std::to_string(host->sim.spiceproxyport()),
                             "pve2:3128 = 127.0.0.1:" + std::to_string(dead));
         },
         {"SPICE proxy of node pve2", "connection refused", "port 3128"}},
        {"viewer missing",
         [&](const std::string &t) {
             setenv("PATH", "/nonexistent", 1);
             return t;
         },
         {"viewer", "not on the search path", "apt install virt-viewer"}},
        {"configuration refused",
         [&](const std::string &t) { return "[General]\nkiosk = maybe\n" + t.substr(10); },
         {"configuration", "Bad value \"maybe\" of `kiosk`", "fix what the message names"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what an earlier case did to PATH. It has to come before `change` is called, since
        // that is where the missing viewer is arranged.
        setenv("PATH", (dir.path().toStdString() + ":" + savedpath).c_str(), 1);
        const auto started = std::chrono::steady_clock::now();
        const auto rows = runchecks(write(c.change(healthy())), quick());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A wide ceiling rather than a measurement: the limits from `quick` add up to 3.5 s, so it
        // leaves room for several waits and a slow machine, and still catches a check that hangs.
        EXPECT_LT(took, 20) << "a check waited past its bounds";
        const std::string table = checktable(rows);
        int failed = 0;
        for (const auto &row : rows) {
            // Skipped rows are let through here: a check that depends on the broken one cannot be
            // carried out and must not count as a second fault.
            if (row.verdict != Verdict::Fail)
                continue;
            ++failed;
            EXPECT_NE(row.what.find(c.expect.what), std::string::npos) << table;
            EXPECT_NE(row.detail.find(c.expect.detail), std::string::npos) << table;
            EXPECT_NE(row.advice.find(c.expect.advice), std::string::npos) << table;
            // The advice must reach the printed table too, because that is what the user reads; a
            // row that holds it without printing it would be of no help.
            EXPECT_NE(table.find("what to do: " + row.advice), std::string::npos);
        }
        // One and only one. Zero means the fault went unnoticed; two or more mean that its
        // consequences are reported as faults of their own, which would send the reader after the
        // wrong cause.
        EXPECT_EQ(failed, 1) << table;
    }
    // The loop sets PATH at the start of a case, not at its end, so it is put right here whichever
    // case stands last in the table.
    setenv("PATH", (dir.path().toStdString() + ":" + savedpath).c_str(), 1);
    expectnoticket();
}

// The hosts of a pool are checked side by side: two dozen silent ones cost about a connect limit or two, not one
// each, and every host's rows still come together, in the configuration's order, before the group's own checks.
TEST_F(Check, APoolOfSilentHostsIsCheckedSideBySideInOrder) {
    // Keeps the ports open until the test ends. If they were closed early, the connections would
    // be refused at once, and the time measured below would prove nothing about waiting side by
    // side.
    std::vector<std::unique_ptr<test::DroppingPort>> silent;
    std::string hosts;
    for (int k = 2; k < 26; ++k) {
        const std::string address = "127.0.0." + std::to_string(k);
        silent.push_back(std::make_unique<test::DroppingPort>(address));
        hosts += address + " = " + std::to_string(silent.back()->port) + "\n";
    }
    const std::string live = "127.0.0.1 = " + std::to_string(host->port);
    const auto started = std::chrono::steady_clock::now();
    // The live host is put last, behind all the silent ones. Checked one after another it would
    // have to wait for them all, and rows listed in order of completion would show it first, so
    // this place tests both the time and the order.
    const auto rows = runchecks(write(replaced(healthy(), "[Hosts]\n" + live, "[Hosts]\n" + hosts + live)), quick());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(took, 6) << "24 silent hosts, 0.5 s each one after another, would take 12 s";
    const std::string table = checktable(rows);
    std::vector<std::string> seen; // "host check", in the order the rows came
    // `rfind` with position 0 asks whether the text starts with the prefix, which keeps the rows
    // of hosts and drops those of the group. The 10 characters cut off are `[DEFAULT]` and the
    // blank after it.
    for (const auto &row : rows)
        if (row.what.rfind("[DEFAULT] 127.0.0.", 0) == 0)
            seen.push_back(row.what.substr(10));
    std::vector<std::string> wanted;
    for (int k = 2; k < 26; ++k) {
        const std::string at = "127.0.0." + std::to_string(k) + ":" + std::to_string(silent[k - 2]->port);
        wanted.push_back(at + " name");
        // A silent host ends with its TCP row. Without a connection there is nothing to say about
        // TLS or the API, so no rows for them are expected.
        wanted.push_back(at + " TCP");
    }
    for (const char *check : {" name", " TCP", " TLS", " API"})
        wanted.push_back("127.0.0.1:" + std::to_string(host->port) + check);
    EXPECT_EQ(seen, wanted) << table;
    for (const auto &row : rows) {
        if (row.what.find(" TCP") != std::string::npos && row.what.find("127.0.0.1:") == std::string::npos) {
            EXPECT_EQ(row.verdict, Verdict::Fail) << row.what;
        }
    }
    ASSERT_FALSE(rows.empty());
    // The last three rows are the token and the SPICE proxies of the two nodes, so the token's is
    // third from the end. It passes because one live host is enough to log in to the cluster,
    // however many others are silent.
    EXPECT_EQ(rows[rows.size() - 3].what, "[DEFAULT] token kiosk@pve!desk") << table;
    EXPECT_EQ(rows[rows.size() - 3].verdict, Verdict::Ok) << table;
}

TEST_F(Check, TheProgramsTableAndReportHoldNoSecret) {
    // Each secret has a text of its own, so a failure message tells which one leaked and by which
    // way it came in.
    const std::string spicepw = "addl-spice-pw-3Kd", continued = "second-line-of-secret-8Hw";
    const std::string text =
        healthy() + "[AdditionalParameters]\npassword = " + spicepw + "\nsecure-attention = ctrl+alt+end\n";
    // An indented line continues the value above it, so the token now has two lines. The cluster
    // refuses it, which gives status 1, and the second line is the part that hiding line by line
    // would miss.
    const std::string multiline =
        replaced(text, "token_value = " + tokensecret, "token_value = " + tokensecret + "\n  " + continued);
    const std::string basicpw = "basic-pw-5Zt";
    struct Case {
        const char *name;
        std::string text;
        int status;
    } cases[] = {{"healthy", text, 0}, {"token continued on a second line", multiline, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigRequest r = write(c.text);
        const QString report = dir.filePath("report.txt");
        // The real program is run here, not `runchecks`, because its log output, its arguments and
        // its exit status are under test as well.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir.path() + ":" + QString::fromStdString(savedpath));
        // Turns on the program's own log categories, debug messages included. They go to standard
        // error, which is searched below, so a secret written only to the log is found too.
        env.insert("QT_LOGGING_RULES", "kelmora.*=true");
        p.setProcessEnvironment(env);
        p.start(KELMORA_CHECK_BINARY,
                {"--config_location", QString::fromStdString(*r.location), "--config_username", "helpdesk",
                 "--config_password", QString::fromStdString(basicpw), "--report", report});
        // False when the program could not be started as well as when it ran out of time, so both
        // stop the test before its output is read.
        ASSERT_TRUE(p.waitForFinished(60000));
        const std::string out = p.readAllStandardOutput().toStdString(), err = p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitCode(), c.status) << out << err;
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const std::string written = f.readAll().toStdString();
        // Output and error are searched as one text, the report separately; the trace says which
        // of them held the secret.
        for (const auto &[where, body] : {std::pair{"output", out + err}, std::pair{"report", written}}) {
            SCOPED_TRACE(where);
            for (const std::string &secret : {tokensecret, spicepw, continued, basicpw})
                EXPECT_EQ(body.find(secret), std::string::npos) << "holds " << secret << ":\n" << body;
        }
        // The other half of the bargain: hiding must not empty the report. The keys of the secrets
        // stay visible with `(hidden)` in place of the value, and `secure-attention`, which is no
        // secret, keeps its value although it stands in the same section as the password.
        for (const char *part : {"Kelmora: 0.", "Qt: 6.", "libcurl: libcurl/", "OpenSSL: OpenSSL 3",
                                 "viewer: ", "remote-viewer version 11.0", "operating system: ", "session: ",
                                 "token_value = (hidden)", "password = (hidden)", "secure-attention = ctrl+alt+end"})
            EXPECT_NE(written.find(part), std::string::npos) << part << " missing in:\n" << written;
        EXPECT_NE(out.find(c.status == 0 ? "every check passed" : "some checks failed"), std::string::npos) << out;
    }
    expectnoticket();
}

// A kiosk's automatic connection gets its own row: it passes only for a virtual machine the token is offered whose
// display speaks SPICE; each other case fails and its advice says what to change.
TEST_F(Check, TheAutomaticConnectionsDesktopIsChecked) {
    host->sim.change([](pvesim::Scenario &sc) {
        // Each guest lacks just one thing the connection needs: one is a template, one sits on a
        // node that is down, one has no SPICE display. Guests 100 and 101 come with the small
        // cluster and serve as the good case and as the container.
        pvesim::Guest t, off, nospice;
        t.vmid = 102, t.name = "golden", t.node = "pve1", t.templ = 1;
        off.vmid = 103, off.node = "pve3", off.nostatusdata = true;
        nospice.vmid = 104, nospice.name = "vnc-only", nospice.node = "pve1", nospice.spice = false;
        // Added at the end, so the guests already there keep their places.
        sc.guests.insert(sc.guests.end(), {t, off, nospice});
        pvesim::Node n3;
        n3.name = "pve3", n3.status = "offline";
        sc.nodes.push_back(n3);
    });
    // The texts name the guest, and where it is known the node, because the reader of the table
    // has only the number from the configuration to go by.
    const struct {
        const char *vmid;
        Verdict verdict;
        std::string detail, advice;
    } cases[] = {
        {"100", Verdict::Ok, "VM 100 (desk100) on node pve1 is offered, with a SPICE display", ""},
        {"999", Verdict::Fail, "the token does not see guest 999", "set `auto_vmid` to a desktop the token sees"},
        {"102", Verdict::Fail, "guest 102 is a template", "not to the template itself"},
        {"101", Verdict::Fail, "guest 101 (desk101) on node pve2 is a container", "a virtual machine whose display is SPICE"},
        {"104", Verdict::Fail, "VM 104 (vnc-only) on node pve1 has no SPICE display", "SPICE (qxl)"},
        {"103", Verdict::Fail, "guest 103 is on node pve3, which is not online", "bring node pve3 back"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vmid);
        const auto rows = runchecks(
            write(replaced(healthy(), "token_name = desk\n", std::string("token_name = desk\nauto_vmid = ") + c.vmid + "\n")),
            quick());
        const std::string table = checktable(rows);
        const CheckRow *row = nullptr;
        // The name must match as a whole. `row` points into `rows`, which is declared in the same
        // turn of the loop and outlives it.
        for (const auto &r : rows)
            if (r.what == std::string("[DEFAULT] auto_vmid ") + c.vmid)
                row = &r;
        ASSERT_NE(row, nullptr) << table;
        EXPECT_EQ(row->verdict, c.verdict) << table;
        EXPECT_NE(row->detail.find(c.detail), std::string::npos) << table;
        EXPECT_NE(row->advice.find(c.advice), std::string::npos) << table;
        for (const auto &r : rows) {
            // Told apart by address rather than by name. Guest 103 depends on this check: its node
            // is offline, and that must fail the row of the automatic connection alone.
            if (&r != row) {
                EXPECT_NE(r.verdict, Verdict::Fail) << table;
            }
        }
    }
    // A password group cannot tell: its row says so, without failing.
    const auto rows = runchecks(write("[General]\n[Authentication]\nauto_vmid = 100\ntls_verify = no\n[Hosts]\n"
                                      "127.0.0.1 = " + std::to_string(host->port) + "\n"),
                                quick());
    // The verdict is checked through the printed word: `skip` stands in a column padded to six
    // characters, so the number of blanks is part of the text looked for.
    EXPECT_NE(checktable(rows).find("skip  [DEFAULT] auto_vmid 100: not checked: this check logs in with tokens only"),
              std::string::npos)
        << checktable(rows);
    expectnoticket();
}

// The help desk's command fails for a kiosk that cannot connect: status 1 for each desktop it could never show.
TEST_F(Check, TheProgramFailsAKioskThatCannotConnect) {
    // Only the template has to be added: 999 is a number no guest has, and 101 is the container of
    // the small cluster.
    host->sim.change([](pvesim::Scenario &sc) {
        pvesim::Guest t;
        t.vmid = 102, t.name = "golden", t.node = "pve1", t.templ = 1;
        sc.guests.push_back(t);
    });
    for (const char *vmid : {"999", "102", "101"}) {
        SCOPED_TRACE(vmid);
        const ConfigRequest r =
            write(replaced(healthy(), "token_name = desk\n", std::string("token_name = desk\nauto_vmid = ") + vmid + "\n"));
        QProcess p;
        p.start(KELMORA_CHECK_BINARY, {"--config_location", QString::fromStdString(*r.location)});
        ASSERT_TRUE(p.waitForFinished(60000));
        const std::string out = p.readAllStandardOutput().toStdString();
        EXPECT_EQ(p.exitCode(), 1) << out;
        // Ties the status to its cause. Exit status 1 alone would also be met if some other check
        // had failed.
        EXPECT_NE(out.find(std::string("FAIL  [DEFAULT] auto_vmid ") + vmid + ": "), std::string::npos) << out;
        EXPECT_NE(out.find("some checks failed"), std::string::npos) << out;
    }
}

// However the configuration spells the token's key, line ends and values, no secret reaches the output or the
// report (whose mode is 0600), and the token logged in wherever the reader took it as the token.
TEST_F(Check, NoSpellingOfTheConfigurationShowsItsSecrets) {
    // Includes the line end, so that a replacement takes the place of the complete line and cannot
    // leave an empty one or half a line behind.
    const std::string secretline = "token_value = " + tokensecret + "\n";
    // Writes the same token under another spelling of its key; `before` is put in front of the key
    // on its line. The value stays unchanged, so a login succeeds exactly when the reader took
    // that spelling for `token_value`.
    auto respelt = [&](const std::string &key, const std::string &before = "") {
        return replaced(healthy(), secretline, before + key + " = " + tokensecret + "\n");
    };
    std::string cronly = healthy();
    // Swaps every line end, not just the one beside the secret: a program that splits at line
    // feeds alone would see the whole file as one line.
    std::replace(cronly.begin(), cronly.end(), '\n', '\r');
    const struct {
        const char *name;
        std::string text;
        // True demands a login, which proves that the reader knew the key and that the hiding was
        // put to a real test. False demands nothing about the login; such a case is only searched
        // for the secret.
        bool loggedin;
    } cases[] = {
        {"CR-only line ends", cronly, true},
        {"a stray CR before the key", respelt("token_value", "\r"), true},
        {"capitals", respelt("TOKEN_VALUE"), true},
        {"U+212A KELVIN SIGN for k", respelt("to\u212Aen_value"), true},
        {"blanks around the key",
         replaced(replaced(healthy(), secretline, ""), "[Authentication]\n",
                  "[Authentication]\n\t token_value  = " + tokensecret + "\n"),
         true},
        {"a continuation line", replaced(healthy(), secretline, "token_value = " + tokensecret + "\n  " + tokensecret + "-2\n"), false},
        {"a reference to another key of the section",
         replaced(healthy(), secretline, "kiosk_id = " + tokensecret + "\ntoken_value = %(kiosk_id)s\n"), true},
        {"a reference to a key of DEFAULT (which then names a host: the text does not load)",
         replaced(replaced(healthy(), "[General]\n", "[DEFAULT]\nkiosk_id = " + tokensecret + "\n[General]\n"), secretline,
                  "token_value = %(kiosk_id)s\n"),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigRequest r = write(c.text);
        const QString report = dir.filePath("report.txt");
        // The same name serves each case, so the old report is removed first. Otherwise a run that
        // wrote nothing would be judged by the report of the case before it.
        QFile::remove(report);
        QProcess p;
        p.start(KELMORA_CHECK_BINARY, {"--config_location", QString::fromStdString(*r.location), "--report", report});
        ASSERT_TRUE(p.waitForFinished(60000));
        const std::string out = p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << out;
        const std::string written = f.readAll().toStdString();
        // Picks out the read and write bits of group and others and demands that none is set. The
        // owner's bits are left out, as the reading just above has already shown that the owner
        // can open the file.
        EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                     QFileDevice::WriteOther),
                  QFileDevice::Permissions());
        if (c.loggedin) {
            EXPECT_NE(out.find("ok    [DEFAULT] token kiosk@pve!desk: logs in"), std::string::npos) << out;
        }
        for (const auto &[where, body] : {std::pair{"output", out}, std::pair{"report", written}})
            EXPECT_EQ(body.find(tokensecret), std::string::npos) << where << " holds the token:\n" << body;
        // The secret's absence alone would also be met by a report that left the configuration
        // out. The marker shows that a value was there and was covered.
        EXPECT_NE(written.find("(hidden)"), std::string::npos) << written;
    }
}

// The report is the text that was loaded: one download, and a server that answers otherwise the second time is
// not asked again.
TEST_F(Check, TheReportShowsTheTextThatWasLoaded) {
    httplib::Server server;
    // Changed by the server's thread and read by this one. It is read only after `join`, which
    // makes the last value visible without a lock.
    int served = 0;
    const std::string first = replaced(healthy(), "[General]\n", "[General]\ntitle = First answer\n");
    // The first request gets the good text, each later one a different title. A second download
    // would therefore show in the report and not only in the count.
    server.Get("/ini", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(served++ == 0 ? first : "[General]\ntitle = Second answer\n", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // From here to `join` no ASSERT may be added: it would leave the function with the thread
    // still joinable, and destroying such a thread ends the whole test program.
    std::thread listening([&] { server.listen_after_bind(); });
    // Waits until the server is really running, so that neither the download nor the later `stop`
    // comes too early.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ConfigRequest r;
    r.type = "http";
    r.location = "http://127.0.0.1:" + std::to_string(port) + "/ini";
    ConfigSource source;
    // `source` is filled by the run and handed on to `checkreport`, which is how the report gets
    // at the loaded text without fetching it again.
    const auto rows = runchecks(r, quick(), nullptr, &source);
    const std::string report = checkreport(r, rows, source);
    server.stop();
    listening.join();
    EXPECT_EQ(served, 1);
    EXPECT_NE(report.find("title = First answer"), std::string::npos) << report;
    EXPECT_EQ(report.find("Second answer"), std::string::npos) << report;
    EXPECT_EQ(report.find(tokensecret), std::string::npos) << report;
}

// --report writes only a new private file, or replaces the user's own earlier report; a FIFO (which would hold
// the check for ever), a device, a folder, a link (perhaps planted by another user) or another user's file is
// refused with status 2 before anything is checked, and nothing is written there.
TEST_F(Check, TheReportGoesOnlyWhereItIsSafe) {
    const std::string d = dir.path().toStdString();
    const std::string target = d + "/victim.txt";
    // The link below points here. If the program followed it, this text would change, so the file
    // is compared at the end.
    std::ofstream(target) << "untouched\n";
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0666), 0);
    ASSERT_EQ(::symlink(target.c_str(), (d + "/link").c_str()), 0);
    QDir(dir.path()).mkdir("folder");
    std::ofstream(d + "/others") << "theirs\n";
    ::chmod((d + "/others").c_str(), 0666);
    // Only root may give a file away. Without root the case for another user's file cannot be set
    // up; its `why` is then null and the loop passes over it.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((d + "/others").c_str(), 65534, 65534), 0);
    }
    const struct {
        const char *path;
        const char *why;
    } refused[] = {
        {"fifo", "it is a FIFO"},     {"link", "it is a symbolic link"},
        {"folder", "it is a folder"}, {"/dev/null", "it is a device"},
        {"others", root ? "it belongs to another user" : nullptr},
    };
    const ConfigRequest r = write(healthy());
    for (const auto &c : refused) {
        if (!c.why)
            continue;
        SCOPED_TRACE(c.path);
        // Names without a leading slash are placed in the test's folder, while `/dev/null` is used
        // as it stands.
        const std::string path = c.path[0] == '/' ? c.path : d + "/" + c.path;
        QProcess p;
        p.start(KELMORA_CHECK_BINARY,
                {"--config_location", QString::fromStdString(*r.location), "--report", QString::fromStdString(path)});
        ASSERT_TRUE(p.waitForFinished(60000));
        const std::string out = p.readAllStandardOutput().toStdString(), err = p.readAllStandardError().toStdString();
        // Status 2 tells a refused command from failed checks, which give 1. The empty output
        // shows that the refusal came before any check had printed its row.
        EXPECT_EQ(p.exitCode(), 2) << out << err;
        EXPECT_EQ(out, "") << "nothing is checked";
        EXPECT_NE(err.find("kelmora-check: will not write the report to " + path + ": " + c.why), std::string::npos)
            << err;
    }
    EXPECT_EQ(slurp(target), "untouched\n");
    EXPECT_EQ(slurp(d + "/others"), "theirs\n");

    // A new file is private whatever the umask; an earlier report of our own is replaced whole, private too.
    const mode_t old = ::umask(0);
    // The umask is 0 here, so the system takes no permission bits away and a mode of 0600 can only
    // come from `openreport` and `writereport`. The second pass starts with a file readable by
    // everyone, whose mode must not survive.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing our own report" : "a new file");
        const std::string path = d + "/report.txt";
        if (existing) {
            // Longer than the new text on purpose: if it were overwritten in place without being
            // cut, its tail would follow `new` and the comparison would fail.
            std::ofstream(path) << "an old report that is longer than the new text will be, by far, by far, by far\n";
            ::chmod(path.c_str(), 0644);
        }
        // Opening and writing are two steps. `problem` is empty when the path was accepted, and it
        // has to be checked before anything is written.
        ReportFile file = openreport(path);
        ASSERT_EQ(file.problem, "");
        ASSERT_TRUE(writereport(file, "new\n"));
        EXPECT_EQ(slurp(path), "new\n");
        struct stat st {};
        // `lstat` looks at the path itself and does not follow a link, so the mode is that of what
        // really stands there.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ::umask(old);
    // The name starts with a dot, so the Hidden filter is needed; without it the list would be
    // empty even with a temporary file left behind.
    EXPECT_EQ(QDir(dir.path()).entryList({".kelmora-check-report-*"}, QDir::Hidden | QDir::Files).size(), 0);
}

// The viewer is asked for its version within a bound: a flood of output is read only in part, a viewer that
// does not end is ended (with what it started) and its row fails, saying so.
TEST_F(Check, AViewerThatFloodsOrHangsIsBounded) {
    const std::string d = dir.path().toStdString();
    // The first script turns 50,000,000 zero bytes into the letter `v` and ends normally, so its
    // row passes with the start of the flood as its version. The second starts a child, records
    // the process ids of both and waits for 600 s, far beyond the bound.
    const struct {
        const char *name;
        std::string script;
        Verdict verdict;
        const char *detail;
    } cases[] = {
        {"floods", "head -c 50000000 /dev/zero | tr '\\0' v\necho\nexit 0\n", Verdict::Ok, "(vvvv"},
        {"hangs", "sleep 600 &\necho $! > '" + d + "/child'\necho $$ > '" + d + "/self'\nwait\n", Verdict::Fail,
         "`--version` did not end within 5 s, and it was ended"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(d + "/remote-viewer", std::ios::trunc) << "#!/bin/sh\n" << c.script;
        const auto rows = runchecks(write(healthy()), quick());
        const CheckRow *viewer = nullptr;
        for (const auto &r : rows)
            if (r.what == "viewer")
                viewer = &r;
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(viewer->verdict, c.verdict) << viewer->detail;
        EXPECT_NE(viewer->detail.find(c.detail), std::string::npos) << viewer->detail.substr(0, 300);
        // Bounds the row as well as the reading: of 50 MB of output, fewer than 1000 characters
        // may reach the table.
        EXPECT_LT(viewer->detail.size(), 1000u);
    }
    // Ended: gone, or a zombie its new parent has not collected yet.
    auto ended = [](long pid) {
        // Signal 0 is not delivered; the call only tells whether the process can be signalled. It
        // fails once the process is gone, but still succeeds for a zombie, which is why the state
        // is read next.
        if (::kill(static_cast<pid_t>(pid), 0) != 0)
            return true;
        const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
        // The line reads like `123 (sh) Z 1`: the id, the name in brackets, then the state. A name
        // may itself hold a bracket, so the last one is searched for. Here it is at index 7, and
        // the state two places on, at index 9.
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    };
    // The files were written by the script that hangs, the last to run. The child counts as much
    // as the script: ending only the script would leave `sleep` running.
    for (const char *file : {"/child", "/self"}) {
        const long pid = std::atol(slurp(d + file).c_str());
        // A missing or empty file gives 0. This must stop here, because `kill` with 0 addresses
        // the test's own process group and would report success.
        ASSERT_GT(pid, 0) << file;
        EXPECT_TRUE(ended(pid)) << file << " is still running";
    }
}

// A result that could not be written is no pass: standard output closed or full ends with status 1.
TEST_F(Check, AnUnwritableResultFails) {
    const ConfigRequest r = write(healthy());
    // Two kinds of failure: with the first redirection there is no standard output at all, with
    // the second it opens normally and each write to it fails for lack of space.
    for (const char *redirect : {">&-", ">/dev/full"}) {
        SCOPED_TRACE(redirect);
        QProcess p;
        // After `-c` and the script, the shell takes the next arguments as `$0` and `$1`, so both
        // paths arrive as parameters and need no quoting inside the script. `exec` replaces the
        // shell, which makes the exit status the program's own.
        p.start("/bin/sh", {"-c", QString("exec \"$0\" --config_location \"$1\" ") + redirect, KELMORA_CHECK_BINARY,
                            QString::fromStdString(*r.location)});
        ASSERT_TRUE(p.waitForFinished(60000));
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitCode(), 1) << err;
        EXPECT_NE(err.find("kelmora-check: the result could not be written to standard output"), std::string::npos)
            << err;
    }
}

// The report hides secrets as the reader reads the text: its own lines (a lone CR ends a line in a file, not in a
// download), its own keys (folded: U+212A KELVIN SIGN is a "k"), its own continuation lines; a secret's value is
// hidden wherever else it stands, and after a line the reader rejects nothing more is shown.
TEST(CheckConfigText, EverySecretValueIsHiddenAsTheReaderReadsIt) {
    // Needs neither simulator nor files: text goes in, text comes out, hence a plain TEST without
    // the fixture.
    const std::string head = "[Authentication]\n";
    // The expected texts show three habits worth knowing. Line ends come out as line feeds even
    // where a file used CR alone; a CR inside a downloaded line is printed as a backslash and `r`;
    // and a continuation line keeps its indent and is hidden separately, so the number of lines of
    // a secret stays visible.
    const struct {
        const char *name;
        std::string text;
        LineEnds ends;
        std::string shown;
    } cases[] = {
        {"plain", head + "token_value = abcd\n", LineEnds::Universal, head + "token_value = (hidden)\n"},
        {"letter case", head + "Token_Value=abcd\n", LineEnds::Universal, head + "Token_Value= (hidden)\n"},
        {"continuation lines", head + "password = aaaa\n  bbbb\n\n  cccc\nnext = 1\n", LineEnds::Universal,
         head + "password = (hidden)\n  (hidden)\n\n  (hidden)\nnext = 1\n"},
        {"names with password or secret", head + "spice_password = xxxx\nclient_secret = yyyy\n", LineEnds::Universal,
         head + "spice_password = (hidden)\nclient_secret = (hidden)\n"},
        {"a comment stays", head + "# token_value = commented\n", LineEnds::Universal,
         head + "# token_value = commented\n"},
        {"other keys stay", head + "user = kiosk\ntoken_name = desk\n", LineEnds::Universal,
         head + "user = kiosk\ntoken_name = desk\n"},
        {"CR-only line ends in a file", "[Authentication]\ruser = kiosk\rtoken_value = abcd\r", LineEnds::Universal,
         head + "user = kiosk\ntoken_value = (hidden)\n"},
        {"a stray CR before the key in a file", head + "user = kiosk\n\rtoken_value = abcd\n", LineEnds::Universal,
         head + "user = kiosk\n\ntoken_value = (hidden)\n"},
        {"a lone CR inside a downloaded line", head + "user = kiosk\rtoken_value = abcd\n", LineEnds::Newline,
         head + "user = kiosk\\rtoken_value = abcd\n"}, // the reader's value of `user`, no token
        {"a key with a character that folds to ASCII", head + "to\u212Aen_value = abcd\n", LineEnds::Universal,
         head + "to\u212Aen_value = (hidden)\n"},
        {"a value referred to by another key",
         "[DEFAULT]\nkiosk_id = abcd-efgh\n" + head + "token_value = %(kiosk_id)s\n", LineEnds::Universal,
         "[DEFAULT]\nkiosk_id = (hidden)\n" + head + "token_value = (hidden)\n"},
        {"the rest after a rejected line", head + "token_value = abcd\n[Authentication]\nuser = x\n",
         LineEnds::Universal,
         head + "token_value = (hidden)\n(the rest is not shown: the configuration is not read past this point)\n"},
        {"no header at all", "token_value = abcd\n", LineEnds::Universal,
         "(the rest is not shown: the configuration is not read past this point)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared whole, so the test also fails when too much is hidden or a line is lost, not
        // just when a secret shows.
        EXPECT_EQ(hidesecretsinconfig(c.text, c.ends), c.shown);
    }
}

// The viewer keys a configuration asks for: each key the viewer ignores, misreads or cannot parse, and a smart
// card for a guest without a reader, gives one warning with its fix; a clean policy gives none, and a warning
// does not fail the check.
TEST_F(Check, ViewerKeysThatWouldNotWorkAreWarnedOf) {
    // A guest that passes the smart card check: its arguments hold both `ccid-card-passthru` and
    // `name=smartcard`. The case with `-device usb-ccid` alone has the reader without the card
    // channel and must still be warned of.
    const std::string ccid = "-device usb-ccid -chardev spicevmc,id=ccid,name=smartcard -device "
                             "ccid-card-passthru,chardev=ccid";
    struct Case {
        const char *name;
        std::string group, addl, args; // lines of the group, of [AdditionalParameters]; the guest's `args`
        // In the order in which the rows come, since they are compared by position. An empty list
        // demands that the configuration gives no warning at all.
        std::vector<Expect> warnings;  // what, detail, advice
        // Only the case of monitors in a window sets this to false; the rest rely on the default,
        // because `monitors` would otherwise bring a warning of its own.
        bool fullscreen = true;
    };
    // Where both places set a key, the warning depends on the result. `smartcard = no` with
    // `enable-smartcard = 1` gives two: one for the contradiction, and one because the card is
    // then switched on for a guest without a reader. `usb = off` with `enable-usbredir = 0` agrees
    // and gives none.
    const std::vector<Case> cases = {
        {"clean",
         "usb = auto\nusb_auto_filter = 0x03,-1,-1,-1,0|-1,-1,-1,-1,1\nsmartcard = yes\nmonitors = 1,2\n"
         "clipboard = no\n",
         "enable-usbredir = 1\nusb-filter = 0x03,-1,-1,-1,0|-1,-1,-1,-1,1\nsecure-attention = Ctrl+Alt+End\n", ccid,
         {}},
        {"ignored key", "", "disable-channels = usbredir\n", "", {{"[AdditionalParameters] disable-channels",
                                                                  "reads `disable-channels` and then ignores it",
                                                                  "set `usb = off` or `smartcard = no`"}}},
        {"misspelt key", "", "usb-autoshare = 0\n", "", {{"[AdditionalParameters] usb-autoshare",
                                                         "knows no key `usb-autoshare`",
                                                         "write `enable-usb-autoshare` instead"}}},
        {"unknown key", "", "colour-depth = 16\n", "",
         {{"[AdditionalParameters] colour-depth", "knows no key `colour-depth`", "correct its name"}}},
        {"filter that does not parse", "", "usb-filter = 0x03,-1,-1,-1,0;-1,-1,-1,-1,1\n", "",
         {{"[AdditionalParameters] usb-filter", "cannot parse this filter: rule 1", "joined by |"}}},
        {"monitor mapping in the file", "", "monitor-mapping = 1:2;2:1\n", "",
         {{"[AdditionalParameters] monitor-mapping", "only from its own settings file", "set `monitors`"}}},
        {"clipboard in the file", "", "share-clipboard = false\n", "",
         {{"[AdditionalParameters] share-clipboard", "only from its own settings file", "`clipboard = no`"}}},
        {"smart card without a reader", "smartcard = yes\n", "", "-device usb-ccid",
         {{"[DEFAULT] smart card for 100 (desk100)", "no CCID reader for them (its `args` lack ccid-card-passthru, "
                                                     "name=smartcard)",
           "qm set 100 --args"}}},
        // [AdditionalParameters] wins over the group, both ways.
        {"smart card asked for in the file", "smartcard = no\n", "enable-smartcard = 1\n", "",
         {{"[DEFAULT] devices", "sets `enable-smartcard = 1`, which wins over `smartcard` of the group "
                                "(enable-smartcard = 0)",
           "so that one place decides"},
          {"[DEFAULT] smart card for 100 (desk100)", "no CCID reader", "`smartcard = no`"}}},
        {"smart card switched off in the file", "smartcard = yes\n", "enable-smartcard = 0\n", "",
         {{"[DEFAULT] devices", "`enable-smartcard = 0`, which wins", "remove `enable-smartcard`"}}},
        // The same value in both places decides nothing differently.
        {"the same key in both places", "usb = off\n", "enable-usbredir = 0\n", "", {}},
        {"monitors in a window", "monitors = 2\n", "", "",
         {{"[DEFAULT] monitors", "only in full-screen or kiosk mode", "`fullscreen = yes`"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host->sim.change([&](pvesim::Scenario &sc) {
            // The simulator is shared by all cases, so the arguments of the case before must be
            // cleared first; otherwise a reader set up there would silence a warning here.
            sc.guests[0].config.clear();
            if (!c.args.empty())
                sc.guests[0].config["args"] = c.args;
        });
        // Put just before `[Hosts]`, the group's lines fall at the end of `[Authentication]`,
        // where the reader takes them as keys of that group.
        std::string text = replaced(healthy(), "[Hosts]\n", c.group + "[Hosts]\n");
        text = replaced(text, "[General]\n", std::string("[General]\n") + (c.fullscreen ? "" : "fullscreen = no\n"));
        // Appended as a section of its own, and only when there are lines for it, so the other
        // cases run without the section.
        if (!c.addl.empty())
            text += "[AdditionalParameters]\n" + c.addl;
        const auto rows = runchecks(write(text), quick());
        const std::string table = checktable(rows);
        std::vector<CheckRow> warned;
        for (const CheckRow &row : rows) {
            // A warning tells of a wish that will not be met while the connection itself still
            // works, so no row may turn into a failure.
            EXPECT_NE(row.verdict, Verdict::Fail) << table;
            if (row.verdict == Verdict::Warn)
                warned.push_back(row);
        }
        // Stops on a difference in number, because the loop below indexes both lists. It also
        // catches a warning that nobody expected.
        ASSERT_EQ(warned.size(), c.warnings.size()) << table;
        for (std::size_t i = 0; i < warned.size(); ++i) {
            EXPECT_EQ(warned[i].what, c.warnings[i].what);
            EXPECT_NE(warned[i].detail.find(c.warnings[i].detail), std::string::npos) << warned[i].detail;
            EXPECT_NE(warned[i].advice.find(c.warnings[i].advice), std::string::npos) << warned[i].advice;
            EXPECT_NE(table.find("warn  " + warned[i].what), std::string::npos) << table;
        }
    }
    expectnoticket();
}

// A token that may not read a guest's configuration leaves the smart card unchecked, and says so.
TEST_F(Check, ASmartCardIsNotJudgedWithoutTheGuestsConfiguration) {
    // A refusal of this single request. The pattern ends in `config$`, so other requests about
    // guest 100 are answered as before and the login still succeeds.
    pvesim::Fault forbidden;
    forbidden.status = 403;
    forbidden.message = "Permission check failed (/vms/100, VM.Audit)";
    ASSERT_TRUE(host->sim.setfault("GET", "qemu/100/config$", forbidden));
    const auto rows = runchecks(write(replaced(healthy(), "[Hosts]\n", "smartcard = yes\n[Hosts]\n")), quick());
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [](const CheckRow &r) { return r.what == "[DEFAULT] smart card for 100 (desk100)"; });
    ASSERT_NE(it, rows.end()) << checktable(rows);
    // Neither a warning nor a pass: without the guest's arguments the check cannot know whether
    // there is a reader, and a warning would advise changing a guest that may be set up correctly.
    EXPECT_EQ(it->verdict, Verdict::Skip);
    EXPECT_NE(it->detail.find("may not read the guest's configuration"), std::string::npos) << it->detail;
}

// A large pool is judged on its first virtual machines only, and the rest is named as not checked.
TEST_F(Check, SmartCardsOfALargePoolAreJudgedOnItsFirstGuests) {
    host->sim.change([](pvesim::Scenario &sc) {
        // Adds 21 virtual machines, 200 to 220, to guest 100, which makes 22; guest 101 is a
        // container and does not count. With the first 20 judged, 2 remain, the number looked for
        // below. None of the new ones has `args`, so each one judged gives a warning.
        for (int id = 200; id < 221; ++id) {
            pvesim::Guest g;
            g.vmid = id, g.node = "pve1", g.type = "qemu";
            sc.guests.push_back(g);
        }
    });
    const auto rows = runchecks(write(replaced(healthy(), "[Hosts]\n", "smartcard = yes\n[Hosts]\n")), quick());
    const auto judged = std::count_if(rows.begin(), rows.end(), [](const CheckRow &r) {
        // The blank after `for` keeps the closing row, `smart cards`, out of the count.
        return r.what.rfind("[DEFAULT] smart card for ", 0) == 0 && r.verdict == Verdict::Warn;
    });
    EXPECT_EQ(judged, 20) << checktable(rows);
    ASSERT_FALSE(rows.empty());
    // The note about the rest comes last, after the rows it completes, and is skipped rather than
    // passed, so that a large pool does not look fully checked.
    EXPECT_EQ(rows.back().what, "[DEFAULT] smart cards");
    EXPECT_EQ(rows.back().verdict, Verdict::Skip);
    EXPECT_NE(rows.back().detail.find("not checked for 2 more virtual machines"), std::string::npos)
        << rows.back().detail;
}

// Each group with a policy gets a row saying what its viewer gets; a group without one gets none.
TEST_F(Check, EachGroupsDevicePolicyIsShown) {
    const auto rows = runchecks(write(replaced(healthy(), "[Hosts]\n",
                                               "usb = auto\nusb_auto_filter = -1,-1,-1,-1,1\nmonitors = 2,1\n"
                                               "clipboard = no\nkiosk_escape_keys = no\n[Hosts]\n")),
                                quick());
    const auto it =
        std::find_if(rows.begin(), rows.end(), [](const CheckRow &r) { return r.what == "[DEFAULT] devices"; });
    ASSERT_NE(it, rows.end()) << checktable(rows);
    EXPECT_EQ(it->verdict, Verdict::Ok);
    // Compared whole, because it shows how each key is carried over. `monitors = 2,1` gives the
    // first display to monitor 2 and the second to monitor 1, hence `1:2;2:1`. The hotkeys are
    // listed although kiosk mode is off, and the text says that they have no effect here.
    EXPECT_EQ(it->detail, "connection file: enable-usbredir = 1, enable-usb-autoshare = 1, usb-filter = -1,-1,-1,-1,1; "
                          "viewer settings: monitor-mapping=1:2;2:1, share-clipboard=false; hotkeys off in kiosk "
                          "mode: release-cursor, toggle-fullscreen (the viewer does not run in kiosk mode here)");
    const auto none = runchecks(write(healthy()), quick());
    EXPECT_TRUE(
        std::none_of(none.begin(), none.end(), [](const CheckRow &r) { return r.what == "[DEFAULT] devices"; }));
}

// A group that signs in through its realm gets a row: the realm exists and is OpenID Connect, a fixed port is free,
// and auth-url answers; no browser is opened and no login is sent.
TEST_F(Check, TheSignInRealmIsChecked) {
    host->sim.change([](pvesim::Scenario &sc) {
        // `sso` keeps the type a simulated realm has by default, and the first case expects that
        // to be openid; `corp` is given another type to be refused. The list is assigned, not
        // extended, so the cluster has these two realms and no others.
        pvesim::Realm sso, corp;
        sso.realm = "sso", sso.comment = "Example Login";
        corp.realm = "corp", corp.type = "ldap";
        sc.realms = {sso, corp};
    });
    // Holds its port for the whole test, so the attempt to listen on it in the last case fails
    // reliably.
    test::SilentPort taken;
    // Has no token, as the group signs in through its realm. It ends inside `[Authentication]`, so
    // the keys of a case can be added directly behind it.
    const std::string group = "[General]\n[Authentication]\ntls_ca = " + cafile + "\nauth_sso = yes\n";
    struct Case {
        const char *name;
        std::string keys;
        Verdict verdict;
        std::string detail, advice;
    } cases[] = {
        {"openid", "auth_backend = sso\n", Verdict::Ok,
         "an openid realm; auth-url answers at 127.0.0.1:" + std::to_string(host->port) +
             " with the provider's address http://127.0.0.1:" + std::to_string(host->sim.idpport()) +
             "/authorize (redirect http://127.0.0.1:<any port>/)",
         ""},
        {"unknown realm", "auth_backend = nosuch\n", Verdict::Fail, "the cluster has no realm \"nosuch\"",
         "set `auth_backend` to the id of the cluster's OpenID Connect realm"},
        {"another type", "auth_backend = corp\n", Verdict::Fail, "the realm is of type ldap, not openid",
         "remove `auth_sso`"},
        {"port taken", "auth_backend = sso\nsso_port = " + std::to_string(taken.port) + "\n", Verdict::Fail,
         "cannot listen on 127.0.0.1 port " + std::to_string(taken.port), "set `sso_port` to a port no other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows =
            runchecks(write(group + c.keys + "[Hosts]\n127.0.0.1 = " + std::to_string(host->port) + "\n"), quick());
        // Searched by its beginning, because the row's name goes on with the realm, which differs
        // from case to case.
        const auto it = std::find_if(rows.begin(), rows.end(), [](const CheckRow &r) {
            return r.what.rfind("[DEFAULT] sign-in through realm ", 0) == 0;
        });
        ASSERT_NE(it, rows.end()) << checktable(rows);
        EXPECT_EQ(it->verdict, c.verdict) << checktable(rows);
        EXPECT_NE(it->detail.find(c.detail), std::string::npos) << it->detail;
        EXPECT_NE(it->advice.find(c.advice), std::string::npos) << it->advice;
    }
    // Counted over all four cases: only the first gets as far as asking for the address. An
    // unknown realm, a wrong type or a taken port must stop the check before that request.
    EXPECT_EQ(test::requeststo(host->sim, "POST", "access/openid/auth-url").size(), 1u);
    EXPECT_TRUE(test::requeststo(host->sim, "POST", "access/openid/login").empty());
    // Without the key there is no such row and no such request.
    const auto none = runchecks(write(healthy()), quick());
    EXPECT_TRUE(std::none_of(none.begin(), none.end(),
                             [](const CheckRow &r) { return r.what.find("sign-in") != std::string::npos; }));
    // One request for the list of realms per case, four in all. The count is taken after the
    // healthy run, so it also shows that this run asked for none.
    EXPECT_EQ(test::requeststo(host->sim, "GET", "access/domains").size(), std::size(cases));
    expectnoticket();
}

} // namespace
} // namespace kelmora
