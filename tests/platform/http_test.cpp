#include "platform/http.h"

#include <chrono>
#include <thread>

#include <httplib.h>

#include <gtest/gtest.h>

namespace kelmora {
namespace {

// A plain HTTP server on a loopback port for the transport's own cases.
class HttpServer {
  public:
    HttpServer() {
        server.set_keep_alive_max_count(1000);
        server.Get("/reason", [](const httplib::Request &, httplib::Response &res) {
            res.status = 401;
            res.set_content("{\"data\":null}", "application/json;charset=UTF-8");
        });
        server.Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(100000, 'x'), "text/plain; charset=utf-8");
        });
        server.Get("/stall", [this](const httplib::Request &, httplib::Response &res) {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
            res.set_content("late", "text/plain");
        });
        server.Get("/tofile",
                   [](const httplib::Request &, httplib::Response &res) { res.set_redirect("file:///etc/passwd"); });
        server.Get("/hop", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/echo"); });
        server.Get("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.get_header_value("Authorization"), "text/plain");
        });
        server.Post("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.body, "application/x-www-form-urlencoded");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~HttpServer() {
        {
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
    big.maxbytes = 1000;
    auto r = c.perform(big);
    ASSERT_FALSE(r);
    EXPECT_NE(r.failure.text.find("larger than 1000 bytes"), std::string::npos);

    // Connected, no answer: a read time-out, not a connect time-out.
    HttpRequest stall = request(s.url("/stall"));
    stall.read_ms = 1000;
    r = c.perform(stall);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure.kind, FailureKind::ReadTimeout);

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
    HttpRequest rq = request(s.url("/tofile"));
    rq.follow = true;
    auto r = c.perform(rq);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure.kind, FailureKind::Connection);
    rq.url = s.url("/hop");
    r = c.perform(rq);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(HttpTransport, PostsFormBodiesAndBasicAuth) {
    HttpServer s;
    HttpClient c;
    HttpRequest rq = request(s.url("/echo"), "POST");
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
    EXPECT_EQ(r->body, "Basic dToxOnA="); // user "u:1", password "p": the colon in the name survives
}

} // namespace
} // namespace kelmora
