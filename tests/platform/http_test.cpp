/*
 * Exercises the HTTP transport against servers on loopback ports: a plain HTTP one for statuses,
 * time-outs and redirects, the cluster simulator over TLS for trust settings, and a pair of HTTPS
 * servers for a redirect between hosts. A request goes through HttpClient::perform and comes back
 * either as an answer with status and body or as a failure with a kind and a text, and the tests
 * judge both. The failure texts are checked without a network, from error values filled in by
 * hand. Where a test keeps one client for several requests, their order matters, because
 * connections kept from earlier requests can serve later ones.
 */
#include "platform/http.h"

#include <chrono>
#include <thread>
#include <string>
#include <string_view>

#include <cerrno>

#include <curl/curl.h>
#include <httplib.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include "pvesim/pvesim.h"
#include "tlsfixture.h"

namespace kelmora {
namespace {

// A plain HTTP server on a loopback port for the transport's own cases.
class HttpServer {
  public:
    // Registers the routes, binds, then listens on a thread of its own. Waiting for is_running
    // before returning means that a test can send its first request at once, and that the
    // destructor's stop meets a server which is already listening.
    HttpServer() {
        // ReusesOneConnection sends five requests over a single connection. A server limit below
        // that would close the connection midway and force the client to open another.
        server.set_keep_alive_max_count(1000);
        // An error status with a JSON body. The handler sets the number alone, so the reason
        // phrase that the test reads comes from the status line httplib writes for 401.
        server.Get("/reason", [](const httplib::Request &, httplib::Response &res) {
            res.status = 401;
            res.set_content("{\"data\":null}", "application/json;charset=UTF-8");
        });
        server.Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(100000, 'x'), "text/plain; charset=utf-8");
        });
        // Withholds the answer for up to 10 s, well past the 1 s read limit the test sets. The
        // predicate also covers a release that comes before the wait begins, and spurious
        // wake-ups.
        server.Get("/stall", [this](const httplib::Request &, httplib::Response &res) {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
            res.set_content("late", "text/plain");
        });
        // Redirects to schemes that the transport refuses, whether or not its libcurl was built with them.
        for (const char *scheme : {"file:///etc/passwd", "ftp://127.0.0.1/x", "ldap://127.0.0.1/x", "gopher://x/"})
            server.Get("/to" + std::string(scheme, std::string_view(scheme).find(':')),
                       [scheme](const httplib::Request &, httplib::Response &res) { res.set_redirect(scheme); });
        server.Get("/hop", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/echo"); });
        // Answers with the Authorization header it received, so a test can read back the
        // credentials as sent. Without credentials the body is empty but the request still
        // succeeds, which suits tests that need any answer at all.
        server.Get("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.get_header_value("Authorization"), "text/plain");
        });
        // Returns the form body byte for byte. The content type is the answer's own and is fixed
        // here, whatever type the request carried.
        server.Post("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.body, "application/x-www-form-urlencoded");
        });
        // Binding is separate from listening so that the port is known before the thread starts;
        // url() builds its addresses from it.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The order matters: stalled handlers are released first, then the server is stopped, then its
    // thread is joined. A handler still waiting in /stall would otherwise hold up the join until
    // its 10 s are over.
    ~HttpServer() {
        {
            // The flag changes under the mutex the handler waits with. Otherwise a handler that
            // had just found it false, but was not yet asleep, could miss the notification.
            std::lock_guard lock(m);
            released = true;
        }
        cv.notify_all();
        server.stop();
        thread.join();
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m and set once, by the destructor.
    bool released = false;
};

HttpRequest request(const std::string &url, const std::string &method = "GET") {
    HttpRequest rq;
    rq.url = url;
    rq.method = method;
    return rq;
}

TEST(HttpTransport, KeepsStatusReasonAndBodyOfErrorAnswers) {
    HttpServer s;
    HttpClient c;
    auto r = c.perform(request(s.url("/reason")));
    // A 401 is an answer as far as the transport is concerned, so the result holds a value;
    // failures are for transfers that brought no usable answer.
    ASSERT_TRUE(r) << r.failure.text;
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->reason, "Unauthorized");
    EXPECT_EQ(r->body, "{\"data\":null}");
    EXPECT_EQ(r->contenttype, "application/json;charset=UTF-8");
}

TEST(HttpTransport, ReusesOneConnection) {
    HttpServer s;
    HttpClient c;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(c.perform(request(s.url("/echo"))));
    EXPECT_EQ(c.connections(), 1);
}

