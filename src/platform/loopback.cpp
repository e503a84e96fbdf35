#include "platform/loopback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelmora {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket nosocket = INVALID_SOCKET;
constexpr int sendflags = 0, peekflags = 0; // the sockets are non-blocking, and Windows raises no SIGPIPE
constexpr int shutwrite = SD_SEND;
void closesock(Socket s) { ::closesocket(s); }
int pollsockets(pollfd *fds, std::size_t n, int ms) { return ::WSAPoll(fds, static_cast<ULONG>(n), ms); }
bool wouldblock() { return ::WSAGetLastError() == WSAEWOULDBLOCK || ::WSAGetLastError() == WSAEINTR; }
bool interrupted() { return false; }
std::string socketerror() { return "Windows socket error " + std::to_string(::WSAGetLastError()); }
// A socket handle is inherited by children unless told otherwise, and the viewer is a child.
void nonblocking(Socket s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}
#else
using Socket = int;
constexpr Socket nosocket = -1;
constexpr int sendflags = MSG_NOSIGNAL, peekflags = MSG_DONTWAIT;
constexpr int shutwrite = SHUT_WR;
void closesock(Socket s) { ::close(s); }
int pollsockets(pollfd *fds, std::size_t n, int ms) { return ::poll(fds, n, ms); }
bool wouldblock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
bool interrupted() { return errno == EINTR; }
std::string socketerror() { return std::strerror(errno); }
#endif

// A browser's callback request is one line of a few hundred bytes plus its headers; anything far larger is no
// browser coming back.
constexpr std::size_t maxrequest = 16 * 1024;
// A connection that has not sent its request by then is closed, so that a silent one holds nothing.
constexpr auto connectionlimit = std::chrono::seconds(10);
// Browsers open a few connections ahead of time; more than this at once are not waited for.
constexpr std::size_t maxconnections = 8;

