// The last configuration that loaded, kept for a kiosk whose configuration server is down: against a real HTTPS
// server on a loopback port that is stopped, started again and made to serve other texts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <httplib.h>

#include "base/settings.h"
#include "config/keptconfig.h"
#include "config/loadconfig.h"
#include "config/sources.h"
#include "testsupport.h"

namespace kelmora {
namespace {

const std::string token = "kept-token-secret-5b1f";
const std::string v1 = "[General]\ntitle = Version one\nconfig_max_age = 7d\n[Authentication]\nuser = kiosk\n"
                       "token_name = desk\ntoken_value = " +
                       token + "\n[Hosts]\nh = 8006\n";
const std::string v2 = "[General]\ntitle = Version two\nconfig_max_age = 1d\n[Authentication]\n[Hosts]\nh = 8006\n";
const std::string v2broken = "[General]\ntitle = Broken two\nconfig_max_age = 1d\nkiosk = maybe\n"
                             "[Authentication]\n[Hosts]\nh = 8006\n";
const std::string notopting = "[General]\ntitle = Not kept\n[Authentication]\n[Hosts]\nh = 8006\n";
const std::string basicuser = "cfg-user-7", basicpassword = "cfg-basic-pw-9Xq";

// One HTTPS server whose answer the test sets; it can be stopped and started again on the same port.
class Server {
  public:
    explicit Server(const std::string &dir) : dir_(dir) { start(0); }
    ~Server() { stop(); }
    void serve(const std::string &body, int status = 200) {
        std::lock_guard lock(m_);
        body_ = body, status_ = status;
    }
    void start(int port) {
        server_ = std::make_unique<httplib::SSLServer>((dir_ + "/cert.pem").c_str(), (dir_ + "/key.pem").c_str());
        server_->Get("/ini", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard lock(m_);
            res.status = status_;
            res.set_content(body_, "text/plain; charset=utf-8");
        });
        port_ = port ? (server_->bind_to_port("127.0.0.1", port) ? port : -1) : server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void stop() {
        if (!server_)
            return;
        server_->stop();
        thread_.join();
        server_.reset();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/ini"; }
    int port() const { return port_; }

  private:
    std::string dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    std::mutex m_;
    std::string body_ = v1;
    int status_ = 200;
    int port_ = -1;
};

class Kept : public test::Fresh {
  protected:
    static inline QTemporaryDir *certs = nullptr;
    QTemporaryDir cache;
    std::unique_ptr<Server> server;
    std::vector<std::string> messages;
    long long now = 1'800'000'000;