TEST(HttpTransport, FailureKinds) {
    HttpServer s;
    HttpClient c;
    // A body over the cap is refused rather than kept.
    HttpRequest big = request(s.url("/big"));
    // The route sends 100000 bytes, a hundred times this cap.
    big.maxbytes = 1000;
    auto r = c.perform(big);
    ASSERT_FALSE(r);
    EXPECT_NE(r.failure.text.find("larger than 1000 bytes"), std::string::npos);

    // Connected, no answer: a read time-out, not a connect time-out; also on a reused connection.
    HttpRequest stall = request(s.url("/stall"));
    stall.read_ms = 1000;
    for (const bool reused : {false, true}) {
        // A new client on each pass, so the first pass has no kept connection to pick up. The
        // second pass first fetches /echo, and the stalled request then finds a connection already
        // open: no connect takes place during that transfer, yet its time-out must still be told
        // as a read time-out.
        HttpClient fresh;
        if (reused) {
            ASSERT_TRUE(fresh.perform(request(s.url("/echo"))));
        }
        r = fresh.perform(stall);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure.kind, FailureKind::ReadTimeout) << (reused ? "reused" : "new") << " connection";
    }

    // Nothing listens on the port any more.
    HttpClient c2;
    HttpRequest refused = request("http://127.0.0.1:1/");
    r = c2.perform(refused);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure.kind, FailureKind::Connection);
}

TEST(HttpTransport, RedirectsOnlyToHttp) {
    HttpServer s;
    HttpClient c;
    HttpRequest rq;
    for (const std::string scheme : {"file", "ftp", "ldap", "gopher"}) {
        SCOPED_TRACE(scheme);
        rq = request(s.url("/to" + scheme));
        // Following is switched on, so that the refusal is owed to the target's scheme and not to
        // redirects being left alone.
        rq.follow = true;
        auto r = c.perform(rq);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure.kind, FailureKind::Connection);
        // Named by the server that redirected, never by the unfollowed URL's empty host.
        const std::string told = "127.0.0.1 port " + std::to_string(s.port) +
                                 ": redirected to a URL that is neither http nor https, which is not followed (";
        // libcurl's own words follow, which depend on the protocols it was built with
        EXPECT_EQ(r.failure.text.rfind(told, 0), 0u) << r.failure.text;
        EXPECT_EQ(r.failure.host, "127.0.0.1") << "the host is named apart from the text too";
    }
    // Only the URL changes: rq still has follow set from the last pass of the loop. The 200 is
    // therefore that of /echo, reached through /hop, and not the redirect's own status.
    rq.url = s.url("/hop");
    auto r = c.perform(rq);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(HttpTransport, PostsFormBodiesAndBasicAuth) {
    HttpServer s;
    HttpClient c;
    HttpRequest rq = request(s.url("/echo"), "POST");
    // The reserved characters sit inside the values on purpose. Left bare, the & and = in "p&=%"
    // would split the password into further fields; encoded it travels as p%26%3D%25, and the
    // space becomes %20 rather than a plus sign.
    rq.body = formencode({{"username", "a b@pve"}, {"password", "p&=%"}});
    auto r = c.perform(rq);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "username=a%20b%40pve&password=p%26%3D%25");
    EXPECT_EQ(r->contenttype, "application/x-www-form-urlencoded");

    HttpRequest auth = request(s.url("/echo"));
    auth.username = "u:1";
    auth.password = "p";
    r = c.perform(auth);
    ASSERT_TRUE(r);
    // Basic authentication encodes name, colon and password as one string, here "u:1:p": "dTox" is
    // "u:1" and "OnA=" is ":p". A transport that split the name at its own colon would send
    // something else.
    EXPECT_EQ(r->body, "Basic dToxOnA="); // user "u:1", password "p": the colon in the name survives
}

