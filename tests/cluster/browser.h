#pragma once

// A test "browser" for sign-ins: plain HTTP GETs to loopback addresses over a socket of its own, so that a test
// can follow the identity provider's redirect, change the address on the way, or hold a connection open.

#include <future>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cluster/signin.h"
#include "cluster/simcluster.h"

namespace kelmora::test {

struct Page {
    int status = 0; // 0: no answer (refused, closed or silent)
    std::string location, body;
};

// Connects to 127.0.0.1:port from `from` (another loopback address when given); -1 when refused.
inline int connectloopback(int port, const std::string &from = {}, const std::string &to = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, to.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends raw bytes and reads the answer until the server closes (or `ms` pass).
inline Page exchange(int fd, const std::string &bytes, int ms = 15000) {
    Page page;
    if (fd < 0)
        return page;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string in;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (in.rfind("HTTP/1.", 0) != 0 || in.size() < 12)
        return page;
    page.status = std::stoi(in.substr(9, 3));
    const std::size_t end = in.find("\r\n\r\n");
    const std::string head = in.substr(0, end);
    page.body = end == std::string::npos ? std::string() : in.substr(end + 4);
    const std::size_t at = head.find("\r\nLocation: ");
    if (at != std::string::npos)
        page.location = head.substr(at + 12, head.find("\r\n", at + 12) - at - 12);
    return page;
}

// GET of an http://127.0.0.1:PORT/... address.
inline Page httpget(const std::string &url) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0)
        return {};
    const std::size_t slash = url.find('/', prefix.size());
    const int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
    const std::string target = slash == std::string::npos ? "/" : url.substr(slash);
    return exchange(connectloopback(port), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                               "\r\nConnection: close\r\n\r\n");
}

// What a browser does with the provider's address: the provider redirects to the launcher's listener, which
// answers the page. `tamper` may change the redirect address first.
struct Visit {
    Page provider, page;
    std::string callback;
};
template <class F> Visit followaddress(const std::string &address, F tamper) {
    Visit v;
    v.provider = httpget(address);
    v.callback = tamper(v.provider.location);
    if (!v.callback.empty())
        v.page = httpget(v.callback);
    return v;
}
inline Visit followaddress(const std::string &address) {
    return followaddress(address, [](const std::string &s) { return s; });
}

// Serves a sign-in's listener until the browser came back (or `ms` passed), as the login window's loop does.
inline BrowserReturn serve(SignIn &s, int ms = 20000) {
    BrowserReturn back;
    for (int waited = 0; waited < ms && back.kind == BrowserReturn::Kind::Waiting; waited += 100)
        back = waitforbrowser(s, 100);
    return back;
}

// A whole trip through the browser: it follows the provider's address on a thread of its own while the listener
// is served.
struct RoundTrip {
    BrowserReturn back;
    Visit visit;
};
inline RoundTrip roundtrip(SignIn &s) {
    auto browser = std::async(std::launch::async, [&] { return followaddress(s.address); });
    RoundTrip r;
    r.back = serve(s);
    r.visit = browser.get();
    return r;
}

// A cluster with an OpenID Connect realm "sso" whose provider signs in carol@sso.
inline pvesim::Scenario ssocluster(const std::string &providererror = {}) {
    pvesim::Scenario sc = smallcluster();
    pvesim::User carol;
    carol.userid = "carol@sso";
    sc.users.push_back(carol);
    pvesim::Realm realm;
    realm.realm = "sso";
    realm.comment = "Example Login";
    realm.user = "carol@sso";
    realm.error = providererror;
    sc.realms = {realm};
    return sc;
}

} // namespace kelmora::test