int hexvalue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string formdecode(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexvalue(text[i + 1]) >= 0 && hexvalue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexvalue(text[i + 1]) * 16 + hexvalue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

const char *reasonof(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

// The page goes nowhere else: no referrer carries the address (and its code) on, nothing is cached.
void answer(Socket fd, int status, const std::string &page) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonof(status) +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
                      "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: "
                      "nosniff\r\nConnection: close\r\n\r\n" +
                      page;
    std::size_t done = 0;
    while (done < out.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (pollsockets(&p, 1, 1000) <= 0)
            return;
        const auto n = ::send(fd, out.data() + done, static_cast<int>(std::min<std::size_t>(out.size() - done, 65536)),
                              sendflags);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

const char *const plainpage = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Kelmora</title></head>"
                              "<body></body></html>";

struct Connection {
    Socket fd = nosocket;
    std::string buffer;
    Clock::time_point since;
};

} // namespace

std::map<std::string, std::string> parsequery(const std::string &query) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            const std::string name = formdecode(item.substr(0, eq));
            out.emplace(name, eq == std::string::npos ? std::string() : formdecode(item.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

struct LoopbackListener::Impl {
    Socket listenfd = nosocket;
    int port = 0;
    std::vector<Connection> connections;

    void drop(std::size_t i) {
        // What the peer sent beyond what was read is taken first: closing over unread bytes resets the
        // connection, and the peer might then lose the answer it was sent.
        char sink[4096];
        for (int n = 0; n < 64 && ::recv(connections[i].fd, sink, sizeof sink, peekflags) > 0; ++n) {
        }
        ::shutdown(connections[i].fd, shutwrite);
        closesock(connections[i].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void closeall() {
        for (Connection &c : connections)
            closesock(c.fd);
        connections.clear();
        if (listenfd != nosocket)
            closesock(listenfd);
        listenfd = nosocket;
    }

    void acceptone() {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
#ifdef _WIN32
        const Socket fd = ::accept(listenfd, reinterpret_cast<sockaddr *>(&peer), &length);
        if (fd == nosocket)
            return;
        nonblocking(fd);
#else
        const Socket fd =
            ::accept4(listenfd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
#endif
        // Bound to 127.0.0.1, the socket is still reachable from other loopback addresses (127.0.0.2 ...), which
        // other programs may use as their own; only the browser's own address is served.
        if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
            connections.size() >= maxconnections) {
            closesock(fd);
            return;
        }
        connections.push_back({fd, {}, Clock::now()});
    }

    // Reads what a connection has; an answer ends it. Returns the taken query when the judge took it.
    std::optional<std::string> readfrom(std::size_t i, const std::function<LoopbackVerdict(const std::string &)> &judge,
                                        bool &ended) {
        Connection &c = connections[i];
        char chunk[4096];
        const auto n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && !wouldblock())) {
            ended = true;
            return std::nullopt;
        }
        if (n > 0)
            c.buffer.append(chunk, static_cast<std::size_t>(n));
        const std::size_t headend = c.buffer.find("\r\n\r\n");
        if (headend == std::string::npos) {
            if (c.buffer.size() > maxrequest) {
                answer(c.fd, 431, plainpage);
                ended = true;
            }
            return std::nullopt;
        }
        ended = true;
        const std::string line = c.buffer.substr(0, c.buffer.find("\r\n"));
        const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (headend > maxrequest || sp1 == std::string::npos || sp2 == sp1 || line.compare(sp2 + 1, 5, "HTTP/") != 0) {
            answer(c.fd, 400, plainpage);
            return std::nullopt;
        }
        const std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        if (method != "GET") {
            answer(c.fd, 405, plainpage);
            return std::nullopt;
        }
        const std::size_t question = target.find('?');
        if (target.substr(0, question) != "/") {
            answer(c.fd, 404, plainpage);
            return std::nullopt;
        }
        const std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);
        LoopbackVerdict verdict = judge(query);
        answer(c.fd, verdict.status, verdict.page);
        if (verdict.take)
            return query;
        return std::nullopt;
    }
};

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::open(int port) {
    using R = Result<std::unique_ptr<LoopbackListener>>;
#ifdef _WIN32
    // Counted by Windows: each open has its own start-up, ended when the listener goes.
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return R::fail(Failure{FailureKind::Connection, "cannot open a local socket: " + socketerror(), 0});
    const Socket fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == nosocket) {
        const std::string e = socketerror();
        ::WSACleanup();
        return R::fail(Failure{FailureKind::Connection, "cannot open a local socket: " + e, 0});
    }
    nonblocking(fd);
    // Without it another program could bind the same port beside ours and take the browser's callback.
    BOOL exclusive = TRUE;
    ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive), sizeof exclusive);
#else
    const Socket fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return R::fail(Failure{FailureKind::Connection, "cannot open a local socket: " + socketerror(), 0});
    // We close the browser's connections first, which leaves them in TIME_WAIT for a minute: without this the
    // next sign-in on a fixed sso_port could not bind until then. It lets no second listener beside ours.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        const std::string e = socketerror();
        closesock(fd);
#ifdef _WIN32
        ::WSACleanup();
#endif
        return R::fail(Failure{FailureKind::Connection,
                               "cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + e, 0});
    }
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    std::unique_ptr<LoopbackListener> l(new LoopbackListener);
    l->d = std::make_unique<Impl>();
    l->d->listenfd = fd;
    l->d->port = ntohs(addr.sin_port);
    return R::ok(std::move(l));
}

LoopbackListener::~LoopbackListener() {
    d->closeall();
#ifdef _WIN32
    ::WSACleanup();
#endif
}

int LoopbackListener::port() const { return d->port; }

bool LoopbackListener::closed() const { return d->listenfd == nosocket; }

std::optional<std::string> LoopbackListener::wait(int ms,
                                                  const std::function<LoopbackVerdict(const std::string &)> &judge) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    while (d->listenfd != nosocket) {
        // Connections past their time are closed first, so that they cannot hold a place.
        for (std::size_t i = d->connections.size(); i-- > 0;)
            if (Clock::now() - d->connections[i].since > connectionlimit)
                d->drop(i);
        std::vector<pollfd> fds{{d->listenfd, POLLIN, 0}};
        for (const Connection &c : d->connections)
            fds.push_back({c.fd, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int r = pollsockets(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 0, 1000)));
        if (r < 0 && !interrupted())
            return std::nullopt;
        for (std::size_t i = fds.size(); r > 0 && i-- > 1;) {
            if (!fds[i].revents)
                continue;
            bool ended = false;
            std::optional<std::string> taken = d->readfrom(i - 1, judge, ended);
            if (taken) {
                d->drop(i - 1); // gracefully, as every other answer: the browser must get the "signed in" page
                d->closeall();
                return taken;
            }
            if (ended)
                d->drop(i - 1);
        }
        if (r > 0 && (fds[0].revents & POLLIN))
            d->acceptone();
        if (left <= 0)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kelmora