    static void SetUpTestSuite() {
        certs = new QTemporaryDir;
        QProcess openssl;
        openssl.setWorkingDirectory(certs->path());
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                       "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                       "key.pem", "-out", "cert.pem"});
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
        loaderhooks().cachefolder = [this] { return cache.path().toStdString(); };
        loaderhooks().now = [this] { return now; };
        server = std::make_unique<Server>(certs->path().toStdString());
    }
    void TearDown() override {
        server.reset();
        resetloaderhooks();
        test::Fresh::TearDown();
    }
    ConfigRequest request() const {
        ConfigRequest r;
        r.type = "http";
        r.location = server->url();
        r.username = basicuser;
        r.password = basicpassword;
        r.verify = false;
        return r;
    }
    bool load() {
        messages.clear();
        resetsettings();
        return test::loadintog(request(), messages);
    }
    std::string keptpath() const { return keptconfigpath(cache.path().toStdString(), server->url(), basicuser); }
    std::string keptbytes() const {
        QFile f(QString::fromStdString(keptpath()));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // The download's own error while the server is stopped.
    void expectdownloaderror() {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("Unable to read configuration from URL!\n", 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find("connection refused"), std::string::npos) << messages[0];
    }
};

TEST_F(Kept, AnOptedInTextIsKeptPrivatelyAndCarriesAKioskThroughAnOutage) {
    ASSERT_TRUE(load()) << messages.back();
    EXPECT_EQ(G.title, "Version one");
    EXPECT_EQ(G.config_max_age, 7 * 86400);
    EXPECT_FALSE(G.config_kept_from);

    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(keptpath().c_str(), &file), 0) << "nothing kept at " << keptpath();
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((cache.path().toStdString() + "/kelmora").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const std::string bytes = keptbytes();
    EXPECT_NE(bytes.find(v1), std::string::npos) << "the copy holds what the server served";
    for (const std::string &secret : {basicuser, basicpassword, std::string("127.0.0.1")})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << "the copy holds " << secret;
    EXPECT_TRUE(QDir(cache.path() + "/kelmora").entryList(QDir::Files | QDir::Hidden).size() == 1)
        << "no temporary file is left";

    server->stop();
    now += 6 * 86400;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load()) << messages.back();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(G.title, "Version one");
    ASSERT_TRUE(G.config_kept_from);
    EXPECT_EQ(*G.config_kept_from, now - 6 * 86400);
    EXPECT_TRUE(messages.empty()) << "the kiosk is not stopped by a message box";
    EXPECT_NE(err.find("the configuration server could not be reached ("), std::string::npos) << err;
    EXPECT_NE(err.find("starting from the configuration kept from " + localminute(*G.config_kept_from)),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(basicpassword), std::string::npos);
}

// What is kept is the decoded text, which can be longer than the download: bytes that are no UTF-8 become
// three-byte replacement characters. Such a copy is read back like any other.
TEST_F(Kept, ACopyLongerThanItsDownloadIsReadBack) {
    server->serve("[General]\ntitle = Long\nconfig_max_age = 7d\n# " + std::string(2u << 20, '\xFF') +
                  "\n[Authentication]\n[Hosts]\nh = 8006\n");
    ASSERT_TRUE(load()) << messages.back();
    ASSERT_GT(keptbytes().size(), std::size_t(5) << 20) << "the decoded text is what is kept";
    server->stop();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load()) << messages.back();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(G.title, "Long");
    EXPECT_TRUE(G.config_kept_from);
}

TEST_F(Kept, AnOverAgeOrDamagedCopyIsRefusedWithTheDownloadsError) {
    ASSERT_TRUE(load()) << messages.back();
    const std::string good = keptbytes();
    server->stop();
    struct Case {
        const char *name;
        long long age;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"one second past its maximum age", 7 * 86400 + 1, [](std::string b) { return b; }},
        {"dated a day in the future", -86400, [](std::string b) { return b; }},
        {"a changed value", 60, [](std::string b) { return b.replace(b.find("Version one"), 7, "Version two"); }},
        {"a changed date", 60, [](std::string b) { return b.replace(b.find("fetched 1"), 9, "fetched 2"); }},
        {"a changed maximum age", 60, [](std::string b) { return b.replace(b.find("max-age 6"), 9, "max-age 9"); }},
        {"cut short", 60, [](std::string b) { return b.substr(0, b.size() - 5); }},
        {"no header", 60, [](std::string) { return v1; }},
        // Larger than any copy Kelmora writes: refused after a bounded read, not read whole.
        {"too large", 60, [](std::string b) { return b + std::string(13u << 20, '#'); }},
    };
    const long long fetched = now;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(QString::fromStdString(keptpath()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const std::string bytes = c.damage(good);
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        f.close();
        now = fetched + c.age;
        EXPECT_FALSE(load());
        expectdownloaderror();
        EXPECT_FALSE(G.config_kept_from);
    }
    // A FIFO in the copy's place is not read (it would never end): the download's error, at once.
    QFile::remove(QString::fromStdString(keptpath()));
    ASSERT_EQ(::mkfifo(keptpath().c_str(), 0600), 0);
    now = fetched + 60;
    EXPECT_FALSE(load());
    expectdownloaderror();
    QFile::remove(QString::fromStdString(keptpath()));
    // The same copy, undamaged and in time, is taken.
    {
        QFile f(QString::fromStdString(keptpath()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(good.data(), static_cast<qint64>(good.size()));
    }
    now = fetched + 7 * 86400;
    EXPECT_TRUE(load()) << messages.back();
}

TEST_F(Kept, ANewTextReplacesTheCopyOnlyOnceItLoads) {
    ASSERT_TRUE(load()) << messages.back();
    // A text that does not load is the server's answer, told as it is; the copy stays as it was.
    server->serve(v2broken);
    EXPECT_FALSE(load());
    EXPECT_FALSE(G.config_kept_from);
    EXPECT_NE(keptbytes().find("Version one"), std::string::npos);
    // A gateway that cannot reach the server lets the copy stand in, even with a body that would load.
    server->serve(v2, 503);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load()) << messages.back();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(the server answered 503)"), std::string::npos);
    EXPECT_EQ(G.title, "Version one");

    server->serve(v2);
    ASSERT_TRUE(load()) << messages.back();
    EXPECT_EQ(G.title, "Version two");
    EXPECT_FALSE(G.config_kept_from);
    EXPECT_NE(keptbytes().find("Version two"), std::string::npos);
    EXPECT_EQ(keptbytes().find(token), std::string::npos) << "the old copy is gone";

    // A text that no longer opts in takes the copy with it; during the next outage nothing stands in.
    server->serve(notopting);
    ASSERT_TRUE(load()) << messages.back();
    EXPECT_EQ(G.title, "Not kept");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keptpath())));
    server->stop();
    EXPECT_FALSE(load());
    expectdownloaderror();
}

