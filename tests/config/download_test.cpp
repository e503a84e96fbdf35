// Configuration downloads against a real HTTPS server on a loopback port with a self-signed certificate.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <httplib.h>

#include "base/settings.h"
#include "config/loadconfig.h"
#include "config/sources.h"
#include "testsupport.h"

namespace kelmora {
namespace {

// The URL goes into the request unaltered, so malformed addresses can be tested too. Verification
// is on by default, and user and password stay unset unless given, which is distinct from an empty
// string.
ConfigRequest httprequest(const std::string &url, bool verify = true, std::optional<std::string> user = std::nullopt,
                          std::optional<std::string> password = std::nullopt) {
    ConfigRequest r;
    r.location = url;
    r.type = "http";
    r.username = std::move(user);
    r.password = std::move(password);
    r.verify = verify;
    return r;
}

// Download failures start with these words and a line break, and the reason follows. An empty body
// is reported under a different heading, as the /empty case shows.
const std::string urlfailed = "Unable to read configuration from URL!\n";
// The title differs from the default "VDI Login", so a test can tell that the download was
// applied. The single host entry h = 8006 ends up in the DEFAULT group with port 8006.
const std::string config = "[General]\ntitle = Downloaded\n[Authentication]\n[Hosts]\nh = 8006\n";

// Each path stands for one kind of answer. Requests are handled off the test's thread, so what
// /auth records is shared under a mutex.
class ConfigServer {
  public:
    explicit ConfigServer(const std::string &dir) : server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str()) {
        server.Get("/ini", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(config, "text/plain; charset=utf-8");
        });
        server.Get("/latin1", [](const httplib::Request &, httplib::Response &res) {
            // 0xDC is the single ISO-8859-1 byte for U+00DC. The literal is split because the b
            // and e that follow are hex digits and would be taken into the escape.
            res.set_content("[General]\ntitle = \xDC"
                            "ber\n[Authentication]\n[Hosts]\n",
                            "text/plain");
        });
        server.Get("/utf8", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("[General]\ntitle = \xC3\x9C"
                            "ber\n[Authentication]\n[Hosts]\n",
                            "text/plain; charset=UTF-8");
        });
        server.Get("/crlf", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("[General]\r\ntitle = a\rb\r\n[Authentication]\r\n[Hosts]\r\n", "text/plain");
        });
        // Keeps the header of the latest request. The text "(none)" tells an absent header from
        // one sent with an empty value.
        server.Get("/auth", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(m);
            ++requests;
            authorization = req.has_header("Authorization") ? req.get_header_value("Authorization") : "(none)";
            res.set_content(config, "text/plain");
        });
        server.Get("/missing", [](const httplib::Request &, httplib::Response &res) {
            res.status = 404;
            res.set_content("<html><body><h1>Not Found</h1></body></html>", "text/html");
        });
        server.Get("/empty",
                   [](const httplib::Request &, httplib::Response &res) { res.set_content("", "text/plain"); });
        server.Get("/hop", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/ini"); });
        server.Get("/tofile",
                   [](const httplib::Request &, httplib::Response &res) { res.set_redirect("file:///etc/passwd"); });
        server.Get("/loop", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/loop"); });
        server.Get("/huge", [](const httplib::Request &, httplib::Response &res) {
            // The filler sits in a comment line. With the section line, the # and the final line
            // break, the body is 12 bytes longer than downloadmaxbytes.
            res.set_content("[General]\n#" + std::string(downloadmaxbytes, 'x') + "\n", "text/plain");
        });
        // Binding before the thread starts means the port picked by the system is already known
        // when url() is called.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Waits at most 10 seconds and then returns either way; the fixture's SetUp checks that
        // the server really runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~ConfigServer() {
        // Stopping ends the listening call so that the join can return. The join is needed before
        // the members go, because destroying a joinable std::thread terminates the program and the
        // handlers use this object.
        server.stop();
        thread.join();
    }
    std::string url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

    httplib::SSLServer server;
    int port = 0;
    std::thread thread;
    // Guards requests and authorization, which handlers write while the test thread reads them.
    std::mutex m;
    int requests = 0;
    std::string authorization;
};

class Download : public test::Fresh {
  protected:
    // One key and certificate serve the whole suite, as making them is slow. Deleting the object
    // also removes the directory.
    static inline QTemporaryDir *certs = nullptr;
    std::unique_ptr<ConfigServer> server;
    std::vector<std::string> messages;

    static void SetUpTestSuite() {
        certs = new QTemporaryDir;
        QProcess openssl;
        openssl.setWorkingDirectory(certs->path());
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                                  "key.pem", "-out", "cert.pem"});
        // False also covers an openssl that never started. Nothing fails here; SetUp notices the
        // missing cert.pem.
        if (!openssl.waitForFinished(60000))
            openssl.kill();
    }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }
    void SetUp() override {
        test::Fresh::SetUp();
        ASSERT_TRUE(QFile::exists(certs->filePath("cert.pem"))) << "openssl made no certificate";
        server = std::make_unique<ConfigServer>(certs->path().toStdString());
        ASSERT_TRUE(server->server.is_running());
    }
    void TearDown() override {
        server.reset();
        test::Fresh::TearDown();
    }
    // Unlike httprequest, this skips certificate checks by default, since most tests are about
    // something else. Clearing first leaves only the messages of this call.
    bool fetch(const std::string &path, bool verify = false, std::optional<std::string> user = std::nullopt,
               std::optional<std::string> password = std::nullopt) {
        messages.clear();
        return test::loadintog(httprequest(server->url(path), verify, user, password), messages);
    }
};

