// Every curl_* function called here needs a forwarder in curlload.cpp: see platform/curlapi.h.
#include "platform/http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/x509_vfy.h>

#include "base/text.h"
#include "platform/curlapi.h"
#include "platform/tls.h"

namespace kelmora {

namespace {

struct Transfer {
    HttpResponse response;
    std::size_t maxbytes = 0;
    bool toolarge = false;
    CURL *handle = nullptr;
    std::string answered; // the URL whose answer came last: the server behind a redirect that is refused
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

// Keeps the reason phrase of the last status line: the cluster puts its error texts there.
std::size_t onheader(char *data, std::size_t size, std::size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        char *url = nullptr;
        if (t->handle && curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
            t->answered = url;
        // "HTTP/1.1 401 authentication failure"
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        t->response.reason = sp2 == std::string::npos ? std::string() : trimascii(line.substr(sp2 + 1));
        t->response.contenttype.clear();
    } else {
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            if (lowerascii(line.substr(0, colon)) == "content-type")
                t->response.contenttype = trimascii(line.substr(colon + 1));
        }
    }
    return n;
}

// Host and port of the URL a failure happened at; the port is the scheme's when the URL names none.
void hostandport(const char *url, std::string &host, int &port) {
    CURLU *u = curl_url();
    char *h = nullptr, *p = nullptr;
    if (u && url && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK)
            host = h;
        if (curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK)
            port = std::atoi(p);
    }
    curl_free(h);
    curl_free(p);
    curl_url_cleanup(u);
}

Failure classify(CURLcode code, const char *errbuf, CURL *h, const Transfer &t, const HttpRequest &rq,
                 const PeerCheck &check) {
    TransportError e;
    e.code = code;
    e.detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
    // A redirect that is not followed is the fault of the server that sent it, not of the host it names (a
    // libcurl may already have moved its effective URL there, or not, by the protocols it was built with).
    const char *url = nullptr;
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !t.answered.empty()) {
        url = t.answered.c_str();
    } else {
        char *effective = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
        url = effective;
    }
    hostandport(url ? url : rq.url.c_str(), e.host, e.port);
    if (e.host.empty()) // a redirect to a URL without a host (file:///...): the server that sent it is named
        hostandport(rq.url.c_str(), e.host, e.port);
    long oserrno = 0, verifyresult = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &oserrno);
    curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyresult);
    e.oserrno = static_cast<int>(oserrno);
    e.verifyresult = verifyresult;
    // libcurl reports both time-outs alike. Only a connection that came up, TLS handshake included (or a
    // reused one, whose connect time stays zero), has a pre-transfer time.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    e.connected = pretransfer > 0;
    e.cafile = rq.cainfo;
    e.untrustedhint = rq.untrustedhint;
    if (!rq.fingerprints.empty() && !check.seen.empty())
        e.fingerprint = check.seen;
    // A CA file that could not be used explains only a refused certificate, not a later failure.
    if (rq.verify && check.result) {
        e.verifyresult = check.result;
        e.commonnameonly = check.commonnameonly;
        e.caproblem = check.caproblem;
    }
    e.connect_ms = rq.connect_ms, e.read_ms = rq.read_ms, e.total_ms = rq.total_ms;
    if (t.toolarge)
        e.toolarge = t.maxbytes;
    return transportfailure(e);
}

