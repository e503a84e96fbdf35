/*
 * Lets libcurl open a TCP connection and stop there, then maps a failure to a TransportError that
 * transportfailure words. The handle is freed on every return path, which also closes the
 * connection.
 */
#include "platform/tcpcheck.h"

#include <memory>

#include "platform/curlapi.h"
#include "platform/http.h"

namespace kelmora {

std::optional<Failure> tcpcheck(const std::string &host, int port, long limit_ms) {
    const std::string at = hostprefix(host, port);
    if (!curlready())
        return Failure(FailureKind::Connection, at + "the network library could not be loaded");
    std::unique_ptr<CURL, void (*)(CURL *)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h)
        return Failure(FailureKind::Connection, at + "the network library could not be set up");
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string url = "http://" + bracketed(host) + ":" + std::to_string(port) + "/";
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
    // Zero would not mean "at once": libcurl takes it as its default of 300 seconds.
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
    // Keeps libcurl from using signals for timeouts, which are process-wide and unsafe with
    // several threads.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
    const CURLcode code = curl_easy_perform(h.get());
    if (code == CURLE_OK)
        return std::nullopt;
    TransportError e;
    e.code = code;
    // libcurl may leave the buffer empty; the general text for the code then stands in.
    e.detail = errbuf[0] ? errbuf : curl_easy_strerror(code);
    e.host = host;
    e.port = port;
    long oserrno = 0;
    curl_easy_getinfo(h.get(), CURLINFO_OS_ERRNO, &oserrno);
    e.oserrno = static_cast<int>(oserrno);
    e.connect_ms = limit_ms;
    return transportfailure(e);
}

} // namespace kelmora