TEST_F(Download, CertificateIsCheckedUnlessIgnored) {
    EXPECT_FALSE(fetch("/ini", true));
    ASSERT_EQ(messages.size(), 1u);
    // The cluster's trust keys do not apply here, so no hint to them either.
    EXPECT_EQ(messages[0], urlfailed + "127.0.0.1 port " + std::to_string(server->port) +
                               ": certificate refused: it is self-signed or issued by an unknown authority");
    // The refused download left the default title in place.
    EXPECT_EQ(G.title, "VDI Login");

    EXPECT_TRUE(fetch("/ini", false));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(G.title, "Downloaded");
    EXPECT_EQ(G.hosts.find("DEFAULT")->hostpool.at(0).port, 8006);
}

TEST_F(Download, BodiesAndRedirects) {
    const std::string at = "127.0.0.1 port " + std::to_string(server->port) + ": ";
    struct {
        const char *path;
        bool ok;
        std::string result; // G.title, or the message (a prefix when it ends with "...")
    } cases[] = {
        {"/latin1", true, "\u00dcber"}, // a text type without charset is ISO-8859-1
        {"/utf8", true, "\u00dcber"},   // the named charset, not ISO-8859-1
        {"/crlf", true, "a\rb"},        // a lone CR is no line end in a download
        {"/hop", true, "Downloaded"},
        {"/missing", false,
         urlfailed + "line 1: text before the first section header (the server answered 404 Not Found)"},
        {"/empty", false, "Unable to read supplied configuration:\nNo `General` section defined!"},
        {"/tofile", false, urlfailed + "..."},
        {"/loop", false, urlfailed + at + "Maximum (30) redirects followed"},
        {"/huge", false, urlfailed + at + "the answer is larger than 4194304 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Without this a title could survive from the case before: /latin1 and /utf8 expect the
        // same one.
        resetsettings();
        EXPECT_EQ(fetch(c.path), c.ok);
        // A failing case needs a result of at least three characters, because the check for the
        // trailing dots subtracts 3 from its length.
        if (c.ok) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(G.title, c.result);
        } else if (c.result.substr(c.result.size() - 3) == "...") {
            ASSERT_EQ(messages.size(), 1u);
            // A prefix match: for /tofile the dots are cut off and urlfailed remains. The size
            // check after it demands some reason beyond that.
            EXPECT_EQ(messages[0].rfind(c.result.substr(0, c.result.size() - 3), 0), 0u) << messages[0];
            EXPECT_GT(messages[0].size(), urlfailed.size()) << "the reason is missing";
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{c.result});
        }
    }
}

TEST_F(Download, BasicAuthOnlyWithBothValuesInLatin1) {
    // Takes bytes already in ISO-8859-1, so the expected header does not depend on the conversion
    // under test.
    auto basic = [](const std::string &latin1) {
        return "Basic " + QByteArray::fromStdString(latin1).toBase64().toStdString();
    };
    // The first password contains a colon, which is allowed because only the first colon separates
    // user from password. A missing or an empty value on either side means no header at all, yet
    // the download still succeeds.
    struct {
        std::optional<std::string> user, password;
        std::string header;
    } cases[] = {
        {"j\u00fcrgen", "p\u00e4ss:w\u00f6rd", basic("j\xFCrgen:p\xE4ss:w\xF6rd")},
        {"alice", std::nullopt, "(none)"},
        {std::nullopt, "secret", "(none)"},
        {"", "secret", "(none)"},
        {"alice", "", "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        ASSERT_TRUE(fetch("/auth", false, c.user, c.password)) << (messages.empty() ? "" : messages[0]);
        std::lock_guard lock(server->m);
        EXPECT_EQ(server->authorization, c.header);
    }
}

TEST_F(Download, CredentialsOutsideLatin1AreNeverSent) {
    const std::string tail = " holds a character outside ISO-8859-1, which basic authentication cannot send; "
                             "nothing was sent";
    // U+20AC and U+0141 both lie above U+00FF, the last character of ISO-8859-1. The message names
    // whichever value holds the character.
    EXPECT_FALSE(fetch("/auth", false, "alice", "\u20ac100"));
    EXPECT_EQ(messages, std::vector<std::string>{urlfailed + "the password" + tail});
    EXPECT_FALSE(fetch("/auth", false, "\u0141ukasz", "secret"));
    EXPECT_EQ(messages, std::vector<std::string>{urlfailed + "the user name" + tail});
    std::lock_guard lock(server->m);
    // The server is new for each test, so zero proves that neither attempt reached /auth.
    EXPECT_EQ(server->requests, 0);
}

// None of these addresses leads to the fixture's server. The reasons vary, so the loop asks only
// for the common heading and some text after it.
TEST_F(Download, UnreachableOrMalformedUrl) {
    for (const std::string &url :
         {std::string("https://127.0.0.1:1/ini"), std::string("not a url"), std::string("ftp://127.0.0.1/ini"),
          std::string("127.0.0.1:1/ini"), std::string("file:///etc/kelmora/kelmora.ini")}) {
        SCOPED_TRACE(url);
        messages.clear();
        EXPECT_FALSE(test::loadintog(httprequest(url), messages));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind(urlfailed, 0), 0u);
        EXPECT_GT(messages[0].size(), urlfailed.size());
    }
    // A host name without a scheme gets one exact message, with no scheme assumed for it.
    messages.clear();
    EXPECT_FALSE(test::loadintog(httprequest("example.invalid/kelmora.ini"), messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], urlfailed + "the URL must begin with http:// or https://");
}

} // namespace
} // namespace kelmora