TEST_F(Kept, ATextThatDoesNotOptInIsNeverKept) {
    const std::string zero = "[General]\nconfig_max_age = 0\n[Authentication]\n[Hosts]\nh = 1\n";
    for (const std::string &text : {notopting, zero}) {
        server->serve(text);
        ASSERT_TRUE(load()) << messages.back();
        EXPECT_EQ(QDir(cache.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 0)
            << "the cache folder is not even made";
    }
    // An error status with a body that loads is taken as before when nothing is kept.
    server->serve(v2, 404);
    ASSERT_TRUE(load()) << messages.back();
    EXPECT_EQ(G.title, "Version two");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keptpath())));
}

TEST_F(Kept, CopiesOfDifferentUrlsAndUsersAreApartAndNameNoPassword) {
    const std::string a = keptconfigpath("/c", "https://cfg.example.com/a.ini", "");
    EXPECT_NE(a, keptconfigpath("/c", "https://cfg.example.com/b.ini", ""));
    EXPECT_EQ(a, keptconfigpath("/c", "https://user:pw@cfg.example.com/a.ini", ""));
    EXPECT_NE(a, keptconfigpath("/c", "https://cfg.example.com/a.ini", "user"));
    EXPECT_NE(keptconfigpath("/c", "https://cfg.example.com/a.ini", "ann"),
              keptconfigpath("/c", "https://cfg.example.com/a.ini", "bob"));
    EXPECT_EQ(a.rfind("/c/kelmora/config-", 0), 0u);
    ConfigRequest r;
    r.location = "https://u1:p1@cfg.example.com/a.ini";
    EXPECT_EQ(downloaduser(r), "u1");
    r.username = "u2";
    EXPECT_EQ(downloaduser(r), "u1") << "a user name without a password is not sent";
    r.password = "p2";
    EXPECT_EQ(downloaduser(r), "u2");
}

// Only an unreachable server lets the copy stand in: no connection, a TLS failure, or a gateway's 502, 503 or
// 504. Any other answer is the server's word, told as without a copy: a refusal (perhaps a revoked access), a
// withdrawn configuration, a server error, a page that is no configuration.
TEST_F(Kept, OnlyAnUnreachableServerFallsBackToTheCopy) {
    ASSERT_TRUE(load()) << messages.back();
    const std::string html = "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n";
    struct Case {
        const char *name;
        int status; // 0: the server is stopped
        std::string body;
        bool verify; // check the (self-signed) certificate: a TLS failure before any answer
        bool fallback;
        std::string told; // in the message or the warning
    };
    const Case cases[] = {
        {"401", 401, html, false, false, "(the server answered 401"},
        {"403", 403, html, false, false, "(the server answered 403"},
        {"404", 404, html, false, false, "(the server answered 404"},
        {"500", 500, html, false, false, "(the server answered 500"},
        {"200 HTML page", 200, html, false, false, "Unable to read configuration from URL!"},
        {"502", 502, html, false, true, "(the server answered 502)"},
        {"503", 503, html, false, true, "(the server answered 503)"},
        {"504", 504, html, false, true, "(the server answered 504)"},
        {"certificate refused", 200, v2, true, true, "certificate"},
        {"no connection", 0, v2, false, true, "connection refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status)
            server->serve(c.body, c.status);
        else
            server->stop();
        ConfigRequest r = request();
        r.verify = c.verify;
        messages.clear();
        resetsettings();
        testing::internal::CaptureStderr();
        const bool loaded = test::loadintog(r, messages);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.fallback) << (messages.empty() ? err : messages.back());
        EXPECT_EQ(G.config_kept_from.has_value(), c.fallback);
        EXPECT_EQ(err.find("could not be reached") != std::string::npos, c.fallback) << err;
        EXPECT_NE((c.fallback ? err : messages.empty() ? std::string() : messages.back()).find(c.told),
                  std::string::npos)
            << err << (messages.empty() ? "" : messages.back());
        EXPECT_EQ(err.find(token), std::string::npos);
        if (!c.status)
            server->start(server->port());
    }
}

