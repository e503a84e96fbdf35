#pragma once

// HTTP(S) over libcurl, which is loaded at the first transfer rather than linked: a new curl_* call in the
// implementation needs a forwarder in platform/curlload.cpp (see platform/curlapi.h).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"

namespace kelmora {

// One HTTP(S) request over libcurl, shared by the configuration download and the cluster client.
struct HttpRequest {
    std::string method = "GET"; // GET or POST
    std::string url;
    std::vector<std::string> headers;              // "Name: value"
    std::optional<std::string> body;               // POST body, sent as given (set the Content-Type header yourself)
    bool verify = true;                            // check the server's certificate and host name
    std::string cainfo;                            // CA file trusted instead of the system's; empty: the system's
    std::vector<std::string> fingerprints;         // accepted certificates' SHA-256 (see platform/tls.h); set:
                                                   // a listed one passes whatever its issuer and names
    std::optional<std::string> username, password; // basic authentication, bytes sent as given
    long connect_ms = 3000;                        // connect (and TLS handshake) time limit
    long read_ms = 30000;     // no byte received for this long: read time-out (rounded up to seconds)
    long total_ms = 0;        // whole transfer limit; 0: none
    std::size_t maxbytes = 0; // refuse a larger body; 0: no cap
    bool follow = false;      // follow redirects (only to http and https, at most 30)
    std::string untrustedhint; // what helps when the certificate is self-signed or from an unknown authority
    // A request that changes state and so must reach the server at most once. libcurl silently sends a request
    // again on a new connection when a reused one closes before any answer byte, although the server may have
    // read and carried out the first; such a request therefore always goes over a new connection, where a
    // closed connection is reported instead.
    bool once = false;
    // Without verification too, note the certificate the server shows (see HttpClient::certificate); with
    // verification it is always noted.
    bool notecertificate = false;
};

struct HttpResponse {
    long status = 0;
    std::string reason;      // reason phrase of the (last) status line
    std::string contenttype; // Content-Type header, empty when absent
    std::string body;
};

// What libcurl reported about a failed transfer, for the text a person reads.
struct TransportError {
    int code = 0;             // CURLcode
    std::string detail;       // libcurl's error buffer
    std::string host;         // of the URL that failed (the last one, after redirects)
    int port = 0;
    int oserrno = 0;          // errno of a failed connect
    long verifyresult = 0;    // OpenSSL's certificate verification result
    bool connected = false;   // the connection (TLS included) was up when it failed
    std::string cafile;       // the request's CA file, if any
    std::string fingerprint;  // the refused leaf certificate's, when fingerprints were checked
    bool commonnameonly = false; // the refused leaf lists no subjectAltName
    std::string caproblem;    // why the request's CA file could not be used
    std::string untrustedhint; // the request's
    long connect_ms = 0, read_ms = 0, total_ms = 0;
    std::size_t toolarge = 0; // the body cap that was exceeded; 0: not that
};

// The failure a person can act on: kind, and a text that names host, port and cause.
Failure transportfailure(const TransportError &e);

// An IPv6 address in brackets, as URLs and texts write it; any other host as it is.
std::string bracketed(const std::string &host);

// "{host} port {port}: " before every failure text of a host.
std::string hostprefix(const std::string &host, int port);

// A connection that is reused across requests (one easy handle); at most one is kept open. Not thread-safe.
class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Any answer with a status is a response (also 4xx/5xx); failures are Connection, ConnectTimeout or
    // ReadTimeout with a readable text.
    Result<HttpResponse> perform(const HttpRequest &request);

    long connections() const; // new connections opened so far
    // The SHA-256 fingerprint of the leaf certificate of the last TLS handshake, accepted or refused ("AB:CD:..."),
    // when the request asked to note it (or listed fingerprints); empty when there was none.
    std::string certificate() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A time limit as failure texts give it: "3 s", "0.5 s".
std::string secondstext(long ms);

// Percent-encodes a form value or path segment (RFC 3986 unreserved characters stay).
std::string urlencode(const std::string &text);

// "a=1&b=2" with both sides encoded.
std::string formencode(const std::vector<std::pair<std::string, std::string>> &params);

} // namespace kelmora