// What a person reads for each way a transfer can fail: the kind, the host and port, and the cause in words.
TEST(HttpTransport, FailureTextsNameHostPortAndCause) {
    // Thirty-two bytes in hex, the length of a SHA-256 digest. The refusal texts must repeat it
    // unchanged.
    const std::string fp = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
                           "67:89";
    // One row is a hand-made transfer error and the complete text expected for it, kind included.
    // Connect time-outs wrap their text in parentheses, while the other kinds put it after a
    // colon.
    struct Case {
        const char *name;
        TransportError e;
        std::string shown; // error_full
    };
    // Gives the error a host, a port and all three time limits, so a row states just what sets it
    // apart. The limits return in the texts as seconds: 3000 ms reads "3 s", 35000 ms "35 s". In
    // the time-out rows, connected goes with a read time-out and its absence with a connect
    // time-out.
    auto err = [](int code, std::string detail = "", bool connected = false) {
        TransportError e;
        e.code = code, e.detail = std::move(detail), e.connected = connected;
        e.host = "pve1.example.com", e.port = 8006;
        e.connect_ms = 3000, e.read_ms = 35000, e.total_ms = 120000;
        return e;
    };
    // Takes the error by value and returns the edited copy, which lets a row set extra fields
    // inside the table's initializer.
    auto with = [](TransportError e, auto edit) {
        edit(e);
        return e;
    };
    const std::string at = "pve1.example.com port 8006: ";
    const Case cases[] = {
        {"refused", with(err(CURLE_COULDNT_CONNECT), [](auto &e) { e.oserrno = ECONNREFUSED; }),
         "ConnectionError: " + at + "connection refused (nothing is listening on that port)"},
        {"no route", with(err(CURLE_COULDNT_CONNECT), [](auto &e) { e.oserrno = EHOSTUNREACH; }),
         "ConnectionError: " + at + "no route to the host (host unreachable)"},
        {"network unreachable", with(err(CURLE_COULDNT_CONNECT), [](auto &e) { e.oserrno = ENETUNREACH; }),
         "ConnectionError: " + at + "no route to the host's network (network unreachable)"},
        {"name not found", err(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: pve1.example.com"),
         "ConnectionError: " + at + "host name not found (the name lookup failed)"},
        {"silent host", err(CURLE_OPERATION_TIMEDOUT, "Failed to connect to pve1 port 8006 after 3001 ms"),
         "ConnectTimeout(" + at + "no answer within 3 s (connect time-out))"},
        {"TLS never answered",
         with(err(CURLE_OPERATION_TIMEDOUT, "SSL connection timeout"), [](auto &e) { e.connect_ms = 500; }),
         "ConnectTimeout(" + at + "the TLS handshake did not finish within 0.5 s (connect time-out))"},
        {"no answer", err(CURLE_OPERATION_TIMEDOUT, "Operation too slow. Less than 1 bytes/sec", true),
         "ReadTimeout: " + at + "connected, but no answer for 35 s (read time-out)"},
        {"answer too slow as a whole",
         err(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 120001 milliseconds with 5 bytes received", true),
         "ReadTimeout: " + at + "the answer did not arrive in full within 120 s (time-out)"},
        {"closed without answer", err(CURLE_GOT_NOTHING, "Empty reply from server", true),
         "ConnectionError: " + at + "the connection broke: it was closed without an answer"},
        {"reset", err(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", true),
         "ConnectionError: " + at + "the connection broke (Recv failure: Connection reset by peer)"},
        {"plain HTTP port", err(CURLE_SSL_CONNECT_ERROR, "error:0A00010B:SSL routines::wrong version number"),
         "ConnectionError: " + at +
             "the TLS handshake failed: that port does not speak HTTPS (error:0A00010B:SSL routines::wrong version "
             "number)"},
        {"self-signed",
         with(err(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate"),
              [](auto &e) { e.verifyresult = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT; }),
         "ConnectionError: " + at + "certificate refused: it is self-signed or issued by an unknown authority"},
        {"unknown authority, with what helps",
         with(err(CURLE_PEER_FAILED_VERIFICATION),
              [](auto &e) {
                  // The next row has this same verify result. With no CA file set, the text speaks
                  // of an unknown authority and appends the hint after a semicolon.
                  e.verifyresult = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
                  e.untrustedhint = "set `tls_ca`";
              }),
         "ConnectionError: " + at + "certificate refused: it is self-signed or issued by an unknown authority; set `tls_ca`"},
        {"another CA",
         with(err(CURLE_PEER_FAILED_VERIFICATION),
              [](auto &e) {
                  e.verifyresult = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
                  // The CA file is what turns the same verify result into a different text: the
                  // certificate is now measured against that file, so the message names `tls_ca`
                  // and the path.
                  e.cafile = "/etc/kelmora/pve-root-ca.pem";
              }),
         "ConnectionError: " + at + "certificate refused: it is not issued by a CA in `tls_ca` (/etc/kelmora/pve-root-ca.pem)"},
        {"expired",
         with(err(CURLE_PEER_FAILED_VERIFICATION), [](auto &e) { e.verifyresult = X509_V_ERR_CERT_HAS_EXPIRED; }),
         "ConnectionError: " + at + "certificate refused: it has expired"},
        {"not yet valid",
         with(err(CURLE_PEER_FAILED_VERIFICATION), [](auto &e) { e.verifyresult = X509_V_ERR_CERT_NOT_YET_VALID; }),
         "ConnectionError: " + at + "certificate refused: it is not valid yet (is this computer's clock right?)"},
        {"name mismatch found by libcurl",
         with(err(CURLE_PEER_FAILED_VERIFICATION,
                  "SSL: no alternative certificate subject name matches target host name 'pve1.example.com'"),
              [](auto &e) { e.verifyresult = X509_V_ERR_UNSPECIFIED; }),
         "ConnectionError: " + at + "certificate refused: it is not issued for the name pve1.example.com"},
        {"name mismatch found by OpenSSL",
         with(err(CURLE_PEER_FAILED_VERIFICATION), [](auto &e) { e.verifyresult = X509_V_ERR_HOSTNAME_MISMATCH; }),
         "ConnectionError: " + at + "certificate refused: it is not issued for the name pve1.example.com"},
        {"fingerprint not listed",
         with(err(CURLE_PEER_FAILED_VERIFICATION),
              [&](auto &e) {
                  // OpenSSL reserves this result for a refusal by the application's own check.
                  // Beside a fingerprint it adds no second cause, so the text stops after
                  // `tls_fingerprint`.
                  e.verifyresult = X509_V_ERR_APPLICATION_VERIFICATION;
                  e.fingerprint = fp;
              }),
         "ConnectionError: " + at + "certificate refused: its SHA-256 fingerprint " + fp +
             " is not listed in `tls_fingerprint`"},
        {"fingerprint not listed, CA file refuses too",
         with(err(CURLE_PEER_FAILED_VERIFICATION),
              [&](auto &e) {
                  // Here the verify result is a cause of its own, so both are told: the unlisted
                  // fingerprint first, then the expiry. The CA file's path stays out of the text,
                  // since expiry does not depend on it.
                  e.verifyresult = X509_V_ERR_CERT_HAS_EXPIRED;
                  e.fingerprint = fp;
                  e.cafile = "/etc/kelmora/pve-root-ca.pem";
              }),
         "ConnectionError: " + at + "certificate refused: its SHA-256 fingerprint " + fp +
             " is not listed in `tls_fingerprint`, and it has expired"},
        {"body over the cap", with(err(CURLE_WRITE_ERROR, "Failure writing output", true), [](auto &e) {
             // The code is the same write error as in the last row, because libcurl reports it
             // whenever the receiver stops taking data. A non-zero toolarge selects the text about
             // the cap in place of libcurl's words.
             e.toolarge = 4194304;
         }),
         "ConnectionError: " + at + "the answer is larger than 4194304 bytes"},
        {"a redirect to another scheme", err(CURLE_UNSUPPORTED_PROTOCOL, "Protocol \"ftp\" not supported"),
         "ConnectionError: " + at +
             "redirected to a URL that is neither http nor https, which is not followed (Protocol \"ftp\" not "
             "supported)"},
        {"anything else: libcurl's words", err(CURLE_WRITE_ERROR, "Failure writing output to destination"),
         "ConnectionError: " + at + "Failure writing output to destination"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole text, so a change of wording in the transport has to be made in the
        // table as well.
        EXPECT_EQ(error_full(transportfailure(c.e)), c.shown);
    }
    // An IPv6 address is bracketed, however it came.
    EXPECT_EQ(hostprefix("::1", 8006), "[::1] port 8006: ");
    EXPECT_EQ(hostprefix("[::1]", 8006), "[::1] port 8006: ");
}

// A fingerprint is checked in the handshake, before the request goes out; and a connection made under one set
// of trust settings never serves a request made under another.
TEST(HttpTransport, TrustSettingsDecideInTheHandshakeAndStayWithTheirConnection) {
    const auto &p = test::pki();
    pvesim::Scenario sc;
    sc.certpem = p.node.certpem, sc.keypem = p.node.keypem;
    sc.authdelay = 0.01; // the request carries no credentials: a 401 is its answer
    pvesim::Simulator sim(sc);
    const int port = sim.start();
    ASSERT_GT(port, 0) << sim.error();
    // Both are fingerprints of real certificates, so the wrong one is refused for not matching and
    // not for its form.
    const std::string right = test::pemfingerprint(p.node.certpem), wrong = test::pemfingerprint(p.otherca.certpem);
    // An empty fingerprint would make the expectations for a named and an unnamed certificate the
    // same below.
    ASSERT_FALSE(right.empty());

    // The steps run in this order on one client, and neighbours differ on purpose. The first is
    // accepted and may leave a connection open; the second lists only the wrong fingerprint and
    // must be refused all the same, which fails if that connection is reused. The last four do the
    // same for noting: a certificate is named once asked for, still named on a reused connection,
    // and no longer named when the next request does not ask.
    struct Step {
        const char *name;
        std::string cafile;
        std::vector<std::string> fingerprints;
        std::string refusal; // empty: answered
        bool verify = true, note = false;
        bool shown = true; // the client names the certificate the handshake showed
    } steps[] = {
        {"listed fingerprint", "", {wrong, right}, ""},
        {"unlisted fingerprint on the same client", "", {wrong},
         "127.0.0.1 port " + std::to_string(port) + ": certificate refused: its SHA-256 fingerprint " + right +
             " is not listed in `tls_fingerprint`"},
        {"listed again", "", {right}, ""},
        {"the cluster's CA", p.cafile, {}, ""},
        {"another CA", p.othercafile, {},
         "127.0.0.1 port " + std::to_string(port) + ": certificate refused: it is not issued by a CA in `tls_ca` (" +
             p.othercafile + ")"},
        {"the system's CAs", "", {},
         "127.0.0.1 port " + std::to_string(port) +
             ": certificate refused: it is self-signed or issued by an unknown authority"},
        // Unchecked, the certificate is named only when asked for.
        {"unchecked", "", {}, "", false, false, false},
        {"unchecked, noted", "", {}, "", false, true, true},
        {"unchecked, noted, the connection reused", "", {}, "", false, true, true},
        {"unchecked again", "", {}, "", false, false, false},
    };
    HttpClient c;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        HttpRequest rq = request("https://127.0.0.1:" + std::to_string(port) + "/api2/json/version");
        rq.cainfo = step.cafile;
        rq.fingerprints = step.fingerprints;
        rq.verify = step.verify;
        rq.notecertificate = step.note;
        // The simulator's own count shows whether a request arrived: one more after an accepted
        // step, unchanged after a refused one. The client's result alone could not tell a refusal
        // in the handshake from one made after sending.
        const long before = sim.requests();
        auto r = c.perform(rq);
        // Checked for refused steps too: the handshake has shown the certificate by then, so its
        // fingerprint is known although the connection was not used.
        EXPECT_EQ(c.certificate(), step.shown ? right : std::string());
        if (step.refusal.empty()) {
            ASSERT_TRUE(r) << r.failure.text;
            EXPECT_EQ(sim.requests(), before + 1);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.failure.kind, FailureKind::Connection);
            EXPECT_EQ(r.failure.text, step.refusal);
            EXPECT_EQ(sim.requests(), before) << "not a byte of the request went out";
        }
    }
}

// A redirect to another host is judged by that host's name: the certificate there need not name the first one.
TEST(HttpTransport, ARedirectedRequestChecksTheNameOfTheHostItGoesTo) {
    const auto &p = test::pki();
    // Signed by the same CA as the first server's certificate, so the CA check passes on both hops
    // and the name is all that can decide.
    pvesim::crypto::CertOptions named;
    named.cn = "localhost";
    named.altnames = "DNS:localhost"; // not 127.0.0.1
    named.ca = false;
    // Static, so the identity is made once per process even if the test is repeated.
    static const pvesim::crypto::Identity there = pvesim::crypto::makeidentity(named, &p.ca);
    httplib::SSLServer target(p.write("there.pem", there.certpem).c_str(), p.write("there.key", there.keypem).c_str());
    target.Get("/version", [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
    // Bound before the first server's route is set up, because that route captures this port by
    // value for its redirect.
    const int targetport = target.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { target.listen_after_bind(); });
    httplib::SSLServer first(p.write("node.pem", p.node.certpem).c_str(), p.write("node.key", p.node.keypem).c_str());
    first.Get("/go", [targetport](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("https://localhost:" + std::to_string(targetport) + "/version");
    });
    const int firstport = first.bind_to_any_port("127.0.0.1");
    std::thread redirecting([&] { first.listen_after_bind(); });
    while (!target.is_running() || !first.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    HttpRequest rq = request("https://127.0.0.1:" + std::to_string(firstport) + "/go");
    rq.cainfo = p.cafile;
    rq.follow = true;
    HttpClient c;
    auto r = c.perform(rq);
    // Both servers are stopped and their threads joined before any assertion. A failing ASSERT
    // returns from the test at once, and destroying a thread that is still joinable ends the whole
    // process.
    first.stop();
    target.stop();
    redirecting.join();
    serving.join();
    ASSERT_TRUE(r) << r.failure.text;
    EXPECT_EQ(r->body, "ok");
}

} // namespace
} // namespace kelmora