// A copy is kept per URL and per user name: other credentials never get it, however the server is down.
TEST_F(Kept, OtherCredentialsNeverGetTheCopy) {
    ASSERT_TRUE(load()) << messages.back();
    server->stop();
    struct Case {
        const char *name;
        std::optional<std::string> user, password;
        bool copy;
    };
    const Case cases[] = {
        {"another user", "someone-else", "pw", false},
        {"no credentials", std::nullopt, std::nullopt, false},
        {"a user name without a password (none is sent)", basicuser, std::nullopt, false},
        {"the same user", basicuser, basicpassword, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRequest r = request();
        r.username = c.user, r.password = c.password;
        messages.clear();
        resetsettings();
        testing::internal::CaptureStderr();
        EXPECT_EQ(test::loadintog(r, messages), c.copy);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(G.config_kept_from.has_value(), c.copy);
        if (!c.copy)
            expectdownloaderror();
    }
}

// A cache folder or copy that another user owns or can write is neither written nor read (a forged copy would
// otherwise start the kiosk): once on standard error, and the download's own message, as without a copy.
TEST_F(Kept, AFolderOrCopyOthersCanChangeIsNeitherWrittenNorRead) {
    const std::string folder = cache.path().toStdString() + "/kelmora";
    server->stop(); // each case starts it
    struct Case {
        const char *name;
        std::function<void()> spoil;
        std::string why;
        bool asroot = false; // needs chown
    };
    const Case cases[] = {
        {"a folder others can write", [&] { ::chmod(folder.c_str(), 0777); }, "can be written by other users"},
        {"a folder of another user",
         [&] { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); },
         "belongs to another user",
         true},
        {"a link in the folder's place",
         [&] {
             QDir(cache.path()).rename("kelmora", "elsewhere");
             ASSERT_EQ(::symlink((cache.path().toStdString() + "/elsewhere").c_str(), folder.c_str()), 0);
         },
         "is not a folder of its own"},
        {"a copy others can write", [&] { ::chmod(keptpath().c_str(), 0666); }, "can be written by other users"},
        {"a copy of another user",
         [&] { ASSERT_EQ(::chown(keptpath().c_str(), 65534, 65534), 0); },
         "belongs to another user",
         true},
        {"a link in the copy's place",
         [&] {
             QFile::rename(QString::fromStdString(keptpath()), QString::fromStdString(folder + "/other"));
             ASSERT_EQ(::symlink((folder + "/other").c_str(), keptpath().c_str()), 0);
         },
         "is a link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asroot && ::geteuid() != 0)
            continue; // only root can hand a file to another user
        QDir(cache.path()).removeRecursively();
        QDir().mkpath(cache.path());
        server->start(server->port());
        ASSERT_TRUE(load()) << messages.back();
        ASSERT_TRUE(QFile::exists(QString::fromStdString(keptpath())));
        c.spoil();
        // Reading: the server is down, and the copy does not stand in.
        server->stop();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load());
        std::string err = testing::internal::GetCapturedStderr();
        expectdownloaderror();
        EXPECT_EQ(err.find("could not be reached"), std::string::npos) << err;
        const std::string warning = "Warning: the kept configuration is not used: ";
        EXPECT_EQ(err.rfind(warning, 0), 0u) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // Writing: a new text is not put where others could change or read it.
        if (std::string(c.name).find("folder") != std::string::npos) {
            server->start(server->port());
            testing::internal::CaptureStderr();
            ASSERT_TRUE(load()) << messages.back();
            err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.rfind("Warning: the configuration could not be kept for use while its server is down: ", 0),
                      0u)
                << err;
            EXPECT_NE(err.find(c.why), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            server->stop();
        }
    }
    QDir(cache.path()).removeRecursively();
}

} // namespace
} // namespace kelmora
