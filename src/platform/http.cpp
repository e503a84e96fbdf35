#include "platform/http.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

namespace kelmora {

namespace {

void globalinit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    HttpResponse response;
    std::size_t maxbytes = 0;
    bool toolarge = false;
};

std::size_t onbody(char *data, std::size_t size, std::size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    if (t->maxbytes && t->response.body.size() + n > t->maxbytes) {
        t->toolarge = true;
        return 0; // aborts the transfer
    }
    t->response.body.append(data, n);
    return n;
}

std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

// Keeps the reason phrase of the last status line: the cluster puts its error texts there.
std::size_t onheader(char *data, std::size_t size, std::size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 401 authentication failure"
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        t->response.reason = sp2 == std::string::npos ? std::string() : trim(line.substr(sp2 + 1));
        t->response.contenttype.clear();
    } else {
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (name == "content-type")
                t->response.contenttype = trim(line.substr(colon + 1));
        }
    }
    return n;
}

Failure classify(CURLcode code, const char *errbuf, CURL *h, const Transfer &t) {
    std::string text = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
    if (t.toolarge)
        return Failure{FailureKind::Connection, "response larger than " + std::to_string(t.maxbytes) + " bytes", 0};
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // libcurl reports both time-outs alike. Only a connection that came up, TLS handshake included (or a
        // reused one, whose connect time stays zero), has a pre-transfer time.
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        return Failure{pretransfer > 0 ? FailureKind::ReadTimeout : FailureKind::ConnectTimeout, text, 0};
    }
    return Failure{FailureKind::Connection, text, 0};
}

} // namespace

struct HttpClient::Impl {
    CURL *handle = nullptr;
    long connections = 0;
};

HttpClient::HttpClient() : d(new Impl) {
    globalinit();
    d->handle = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (d->handle)
        curl_easy_cleanup(d->handle);
}

long HttpClient::connections() const { return d->connections; }

Result<HttpResponse> HttpClient::perform(const HttpRequest &rq) {
    CURL *h = d->handle;
    if (!h)
        return Result<HttpResponse>::fail({FailureKind::Connection, "HTTP client could not be initialised", 0});
    // Reset options but keep the connection cache, so the next request reuses the connection.
    curl_easy_reset(h);

    Transfer t;
    t.maxbytes = rq.maxbytes;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, rq.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, rq.follow ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L); // a request on a new connection closes the older idle one
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, rq.once ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, rq.connect_ms);
    if (rq.read_ms > 0) {
        // An inactivity limit: a slow but living answer is not cut off.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, (rq.read_ms + 999) / 1000));
    }
    if (rq.total_ms > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, rq.total_ms);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, rq.verify ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, rq.verify ? 2L : 0L);
    if (!rq.cainfo.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, rq.cainfo.c_str());
    if (rq.username && rq.password) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, rq.username->c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, rq.password->c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onbody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onheader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    if (rq.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        const std::string &body = rq.body ? *rq.body : std::string();
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (rq.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
    }

    curl_slist *headers = nullptr;
    for (const auto &line : rq.headers)
        headers = curl_slist_append(headers, line.c_str());
    // libcurl would otherwise send "Expect: 100-continue" on larger POSTs and wait for it.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

    long newconns = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &newconns);
    d->connections += newconns;

    if (code != CURLE_OK)
        return Result<HttpResponse>::fail(classify(code, errbuf, h, t));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
    return Result<HttpResponse>::ok(std::move(t.response));
}

std::string urlencode(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string formencode(const std::vector<std::pair<std::string, std::string>> &params) {
    std::string out;
    for (const auto &[k, v] : params) {
        if (!out.empty())
            out += '&';
        out += urlencode(k) + '=' + urlencode(v);
    }
    return out;
}

} // namespace kelmora
