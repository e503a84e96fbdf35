#include "platform/reach.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "platform/curlapi.h"
#include "platform/http.h"

namespace kelmora {

namespace {

// Real elapsed time, not the clock seam: the stagger is measured against sockets and libcurl's own timers, which
// a test's clock does not move; under a frozen test clock the stagger would never pass.
using Monotonic = std::chrono::steady_clock;

long msince(Monotonic::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Monotonic::now() - t).count());
}

std::string hostport(const Endpoint &e) { return bracketed(e.host) + ":" + std::to_string(e.port); }

struct Attempt {
    CURL *handle = nullptr;
    std::size_t index = 0;
    Monotonic::time_point started;
    bool done = false;
};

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

ReachRace::ReachRace(std::vector<Endpoint> endpoints, long stagger_ms, long connect_ms)
    : endpoints_(std::move(endpoints)), states_(endpoints_.size(), State::Unknown), failures_(endpoints_.size()),
      stagger_ms_(std::max(1L, stagger_ms)), connect_ms_(std::max(1L, connect_ms)) {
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
    std::vector<std::unique_ptr<Attempt>> attempts;
    std::size_t next = from;
    Monotonic::time_point laststart;
    bool lastfailed = false;

    std::size_t laststarted = from;
    auto start = [&] {
        auto a = std::make_unique<Attempt>();
        a->index = laststarted = next++;
        // Endpoints that go through a proxy are left to the caller's own attempt.
        while (next < endpoints_.size() && !direct_[next])
            ++next;
        a->started = laststart = Monotonic::now();
        lastfailed = false;
        a->handle = curl_easy_init();
        if (!a->handle) {
            a->done = lastfailed = true;
            states_[a->index] = State::Failed;
            attempts.push_back(std::move(a));
            return;
        }
        // A plain TCP connection, never through a proxy and never with any request on it.
        const std::string url = "http://" + hostport(endpoints_[a->index]) + "/";
        curl_easy_setopt(a->handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(a->handle, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(a->handle, CURLOPT_PROXY, "");
        curl_easy_setopt(a->handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(a->handle, CURLOPT_CONNECTTIMEOUT_MS, connect_ms_);
        curl_multi_add_handle(multi, a->handle);
        attempts.push_back(std::move(a));
    };

    std::optional<std::size_t> winner;
    start();
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE)
                continue;
            auto it = std::find_if(attempts.begin(), attempts.end(),
                                   [&](const auto &a) { return a->handle == m->easy_handle; });
            if (it == attempts.end())
                continue;
            Attempt &a = **it;
            a.done = true;
            const std::size_t idx = a.index;
            if (m->data.result == CURLE_OK) {
                states_[idx] = State::Connected;
                if (!winner || idx < *winner)
                    winner = idx;
            } else if (m->data.result == CURLE_OPERATION_TIMEDOUT) {
                // libcurl words this differently depending on where it noticed; the address must be in it.
                states_[idx] = State::Silent;
                failures_[idx] = Failure{FailureKind::ConnectTimeout,
                                         hostprefix(endpoints_[idx].host, endpoints_[idx].port) + "no answer within " +
                                             std::to_string(connect_ms_) + " ms (connect time-out)",
                                         0};
            } else {
                states_[idx] = State::Failed;
            }
            if (idx == laststarted && m->data.result != CURLE_OK)
                lastfailed = true;
        }
        if (winner || states_[from] == State::Failed)
            break;
        const bool pending = std::any_of(attempts.begin(), attempts.end(), [](const auto &a) { return !a->done; });
        if (!pending && next >= endpoints_.size())
            break;
        if (next < endpoints_.size() && (!pending || lastfailed || msince(laststart) >= stagger_ms_)) {
            start();
            continue;
        }
        long wait = 1000;
        if (next < endpoints_.size())
            wait = std::clamp(stagger_ms_ - msince(laststart), 1L, wait);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }

    for (auto &a : attempts) {
        if (!a->done) {
            if (winner && a->index < *winner) {
                states_[a->index] = State::Silent;
                failures_[a->index] =
                    Failure{FailureKind::ConnectTimeout,
                            hostprefix(endpoints_[a->index].host, endpoints_[a->index].port) + "no answer after " +
                                std::to_string(msince(a->started)) + " ms, while " + hostport(endpoints_[*winner]) +
                                " answered (connect time-out)",
                            0};
            }
            // Later ones that were still connecting are asked again when their turn comes.
        }
        if (a->handle) {
            curl_multi_remove_handle(multi, a->handle);
            curl_easy_cleanup(a->handle);
        }
    }
    curl_multi_cleanup(multi);
}

} // namespace kelmora
