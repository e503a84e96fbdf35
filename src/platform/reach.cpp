#include "platform/reach.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "base/text.h"
#include "platform/curlapi.h"
#include "platform/http.h"

namespace kelmora {

namespace {

// Real elapsed time, not the clock seam: the race is measured against sockets and libcurl's own timers, which
// a test's clock does not move; under a frozen test clock no stagger or deadline would ever pass.
using Monotonic = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

long msbetween(Monotonic::time_point from, Monotonic::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

std::string hostport(const Endpoint &e) { return bracketed(e.host) + ":" + std::to_string(e.port); }

struct Attempt {
    CURL *handle = nullptr;
    std::size_t index = 0;
    Monotonic::time_point started;
    long given_ms = 0;            // until the race's deadline
    std::vector<curl_socket_t> sockets; // open now (libcurl may try several addresses of a name)
    bool tcp = false;                   // a TCP connection of it came up and was closed since
};

bool connected(curl_socket_t fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}

// The attempt's sockets are opened here, so that a silent one can be told apart: a TCP connection that came up
// and waits for TLS, or none at all. libcurl itself records the connect time only once the handshake is done.
curl_socket_t opensocket(void *attempt, curlsocktype, curl_sockaddr *address) {
#ifdef _WIN32
    // Not inherited by the programs Kelmora starts (the viewer), as SOCK_CLOEXEC does elsewhere.
    const curl_socket_t fd = ::WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#else
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#endif
    if (fd != CURL_SOCKET_BAD)
        static_cast<Attempt *>(attempt)->sockets.push_back(fd);
    return fd;
}

int closesocket(void *attempt, curl_socket_t fd) {
    auto *a = static_cast<Attempt *>(attempt);
    a->tcp = a->tcp || connected(fd);
    auto &open = a->sockets;
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
#ifdef _WIN32
    return ::closesocket(fd);
#else
    return ::close(fd);
#endif
}

std::string silencetext(const Attempt &a) {
    const bool tcp = a.tcp || std::any_of(a.sockets.begin(), a.sockets.end(), connected);
    return tcp ? "the TLS handshake did not finish" : "no answer";
}

} // namespace

namespace {

const char *firstset(std::initializer_list<const char *> names) {
    for (const char *name : names) {
        const char *v = std::getenv(name);
        if (v && *v)
            return v;
    }
    return nullptr;
}

// Whether a no_proxy list covers the host, read the way libcurl reads names and addresses.
bool exempt(const std::string &list, std::string host) {
    host = lowerascii(host);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find_first_of(", \t", at);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = lowerascii(list.substr(at, end - at));
        at = end + 1;
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
            entry = entry.substr(1, entry.size() - 2);
        while (!entry.empty() && entry.front() == '.')
            entry.erase(entry.begin());
        while (!entry.empty() && entry.back() == '.')
            entry.pop_back();
        if (entry.empty())
            continue;
        if (host == entry)
            return true;
        if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

} // namespace

bool httpsproxied(const std::string &host) {
    if (!firstset({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}))
        return false;
    const char *noproxy = firstset({"no_proxy", "NO_PROXY"});
    return !(noproxy && exempt(noproxy, host));
}

ReachRace::ReachRace(std::vector<Endpoint> endpoints, RaceLimits limits)
    : endpoints_(std::move(endpoints)), states_(endpoints_.size(), State::Unknown), failures_(endpoints_.size()),
      limits_(limits) {
    limits_.stagger_ms = std::max(1L, limits_.stagger_ms);
    limits_.spread_ms = std::max(1L, limits_.spread_ms);
    limits_.connect_ms = std::max(1L, limits_.connect_ms);
    limits_.sockets = std::max<std::size_t>(1, limits_.sockets);
    limits_.room_ms = std::max(1L, limits_.room_ms);
    for (const Endpoint &e : endpoints_)
        direct_.push_back(!httpsproxied(e.host));
}

std::optional<Failure> ReachRace::silent(std::size_t i) {
    if (i >= endpoints_.size())
        return std::nullopt;
    // The last direct endpoint has nothing to race against: the caller's own attempt waits as long as a probe
    // would.
    const bool later = std::find(direct_.begin() + static_cast<std::ptrdiff_t>(i) + 1, direct_.end(), true) !=
                       direct_.end();
    if (states_[i] == State::Unknown && direct_[i] && later)
        race(i);
    if (states_[i] == State::Silent)
        return failures_[i];
    return std::nullopt;
}

void ReachRace::race(std::size_t from) {
    if (!curlready())
        return;
    CURLM *multi = curl_multi_init();
    if (!multi)
        return;

    // What this race may try, in order: endpoints already known to fail are left to the caller, and one already
    // known to answer wins when its turn comes.
    std::vector<std::size_t> queue;
    for (std::size_t k = from; k < endpoints_.size(); ++k)
        if (direct_[k] && (states_[k] == State::Unknown || states_[k] == State::Connected))
            queue.push_back(k);
    const auto begin = Monotonic::now();
    const auto deadline = begin + milliseconds(limits_.connect_ms);
    const auto stagger = std::max(microseconds(100), std::min<microseconds>(milliseconds(limits_.stagger_ms),
                                                                            milliseconds(limits_.spread_ms) /
                                                                                static_cast<long>(queue.size())));
    const auto room = milliseconds(limits_.room_ms);

    std::vector<std::unique_ptr<Attempt>> open; // in the order started
    std::size_t next = 0;                       // in queue
    auto nextstart = begin;
    std::optional<std::size_t> winner;
    bool fromfailed = false;

    auto settle = [&](std::size_t idx, std::string text) {
        states_[idx] = State::Silent;
        failures_[idx] = Failure{FailureKind::ConnectTimeout,
                                 hostprefix(endpoints_[idx].host, endpoints_[idx].port) + text + " (connect time-out)",
                                 0};
    };
    auto close = [&](std::size_t at) {
        curl_multi_remove_handle(multi, open[at]->handle);
        curl_easy_cleanup(open[at]->handle);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
    };
    auto start = [&](std::size_t idx, Monotonic::time_point now) {
        auto a = std::make_unique<Attempt>();
        a->index = idx;
        a->started = now;
        a->given_ms = std::max(1L, limits_.connect_ms - msbetween(begin, now));
        a->handle = curl_easy_init();
        if (!a->handle) {
            states_[idx] = State::Failed;
            return false;
        }
        // A TCP connection and its TLS handshake, never through a proxy and never with any request on it. The
        // certificate is the caller's to judge, with every word of why it is refused.
        const std::string url = "https://" + hostport(endpoints_[idx]) + "/";
        curl_easy_setopt(a->handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(a->handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(a->handle, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(a->handle, CURLOPT_PROXY, "");
        curl_easy_setopt(a->handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(a->handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(a->handle, CURLOPT_SSL_VERIFYHOST, 0L);
        // Nothing is verified, so no CA bundle need be read.
        curl_easy_setopt(a->handle, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(a->handle, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(a->handle, CURLOPT_CONNECTTIMEOUT_MS, a->given_ms);
        curl_easy_setopt(a->handle, CURLOPT_OPENSOCKETFUNCTION, opensocket);
        curl_easy_setopt(a->handle, CURLOPT_OPENSOCKETDATA, a.get());
        curl_easy_setopt(a->handle, CURLOPT_CLOSESOCKETFUNCTION, closesocket);
        curl_easy_setopt(a->handle, CURLOPT_CLOSESOCKETDATA, a.get());
        curl_multi_add_handle(multi, a->handle);
        open.push_back(std::move(a));
        return true;
    };

    bool pastdeadline = false;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE)
                continue;
            auto it = std::find_if(open.begin(), open.end(), [&](const auto &a) { return a->handle == m->easy_handle; });
            if (it == open.end())
                continue;
            const std::size_t idx = (*it)->index;
            const CURLcode result = m->data.result;
            if (result == CURLE_OK) {
                states_[idx] = State::Connected;
                if (!winner || idx < *winner)
                    winner = idx;
            } else if (result == CURLE_OPERATION_TIMEDOUT) {
                settle(idx, silencetext(**it) + " within " + secondstext((*it)->given_ms));
            } else {
                // Refused, unresolvable, not TLS: the caller's own attempt meets it at once and reports it.
                states_[idx] = State::Failed;
                if (idx == from)
                    fromfailed = true;
                if (it + 1 == open.end())
                    nextstart = Monotonic::now();
            }
            close(static_cast<std::size_t>(it - open.begin()));
        }
        if (winner || fromfailed)
            break;
        auto now = Monotonic::now();
        if (now >= deadline) {
            pastdeadline = true;
            break;
        }
        while (next < queue.size() && now >= nextstart) {
            if (open.size() >= limits_.sockets) {
                // Every socket is busy: the oldest attempt has had its time and makes room, so that the rest of
                // a large pool is still tried before the deadline.
                if (now - open.front()->started < room)
                    break;
                settle(open.front()->index, silencetext(*open.front()) + " within " +
                                                std::to_string(msbetween(open.front()->started, now)) +
                                                " ms, while the pool's other hosts were tried");
                close(0);
            }
            const std::size_t idx = queue[next++];
            if (states_[idx] == State::Connected) {
                winner = idx;
                break;
            }
            nextstart += stagger;
            if (!start(idx, now))
                nextstart = now;
        }
        if (winner)
            break;
        if (open.empty() && next >= queue.size())
            break; // every attempt ended, none answered
        auto wake = deadline;
        if (next < queue.size()) {
            auto due = nextstart;
            if (open.size() >= limits_.sockets)
                due = std::max(due, open.front()->started + room);
            wake = std::min(wake, due);
        }
        const long wait = std::clamp<long>(
            static_cast<long>(std::chrono::ceil<milliseconds>(wake - Monotonic::now()).count()), 0L, 1000L);
        if (wait > 0)
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }

    const auto end = Monotonic::now();
    while (!open.empty()) {
        const Attempt &a = *open.front();
        if (winner && a.index < *winner)
            settle(a.index, silencetext(a) + " within " + std::to_string(msbetween(a.started, end)) +
                                " ms, while " + hostport(endpoints_[*winner]) + " answered");
        else if (pastdeadline)
            settle(a.index, silencetext(a) + " within " + secondstext(a.given_ms));
        // Later ones that were still connecting are asked again when their turn comes.
        close(0);
    }
    if (pastdeadline)
        for (; next < queue.size(); ++next)
            if (states_[queue[next]] == State::Unknown)
                settle(queue[next], "not tried: no host of the pool answered within " + secondstext(limits_.connect_ms));
    curl_multi_cleanup(multi);
}

} // namespace kelmora