bool says(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// Why a certificate was refused, in words that point at the setting that helps.
std::string certificatetext(const TransportError &e) {
    std::string why = "certificate refused: ";
    if (!e.fingerprint.empty()) {
        why += "its SHA-256 fingerprint " + e.fingerprint + " is not listed in `tls_fingerprint`";
        if (e.cafile.empty() || e.verifyresult == X509_V_ERR_APPLICATION_VERIFICATION)
            return why;
        why += ", and ";
    }
    // libcurl checks the name itself once OpenSSL found the chain good, and says so only in its own words.
    if (says(e.detail, "target host name"))
        return why + "it is not issued for the name " + e.host;
    switch (e.verifyresult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return why + "it is not issued for the name " + e.host +
               (e.commonnameonly ? " (it names its host only as the subject's common name, which is not accepted: "
                                   "the name must be in its subjectAltName)"
                                 : "");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        if (!e.cafile.empty())
            return why + "it is not issued by a CA in `tls_ca` (" + e.cafile + ")";
        return why + "it is self-signed or issued by an unknown authority" +
               (e.untrustedhint.empty() ? "" : "; " + e.untrustedhint);
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return why + "it has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return why + "it is not valid yet (is this computer's clock right?)";
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
        return why + e.detail;
    default:
        return why + verifyresulttext(e.verifyresult);
    }
}

} // namespace

std::string bracketed(const std::string &host) {
    const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    return v6 ? "[" + host + "]" : host;
}

std::string hostprefix(const std::string &host, int port) {
    return bracketed(host) + " port " + std::to_string(port) + ": ";
}

namespace {
Failure describe(const TransportError &e);
}

Failure transportfailure(const TransportError &e) {
    Failure f = describe(e);
    f.host = e.host;
    return f;
}

namespace {

Failure describe(const TransportError &e) {
    const std::string at = hostprefix(e.host, e.port);
    auto connection = [&](const std::string &why) { return Failure{FailureKind::Connection, at + why, 0}; };
    if (e.toolarge)
        return connection("the answer is larger than " + std::to_string(e.toolarge) + " bytes");
    if (!e.caproblem.empty())
        return connection("the CA file " + e.cafile + " cannot be used (" + e.caproblem + ")");
    if (!e.fingerprint.empty())
        return connection(certificatetext(e));
    switch (e.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return connection("host name not found (the name lookup failed)");
    case CURLE_COULDNT_CONNECT:
        if (e.oserrno == EHOSTUNREACH)
            return connection("no route to the host (host unreachable)");
        if (e.oserrno == ENETUNREACH)
            return connection("no route to the host's network (network unreachable)");
        return connection("connection refused (nothing is listening on that port)");
    case CURLE_OPERATION_TIMEDOUT:
        if (!e.connected)
            return Failure{FailureKind::ConnectTimeout,
                           at + (says(e.detail, "SSL") ? "the TLS handshake did not finish" : "no answer") +
                               " within " + secondstext(e.connect_ms) + " (connect time-out)",
                           0};
        if (e.total_ms > 0 && says(e.detail, "timed out"))
            return Failure{FailureKind::ReadTimeout,
                           at + "the answer did not arrive in full within " + secondstext(e.total_ms) + " (time-out)", 0};
        return Failure{FailureKind::ReadTimeout,
                       at + "connected, but no answer for " + secondstext(std::max(1L, (e.read_ms + 999) / 1000) * 1000) +
                           " (read time-out)",
                       0};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return connection("redirected to a URL that is neither http nor https, which is not followed (" + e.detail +
                          ")");
    case CURLE_GOT_NOTHING:
        return connection("the connection broke: it was closed without an answer");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return connection("the connection broke (" + e.detail + ")");
    case CURLE_SSL_CONNECT_ERROR:
        if (says(e.detail, "wrong version number"))
            return connection("the TLS handshake failed: that port does not speak HTTPS (" + e.detail + ")");
        return connection("the TLS handshake failed (" + e.detail + ")");
    case CURLE_PEER_FAILED_VERIFICATION:
        return connection(certificatetext(e));
    case CURLE_SSL_CACERT_BADFILE:
        return connection("the CA file " + e.cafile + " cannot be used (" + e.detail + ")");
    default:
        return connection(e.detail);
    }
}

} // namespace

namespace {

// The host a connection is for, as certificates name it: a bracketed IPv6 address without its brackets.
std::string certificatehost(const char *url) {
    std::string host;
    int port = 0;
    hostandport(url, host, port);
    if (host.size() > 2 && host.front() == '[')
        host = host.substr(1, host.size() - 2);
    return host;
}

// The ctx of every new verified TLS connection: install the certificate check and its trust store. The host is the
// one this connection goes to, which after a redirect is not the request's own.
CURLcode onsslctx(CURL *curl, void *sslctx, void *data) {
    auto *check = static_cast<PeerCheck *>(data);
    char *url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        check->host = certificatehost(url);
    installpeercheck(sslctx, check);
    return CURLE_OK;
}

} // namespace

struct HttpClient::Impl {
    CURL *handle = nullptr;
    long connections = 0;
    // The trust settings the cached connections were made with. libcurl would reuse a connection (or resume a
    // TLS session) whatever the fingerprints, so a change of them starts over with a fresh handle.
    std::string trust;
    PeerCheck check;
};

HttpClient::HttpClient() : d(new Impl) {
    curlready(); // when it fails, so does curl_easy_init, and perform() says so
    d->handle = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (d->handle)
        curl_easy_cleanup(d->handle);
}

long HttpClient::connections() const { return d->connections; }
std::string HttpClient::certificate() const { return d->check.leaf; }

Result<HttpResponse> HttpClient::perform(const HttpRequest &rq) {
    CURL *h = d->handle;
    if (!h)
        return Result<HttpResponse>::fail({FailureKind::Connection, "no host was contacted: the HTTP client could not be initialised (libcurl could not be loaded)", 0});
    // Reset options but keep the connection cache, so the next request reuses the connection.
    std::string trust = (rq.verify ? "1" : "0") + std::string(rq.notecertificate ? "n\n" : "\n") + rq.cainfo + '\n';
    for (const auto &fp : rq.fingerprints)
        trust += fp + ',';
    if (trust != d->trust && !d->trust.empty()) {
        d->check.leaf.clear(); // its connections go with the handle
        curl_easy_cleanup(h);
        h = d->handle = curl_easy_init();
        if (!h)
            return Result<HttpResponse>::fail({FailureKind::Connection, "no host was contacted: the HTTP client could not be initialised (libcurl could not be loaded)", 0});
    }
    d->trust = trust;
    curl_easy_reset(h);

    Transfer t;
    t.maxbytes = rq.maxbytes;
    t.handle = h;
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
    // With fingerprints the peer check decides names too: a listed certificate passes whatever names it holds.
    const bool pinned = rq.verify && !rq.fingerprints.empty();
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, rq.verify ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, rq.verify && !pinned ? 2L : 0L);
    // A reused connection makes no handshake: the certificate noted is still the one it was made with.
    const std::string leaf = rq.verify || rq.notecertificate ? d->check.leaf : std::string();
    d->check = PeerCheck{};
    d->check.leaf = leaf;
    if (rq.verify) {
        // The CA file was read once, when the configuration loaded, and is handed to every handshake from memory
        // by the check: libcurl is not to read it again, nor a CA directory besides it.
        if (!rq.cainfo.empty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        }
#ifdef _WIN32
        // The system's CAs on Windows are its certificate store: the libcurl shipped with Kelmora has no CA file.
        else {
            curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        }
#endif
        d->check.fingerprints = rq.fingerprints;
        d->check.chain = !pinned || !rq.cainfo.empty();
        d->check.cafile = rq.cainfo;
        d->check.host = certificatehost(rq.url.c_str());
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onsslctx);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &d->check);
        // A resumed session skips the check. That is sound for one checked with the same trust (a change of trust
        // starts a new handle), but a listed fingerprint, and a certificate to be noted, want every connection's.
        if (!rq.fingerprints.empty() || rq.notecertificate)
            curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    } else if (rq.notecertificate) {
        d->check.judge = false;
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onsslctx);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &d->check);
        curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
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
        return Result<HttpResponse>::fail(classify(code, errbuf, h, t, rq, d->check));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
    return Result<HttpResponse>::ok(std::move(t.response));
}

std::string secondstext(long ms) {
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
    return text;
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
