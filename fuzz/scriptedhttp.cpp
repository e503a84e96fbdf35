#include "scriptedhttp.h"

namespace kelmora {

std::function<Result<HttpResponse>(const HttpRequest &)> &scriptedanswer() {
    static std::function<Result<HttpResponse>(const HttpRequest &)> f;
    return f;
}

// The real class is compiled under another name in this target (see fuzz/CMakeLists.txt).
struct HttpClient::Impl {
    long connections = 0;
};

HttpClient::HttpClient() : d(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::perform(const HttpRequest &request) {
    if (d->connections == 0)
        d->connections = 1;
    if (!scriptedanswer())
        return Result<HttpResponse>::fail(Failure{FailureKind::Connection, "no script", 0});
    return scriptedanswer()(request);
}

long HttpClient::connections() const { return d->connections; }

} // namespace kelmora
