// The last configuration that loaded, kept for a kiosk whose configuration server is down: against a real HTTPS
// server on a loopback port that is stopped, started again and made to serve other texts.
#include <sys/stat.h>

#include <chrono>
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
    std::string keptpath() const { return keptconfigpath(cache.path().toStdString(), server->url()); }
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
    // A text that does not load is the download's failure: the kept copy stands in and stays as it was.
    server->serve(v2broken);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load()) << messages.back();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(G.title, "Version one");
    EXPECT_TRUE(G.config_kept_from);
    EXPECT_NE(keptbytes().find("Version one"), std::string::npos);
    // So is an error status, even with a body that would load.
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

TEST_F(Kept, CopiesOfDifferentUrlsAreApartAndNameNoCredentials) {
    const std::string a = keptconfigpath("/c", "https://cfg.example.com/a.ini");
    EXPECT_NE(a, keptconfigpath("/c", "https://cfg.example.com/b.ini"));
    EXPECT_EQ(a, keptconfigpath("/c", "https://user:pw@cfg.example.com/a.ini"));
    EXPECT_EQ(a.rfind("/c/kelmora/config-", 0), 0u);
}

} // namespace
} // namespace kelmora
